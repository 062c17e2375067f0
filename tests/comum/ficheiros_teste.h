// Helpers for tests that work on real files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/caminhos.h"

namespace pacotim::teste {

using Octetos = std::vector<std::uint8_t>;

Octetos Le(const std::filesystem::path& p);
void Escreve(const std::filesystem::path& p, const Octetos& dados);
void Escreve(const std::filesystem::path& p, const std::string& texto);
// Another program's change to a file that an open archive may hold: a
// replacement by rename (origem takes destino's name), or a rewrite in
// place. False where the system refuses it because this process holds the
// file open (Windows: an open archive shares no writing, and a name in use
// is not renamed over); the change has then not happened (origem is gone).
bool SubstituiPorRenomeacao(const std::filesystem::path& origem,
                            const std::filesystem::path& destino);
bool EscreveNoLugar(const std::filesystem::path& p, const Octetos& dados);
Octetos DeTexto(const std::string& s);
// prefixo followed by n, built by appending: GCC 12 at -O3 sees a false
// overlap (-Wrestrict) in "literal" + std::to_string(n).
std::string Numerado(std::string prefixo, int n);

// The envelope of content, as compress2 at level 9 gives it, behind the
// 4-byte length (which may be set to lie).
Octetos Envelope(const Octetos& content, std::int64_t comprimentoDeclarado = -1);

// A container built byte by byte: "TRF", the total length, then records.
struct RegistoTeste {
    std::string nome;  // raw code page bytes
    Octetos dados;
};
Octetos Contentor(const std::vector<RegistoTeste>& registos);

// Names of the files in a folder, sorted.
std::vector<std::string> Listagem(const std::filesystem::path& pasta);

// What may appear at a free name while a write is under way: a file, a
// folder, a dangling link. Confere tells whether it is still there, as it was.
struct Aparicao {
    const char* nome;
    std::function<void(const std::filesystem::path&)> aparece;
    std::function<bool(const std::filesystem::path&)> confere;
    bool soComLigacoes;  // Windows makes no links in the tests
};
const std::vector<Aparicao>& Aparicoes();

// A fresh temporary folder per test, removed afterwards.
class PastaTemporaria : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The UTF-8 path of nome inside the folder, for the code under test.
    std::string Caminho(const std::string& nome) const {
        return plataforma::TextoFs(pasta_ / plataforma::CaminhoFs(nome));
    }
    std::filesystem::path pasta_;
};

}  // namespace pacotim::teste

namespace pacotim::teste {

// Makes every write through the file services that would take a file past
// `bytes` fail (as a full disk would), for as long as the object lives.
class LimiteEscrita {
  public:
    explicit LimiteEscrita(std::uint64_t bytes);
    ~LimiteEscrita();
    LimiteEscrita(const LimiteEscrita&) = delete;
    LimiteEscrita& operator=(const LimiteEscrita&) = delete;
};

// Peak resident memory, in bytes, of a child process that runs f. Windows
// has no fork: there f runs in this process and nothing is measured (0), so
// the rest of such a test still runs.
std::uint64_t PicoMemoriaFilho(const std::function<void()>& f);

}  // namespace pacotim::teste
