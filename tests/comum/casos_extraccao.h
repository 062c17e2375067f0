// The cases of an extraction that every front end must tell alike: entries
// chosen, what the folder already holds, and, for each answer about
// replacing, what is written and what is reported. The core's plan, the
// tool and the window run the same rows.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/comum/ficheiros_teste.h"

namespace pacotim::teste {

// What a row puts in the folder before extracting.
enum class JaLa { Ficheiro, Pasta, Ligacao };
struct Presente {
    std::string nome;  // one component
    JaLa tipo;
};

// What is in the folder afterwards, by file name: the bytes of an entry
// (its last record), or what was there before, untouched.
inline const std::string kAntes = "(antes)";  // a file that still holds "antes"
inline const std::string kPasta = "(pasta)";  // still a folder
inline const std::string kLigacao = "(ligação)";  // still the same link
using Depois = std::vector<std::pair<std::string, std::string>>;

struct PorResposta {
    std::vector<std::string> escritos;  // entries written, in order
    Depois depois;                      // the whole folder afterwards
    // Entries whose write fails (reported by both front ends).
    std::vector<std::string> falhas;
    // (entry, earlier entry) for each file that one of this run replaced:
    // the tool's warnings.
    std::vector<std::pair<std::string, std::string>> substituicoes;
};

struct Esperado {
    std::vector<std::string> semRegisto;  // once each, in the order chosen
    std::vector<std::string> recusados;
    std::vector<std::string> existentes;  // entries whose destination is taken
    std::vector<std::vector<std::string>> repetidos;  // groups of more than one
    PorResposta substituir, naoSubstituir;
};

struct CasoExtraccao {
    const char* caso;                       // a test name
    std::vector<std::string> registos;      // the stored archive's records, in order
    std::vector<std::string> seleccionados;  // names chosen; one with no record is an
                                             // entry added since opening (window) or
                                             // a name asked for that is not there (tool)
    std::vector<Presente> presentes;
    Esperado esperado;  // where the folder keeps letter case apart
    // Where the folder ignores case, when that tells another story.
    std::vector<Esperado> seSemCaixa;  // none or one
    bool soComLigacoes = false;         // needs symbolic links
};

const std::vector<CasoExtraccao>& CasosExtraccao();
// A row shows by its name in test output.
inline void PrintTo(const CasoExtraccao& c, std::ostream* os) {
    *os << c.caso;
}

// The bytes of record k (from 1) of a row's archive, named nome.
Octetos DadosDoRegisto(const std::string& nome, std::size_t k);
// The row's stored archive, written at arquivo.
void EscreveArquivoDoCaso(const CasoExtraccao& c, const std::filesystem::path& arquivo);
// Makes pasta hold the row's presentes (pasta exists).
void PreparaPasta(const CasoExtraccao& c, const std::filesystem::path& pasta);
// Whether the folder ignores letter case (a file made and looked up again).
bool PastaIgnoraCaixa(const std::filesystem::path& pasta);
// The row's expectation for a folder that does or does not ignore case.
const Esperado& EsperadoPara(const CasoExtraccao& c, bool caixaIgnorada);
// Checks that pasta holds exactly what `depois` says (names compared
// without case where the folder ignores it).
void VerificaPasta(const CasoExtraccao& c, const std::filesystem::path& pasta, const Depois& depois,
                   bool caixaIgnorada);

}  // namespace pacotim::teste
