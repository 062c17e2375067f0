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
        // "/" separates here too, so names written on either system give
        // their last component.
        {"C:/dados/carta.txt", "carta.txt"},
        {"/home/ana/carta.txt", "carta.txt"},
        {R"(/home/ana\mixed/x)", "x"},
        {"/", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(NomeBase(c.caminho), c.base) << c.caminho;
}

TEST(NomeBase, CaminhoVazioFalha) {
    EXPECT_THROW(NomeBase(""), ErroForaDeIntervalo);
}

TEST(JuntaCaminho, SoUmSeparador) {
    EXPECT_EQ(plataforma::JuntaCaminho("/tmp/x", "a.txt"), "/tmp/x/a.txt");
    EXPECT_EQ(plataforma::JuntaCaminho("/", "a.txt"), "/a.txt");
    EXPECT_EQ(plataforma::JuntaCaminho("/tmp/x/", "a.txt"), "/tmp/x/a.txt");
}

TEST(CaminhoDestino, UsaOUltimoComponente) {
    EXPECT_EQ(CaminhoDestino("/destino", R"(C:\dados\carta.txt)"), "/destino/carta.txt");
    EXPECT_EQ(CaminhoDestino("/", "/home/ana/carta.txt"), "/carta.txt");
    EXPECT_EQ(CaminhoDestino("/destino", "..carta"), "/destino/..carta");
    EXPECT_EQ(CaminhoDestino("/destino", "caf\xC3\xA9.txt"), "/destino/caf\xC3\xA9.txt");
}

TEST(CaminhoDestino, RecusaNomesQueSaemDaPasta) {
    const char* recusados[] = {
        "",  R"(C:\dados\)", "..",        R"(C:\..)", "a/..",        ".", "a\\.",
        "/", "a\nb",         "tab\there", "del\x7f",  "c1\xC2\x85x",
    };
    for (const char* nome : recusados) {
        try {
            CaminhoDestino("/destino", nome);
            ADD_FAILURE() << "accepted " << nome;
        } catch (const ErroNomeDestino& e) {
            EXPECT_NE(std::string(e.what()).find("entrada"), std::string::npos);
        }
    }
    EXPECT_THROW(CaminhoDestino("/destino", std::string("a\0b", 3)), ErroNomeDestino);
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
    EXPECT_EQ(mensagem([] { plataforma::FicheiroLeitura f("/nao/existe\x1b[2J"); }),
              "Não foi possível abrir \"/nao/existe?[2J\": o ficheiro ou a pasta não existe");
    EXPECT_EQ(mensagem([] { plataforma::ParaAnsi("\xC2\x80"); }),
              "o carácter ? (U+0080) não tem forma em Windows-1252");
}

}  // namespace
}  // namespace pacotim
