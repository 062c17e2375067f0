#include "platform/caminhos.h"

#include <gtest/gtest.h>

#include "platform/erros.h"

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

}  // namespace
}  // namespace pacotim
