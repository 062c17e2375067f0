// The fixture of the window's behaviour tests: a temporary folder that is
// also the current folder (where the lists start), a FaceTeste, and the
// GUImain made on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face_teste.h"
#include "tests/comum/ficheiros_teste.h"
#include "ui/GUImain.h"

namespace pacotim::teste {

// A record of an archive written byte by byte: raw name bytes and data.
struct Registo {
    std::string nome;
    std::string dados;
};

void EscreveArquivo(const std::string& caminho, const std::vector<Registo>& registos);
// The contents of a file as text; "" when it cannot be read.
std::string LeTexto(const std::string& caminho);
// Entries (name, length) of a stored archive, read through the core.
std::vector<std::pair<std::string, int>> Entradas(const std::string& arquivo);

// While it lives, the calling thread (and the threads it starts) may run on
// n of the processors it had: the core's "every hardware thread" is then n.
// Only on Linux: elsewhere it changes nothing (the core counts every thread).
class Processadores {
  public:
    explicit Processadores(unsigned n);
    ~Processadores();
    Processadores(const Processadores&) = delete;
    Processadores& operator=(const Processadores&) = delete;

  private:
    std::vector<std::size_t> antes_;
};

// Why a case that needs the core to see n processors skips.
std::string SemProcessadores(unsigned n);

class JanelaTeste : public PastaTemporaria {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The UTF-8 path of nome (written with "/") inside the folder, with the
    // platform's separator throughout, as the face and the core give paths.
    std::string Caminho(const std::string& nome) const {
        return plataforma::TextoFs((pasta_ / plataforma::CaminhoFs(nome)).make_preferred());
    }
    // The window on the face, before its load event.
    ui::GUImain& Janela();
    // The window loaded on nome, an archive of the given records; the test
    // fails unless it is shown.
    ui::GUImain& Aberta(const std::vector<Registo>& registos,
                        const std::string& nome = "arquivo.trf");
    // The window loaded on a new archive nome.
    ui::GUImain& Nova(const std::string& nome = "arquivo.trf");
    // A file nome (folders made as needed) holding dados; its path.
    std::string Fonte(const std::string& nome, const std::string& dados);
    // Adds every file of the folder nome as the user would: opens the
    // folder, selects all, presses "Adicionar ->".
    void AdicionaTudo(const std::string& pasta);

    std::vector<std::string> Itens(ui::Controlo lista) const { return face.Itens(lista); }

    FaceTeste face;
    std::unique_ptr<ui::GUImain> j;

  private:
    std::filesystem::path anterior_;
};

}  // namespace pacotim::teste
