#include "platform/caminhos.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {
namespace {

using PacotimMain::CaminhoDestino;
using PacotimMain::NomeBase;

TEST(NomeBase, UltimoComponente) {
    struct Caso {
        const char* caminho;
        const char* base;
    };
    const Caso casos[] = {
        {R"(C:\dados\carta.txt)", "carta.txt"},
        {"carta.txt", "carta.txt"},
        {"C:", "C:"},
        {R"(C:\dados\)", ""},
        {R"(\\servidor\partilha)", "partilha"},
        {R"(C:\\dados)", "dados"},
#ifdef _WIN32
        // "\" is the only separator: "/" is an ordinary character.
        {"C:/dados/carta.txt", "C:/dados/carta.txt"},
        {"/home/ana/carta.txt", "/home/ana/carta.txt"},
        {R"(/home/ana\mixed/x)", "mixed/x"},
        {"/", "/"},
#else
        // "/" separates here too, so names written on either system give
        // their last component.
        {"C:/dados/carta.txt", "carta.txt"},
        {"/home/ana/carta.txt", "carta.txt"},
        {R"(/home/ana\mixed/x)", "x"},
        {"/", ""},
#endif
    };
    for (const auto& c : casos) EXPECT_EQ(NomeBase(c.caminho), c.base) << c.caminho;
}

TEST(NomeBase, CaminhoVazioFalha) {
    EXPECT_THROW(NomeBase(""), ErroForaDeIntervalo);
}

#ifdef _WIN32
const char kDestino[] = R"(C:\destino)";
#else
const char kDestino[] = "/destino";
#endif

TEST(JuntaCaminho, SoUmSeparador) {
#ifdef _WIN32
    EXPECT_EQ(plataforma::JuntaCaminho(R"(C:\x)", "a.txt"), R"(C:\x\a.txt)");
    EXPECT_EQ(plataforma::JuntaCaminho(R"(C:\)", "a.txt"), R"(C:\a.txt)");
    EXPECT_EQ(plataforma::JuntaCaminho(R"(\\servidor\partilha\)", "a.txt"),
              R"(\\servidor\partilha\a.txt)");
#else
    EXPECT_EQ(plataforma::JuntaCaminho("/tmp/x", "a.txt"), "/tmp/x/a.txt");
    EXPECT_EQ(plataforma::JuntaCaminho("/", "a.txt"), "/a.txt");
    EXPECT_EQ(plataforma::JuntaCaminho("/tmp/x/", "a.txt"), "/tmp/x/a.txt");
#endif
}

// Equal keys exactly for the names that a file system ignoring case takes
// for one: every Windows-1252 letter pair, but not the multiplication and
// division signs that sit where a letter pair would; "ß" is "ss" only where
// casefolding does it.
TEST(ChaveSemCaixa, IgualSoParaNomesQueODiscoConfunde) {
    using plataforma::ChaveSemCaixa;
    struct Caso {
        const char* a;
        const char* b;
        bool igual;
    };
    const Caso casos[] = {
        {R"(C:\x\README)", R"(C:\x\readme)", true},
        {"dados/Carta.TXT", "dados/carta.txt", true},
        {"ÁGUA ÇÃO ÉÍÓÚ ÀÂÊÔ ÄËÏÖÜ", "água ção éíóú àâêô äëïöü", true},
        {"ÅÆÐÑØÞÝ", "åæðñøþý", true},
        {"ŒUVRE ŠKODA ŽETA Ÿ", "œuvre škoda žeta ÿ", true},
        {"×", "÷", false},
        {"a.txt", "b.txt", false},
        {"e.txt", "é.txt", false},
        {"readme", "readme ", false},
        {"", "", true},
#ifdef _WIN32
        {"straße", "STRASSE", false},
#else
        {"straße", "STRASSE", true},
#endif
    };
    for (const auto& c : casos)
        EXPECT_EQ(ChaveSemCaixa(c.a) == ChaveSemCaixa(c.b), c.igual) << c.a << " / " << c.b;
}

TEST(CaminhoDestino, UsaOUltimoComponente) {
    struct Caso {
        const char* entrada;
        const char* base;
    };
    const Caso casos[] = {
        {R"(C:\dados\carta.txt)", "carta.txt"},
        {"/home/ana/carta.txt", "carta.txt"},  // made on Linux, extracted anywhere
        {"C:/dados/carta.txt", "carta.txt"},
        {R"(C:\..\x)", "x"},
        {R"(\\servidor\partilha\x)", "x"},
        {"..carta", "..carta"},
        {"caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"x.CON", "x.CON"},
        {"COM0", "COM0"},
#ifndef _WIN32
        // Names that only Windows refuses.
        {"a:b", "a:b"},
        {"CON.txt", "CON.txt"},
        {"nome.", "nome."},
#endif
    };
    for (const auto& c : casos)
        EXPECT_EQ(CaminhoDestino(kDestino, c.entrada), plataforma::JuntaCaminho(kDestino, c.base))
            << c.entrada;
}

TEST(CaminhoDestino, RecusaNomesQueSaemDaPasta) {
    const char* recusados[] = {
        "",
        R"(C:\dados\)",
        "..",
        R"(C:\..)",
        "a/..",
        ".",
        "a\\.",
        "/",
        "a\nb",
        "tab\there",
        "del\x7f",
        "c1\xC2\x85x",
#ifdef _WIN32
        // Device names, with or without an extension, in any case.
        "CON",
        "con.txt",
        R"(C:\dados\NUL)",
        "Aux",
        "PRN.tar.gz",
        "COM1",
        "lpt9.log",
        "COM\xC2\xB9",
        "CON .txt",
        "CONIN$",
        // An alternate data stream, a drive-relative path, a bare drive.
        "a:b",
        "C:x",
        "C:",
        "ficheiro.txt:fluxo",
        // Trailing dots and spaces, and characters Windows does not take.
        "nome.",
        "nome ",
        "a|b",
        "a?b",
        "a*b",
        "<x>",
        "a\"b",
#endif
    };
    for (const char* nome : recusados) {
        try {
            CaminhoDestino(kDestino, nome);
            ADD_FAILURE() << "accepted " << nome;
        } catch (const ErroNomeDestino& e) {
            EXPECT_NE(std::string(e.what()).find("entrada"), std::string::npos);
        }
    }
    EXPECT_THROW(CaminhoDestino(kDestino, std::string("a\0b", 3)), ErroNomeDestino);
#ifdef _WIN32
    // The message says why.
    for (auto [nome, motivo] : {std::pair{"CON.txt", "reserva"}, std::pair{"a:b", "fluxo"},
                                std::pair{"nome.", "ponto ou espa"}}) {
        try {
            CaminhoDestino(kDestino, nome);
            ADD_FAILURE() << "accepted " << nome;
        } catch (const ErroNomeDestino& e) {
            EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << e.what();
        }
    }
#endif
}

// Control characters never reach a message as they are: a NUL would cut it
// (the window reads what() as a C string), a newline or ESC would split or
// colour the tool's line. Shown as "?", as the tool's listing shows them.
TEST(Mensagens, CaracteresDeControloSaoEscapados) {
    struct Caso {
        std::string texto, visivel;
    };
    const Caso casos[] = {
        {std::string("a\0b", 3), "a?b"},
        {"a\nb\r", "a?b?"},
        {"\x1b[2J", "?[2J"},
        {"del\x7f", "del?"},
        {"c1\xC2\x85x", "c1?x"},
        {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(Visivel(c.texto), c.visivel);
        EXPECT_EQ(Aspas(c.texto), "\"" + c.visivel + "\"");
    }

    const auto mensagem = [](const auto& f) {
        try {
            f();
        } catch (const Erro& e) {
            return std::string(e.what());
        }
        return std::string("nenhum erro");
    };
    EXPECT_EQ(mensagem([] { CaminhoDestino("/d", std::string("x/a\0b", 5)); }),
              "A entrada \"x/a?b\" não pode ser extraída: o seu último componente \"a?b\" não é "
              "um nome de ficheiro válido");
#ifdef _WIN32
    // Windows refuses control characters in names outright.
    const std::string motivo = "o nome do ficheiro, da pasta ou do volume não é válido";
#else
    const std::string motivo = "o ficheiro ou a pasta não existe";
#endif
    EXPECT_EQ(mensagem([] { plataforma::FicheiroLeitura f("/nao/existe\x1b[2J"); }),
              "Não foi possível abrir \"/nao/existe?[2J\": " + motivo);
    EXPECT_EQ(mensagem([] { plataforma::ParaAnsi("\xC2\x80"); }),
              "o carácter ? (U+0080) não tem forma em Windows-1252");
}

}  // namespace
}  // namespace pacotim
