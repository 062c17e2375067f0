// The open archive: its path, its catalogue of entries and, for an archive
// that was opened or saved, its TRF container in memory.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/formato_trf.h"
#include "platform/bytes.h"

namespace pacotim {

// One catalogue entry.
struct trfFicheiro {
    std::string nome;          // UTF-8; for an entry added from disk, its path
    std::int32_t tamanho = 0;  // bytes
    // Ordinal (from 1) of this entry's record in the container; 0 when the
    // entry has none yet (added in this run).
    std::int32_t registo = 0;
};

class TrfBuilder {
  public:
    static constexpr std::int32_t kMaxEntradas = 32767;

    // A new archive at FileName; touches no file.
    void CriaTrf(const std::string& FileName);
    // Opens the stored archive at FileName and appends one entry per record.
    // Raises ArquivoInvalido when it is not a valid archive.
    void AbreTrf(const std::string& FileName);
    // Writes the catalogue to nomeTrf, replacing the stored archive
    // atomically. Entries from the container keep their recorded bytes;
    // entries added in this run are read from their files. On any failure the
    // stored archive is as it was.
    void GravaTrf();
    // Appends an entry for the file at FileName with its current length.
    void AdicionaFicheiro(const std::string& FileName);
    // Writes the bytes of the last entry named FileName that has a record to
    // DestFileName. Writes nothing when there is none.
    void ExtrairFicheiro(const std::string& FileName, const std::string& DestFileName);
    // Removes every entry named exactly FileName.
    void RemoveFicheiro(const std::string& FileName);
    // The same as RemoveFicheiro for each name, in one pass.
    void RemoveFicheiros(const std::vector<std::string>& nomes);
    // Removes the entries at the given positions (from 1), in one pass; the
    // others keep their order. Repeated positions count once. Raises
    // ErroForaDeIntervalo, removing nothing, for a position outside the
    // catalogue.
    void RemovePosicoes(const std::vector<int>& posicoes);
    std::string NomeFicheiro(std::int16_t indice) const;
    std::int16_t nFicheiros() const;
    void AdicionaFicheiroEx(const std::string& FileName, std::int32_t fileSize);

    const std::vector<trfFicheiro>& ficheiros() const { return ficheiros_; }
    const std::string& nomeTrf() const { return nomeTrf_; }
    bool TemContentor() const { return temContentor_; }
    // True when ExtrairFicheiro(FileName, ...) would write a file.
    bool TemRegisto(const std::string& FileName) const;
    // The size in bytes of the container in memory (0 for a new archive).
    std::size_t TamanhoContentor() const { return temContentor_ ? contentor_.size() : 0; }

  private:
    class Ocupacao;
    void VerificaLivre() const;
    void VerificaContagem(const char* operacao) const;
    std::int32_t Procura(const std::string& nome) const;

    std::vector<trfFicheiro> ficheiros_;
    std::string nomeTrf_;

    Bytes contentor_;
    bool temContentor_ = false;
    std::vector<std::size_t> dadosRegisto_;  // data offset of record k at k - 1

    // Name to record ordinal of the last entry with that name and a record;
    // rebuilt on demand after the catalogue changes.
    mutable std::unordered_map<std::string, std::int32_t> indice_;
    mutable bool indiceValido_ = false;
    bool ocupado_ = false;
};

}  // namespace pacotim
