// The entry list as the user sees it: which catalogue entries its rows show,
// in which order, through the user's sort and the find field's text. The
// behaviour keeps it; a face is told only the rows' texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/TrfBuilder.h"

namespace pacotim::ui {

enum class Ordem { Arquivo, Nome, Tamanho };

// Orders two UTF-8 names as people expect: case ignored, runs of digits by
// their value ("f2" before "f10", "f02" beside "f2"), accented letters of
// the archive code page beside their base letter. Names equal in all that
// are ordered by their accents, then their case, then by their digits'
// leading zeros, so that only equal names compare equal. <0, 0 or >0.
int ComparaNomes(std::string_view a, std::string_view b);

// A name with its letters in one case, for a search that ignores case.
std::string Dobrado(std::string_view nome);

class VistaEntradas {
  public:
    // The catalogue changed (loaded, added to, removed from): the rows are
    // made again from it, in the chosen order, through the filter.
    void Actualiza(const std::vector<trfFicheiro>& ficheiros);
    // Back to the archive's order and no filter, for a new archive.
    void Limpa();

    void DefineOrdem(Ordem o);
    Ordem ordem() const { return ordem_; }
    // Only the entries whose name contains texto, case ignored; "" shows all.
    void DefineFiltro(const std::string& texto);
    const std::string& filtro() const { return filtro_; }

    // The catalogue index (from 0) of each visible row.
    const std::vector<int>& Linhas() const { return linhas_; }
    // The entry of row linha; -1 when there is no such row.
    int Entrada(int linha) const;
    // The catalogue indices of the given rows, increasing; rows that do not
    // exist are left out.
    std::vector<int> Entradas(const std::vector<int>& linhas) const;
    // Each visible row's text.
    std::vector<std::string> Textos() const;
    std::size_t Visiveis() const { return linhas_.size(); }
    std::size_t Total() const { return nomes_.size(); }

  private:
    void Ordena();
    void Filtra();

    Ordem ordem_ = Ordem::Arquivo;
    std::string filtro_;  // as typed
    std::string filtroDobrado_;
    std::vector<std::string> nomes_;  // as the rows show them
    std::vector<std::string> dobrados_;
    std::vector<std::int32_t> tamanhos_;
    std::vector<int> ordenadas_;  // every entry, in the order
    std::vector<int> linhas_;     // the ones the filter lets through
};

}  // namespace pacotim::ui
