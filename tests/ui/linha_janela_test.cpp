// The window's command line, as both faces read it before any window exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/linha_comandos.h"

namespace pacotim::app {
namespace {

using Accao = PedidoJanela::Accao;

struct Caso {
    std::vector<std::string> args;
    Accao accao;
    const char* arquivo;  // nullptr: none
};

// The arguments are joined in brackets, so a failure shows where each one ends: {"--", "/?"}
// prints as [--][/?].
void Confere(const std::vector<Caso>& casos, bool barraPergunta) {
    for (const Caso& c : casos) {
        std::string texto;
        for (const auto& a : c.args) texto += "[" + a + "]";
        const PedidoJanela p = LeArgumentos(c.args, barraPergunta);
        EXPECT_EQ(p.accao, c.accao) << texto;
        if (c.arquivo) {
            // ASSERT, because reading an empty optional below would be undefined. It leaves
            // Confere, so the cases after it in the table are not run.
            ASSERT_TRUE(p.arquivo.has_value()) << texto;
            EXPECT_EQ(*p.arquivo, c.arquivo) << texto;
        } else {
            EXPECT_FALSE(p.arquivo.has_value()) << texto;
        }
    }
}

// The first option decides: --version before --help gives Versao. One name before --version
// changes nothing, but a second name gives Uso even with --version after it. After "--" everything
// is a name, and a lone "-" is one too.
const std::vector<Caso> kComuns = {
    {{}, Accao::Abre, nullptr},
    {{"a.trf"}, Accao::Abre, "a.trf"},
    {{"-"}, Accao::Abre, "-"},
    {{"--", "-rascunho.trf"}, Accao::Abre, "-rascunho.trf"},
    {{"--", "--"}, Accao::Abre, "--"},
    {{"--", "--version"}, Accao::Abre, "--version"},
    {{"--version"}, Accao::Versao, nullptr},
    {{"-V"}, Accao::Versao, nullptr},
    {{"a.trf", "--version"}, Accao::Versao, nullptr},
    {{"--help"}, Accao::Ajuda, nullptr},
    {{"-h"}, Accao::Ajuda, nullptr},
    {{"--version", "--help"}, Accao::Versao, nullptr},
    {{"a.trf", "b.trf"}, Accao::Uso, nullptr},
    {{"a.trf", "b.trf", "--version"}, Accao::Uso, nullptr},
    {{"--desconhecida"}, Accao::Uso, nullptr},
    {{"-v"}, Accao::Uso, nullptr},
    {{"-x", "a.trf"}, Accao::Uso, nullptr},
    {{"--", "a.trf", "b.trf"}, Accao::Uso, nullptr},
};

TEST(LinhaJanela, OpcoesNomesEUtilizacaoIncorrecta) {
    // No case here holds "/?", so both values of barraPergunta must give the same results.
    Confere(kComuns, false);
    Confere(kComuns, true);
}

TEST(LinhaJanela, ABarraPerguntaSoPedeAAjudaNoWindows) {
    // Even where "/?" asks for help, "--" before it makes it a file name.
    Confere({{{"/?"}, Accao::Ajuda, nullptr}, {{"--", "/?"}, Accao::Abre, "/?"}}, true);
    Confere({{{"/?"}, Accao::Abre, "/?"}}, false);
}

TEST(LinhaJanela, AVersaoEADoProjecto) {
    // The two literals are joined at compile time, so PACOTIM_VERSAO must be a string literal.
    EXPECT_EQ(LinhaVersao(), "pacotim " PACOTIM_VERSAO);
    EXPECT_STREQ(kUso, "uso: pacotim [ARQUIVO.trf]");
}

}  // namespace
}  // namespace pacotim::app
