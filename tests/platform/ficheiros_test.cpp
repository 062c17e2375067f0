#include "platform/ficheiros.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::plataforma {
namespace {

namespace fs = std::filesystem;
using teste::DeTexto;
using teste::Le;
using teste::Listagem;

class Ficheiros : public teste::PastaTemporaria {};

// Atomic writes, with unnamed files and with named temporary files.
class Escrita : public teste::PastaTemporaria, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        PastaTemporaria::SetUp();
        UsaFicheirosSemNome(GetParam());
    }
    void TearDown() override {
        UsaFicheirosSemNome(true);
        PastaTemporaria::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(Modos, Escrita, ::testing::Bool(),
                         [](const auto& caso) { return caso.param ? "SemNome" : "ComNome"; });

TEST_F(Ficheiros, ExistenciaNaoVeOcultosNemPastas) {
    teste::Escreve(pasta_ / "normal.trf", "x");
    teste::Escreve(pasta_ / ".oculto.trf", "x");
    fs::create_directory(pasta_ / "pasta.trf");
    fs::create_symlink(pasta_ / "normal.trf", pasta_ / "ligacao.trf");
    EXPECT_TRUE(ExisteFicheiro(Caminho("normal.trf")));
    EXPECT_TRUE(ExisteFicheiro(Caminho("ligacao.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho(".oculto.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho("pasta.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho("falta.trf")));
}

TEST_F(Ficheiros, LeituraNuncaCriaEFalhaComONome) {
    try {
        FicheiroLeitura f(Caminho("falta"));
        FAIL();
    } catch (const ErroFicheiro& e) {
        EXPECT_NE(std::string(e.what()).find(Caminho("falta")), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("não existe"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(pasta_ / "falta"));

    ASSERT_EQ(::mkfifo(Caminho("fifo").c_str(), 0600), 0);
    EXPECT_THROW(FicheiroLeitura{Caminho("fifo")}, ErroFicheiro);
    fs::create_directory(pasta_ / "d");
    EXPECT_THROW(FicheiroLeitura{Caminho("d")}, ErroFicheiro);

    teste::Escreve(pasta_ / "curto", "abc");
    FicheiroLeitura f(Caminho("curto"));
    EXPECT_EQ(f.Tamanho(), 3);
    char buf[4];
    EXPECT_THROW(f.LeEm(0, buf, 4), ErroFicheiro);
    f.LeEm(1, buf, 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
}

TEST_P(Escrita, SubstituiATodoENadaSobraDoAntigo) {
    teste::Escreve(pasta_ / "f", "conteúdo antigo e mais comprido");
    EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Sim);
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
}

TEST_P(Escrita, SubstituicaoMantemAsPermissoes) {
    teste::Escreve(pasta_ / "f", "antigo");
    fs::permissions(pasta_ / "f",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Nao);
    EXPECT_EQ(fs::status(pasta_ / "f").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new file gets the usual rights, not the temporary file's 0600.
    const mode_t mascara = ::umask(022);
    EscreveFicheiro(Caminho("novo"), "x", 1, Sincronia::Nao);
    ::umask(mascara);
    EXPECT_EQ(fs::status(pasta_ / "novo").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_P(Escrita, LigacaoSimbolicaESubstituidaNaoSeguida) {
    teste::Escreve(pasta_ / "alvo", "alvo intacto");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "ligacao");
    EscreveFicheiro(Caminho("ligacao"), "novo", 4, Sincronia::Sim);
    EXPECT_FALSE(fs::is_symlink(pasta_ / "ligacao"));
    EXPECT_EQ(Le(pasta_ / "ligacao"), DeTexto("novo"));
    EXPECT_EQ(Le(pasta_ / "alvo"), DeTexto("alvo intacto"));
}

TEST_P(Escrita, FalhasDeixamODestinoComoEstavaESemTemporarios) {
    teste::Escreve(pasta_ / "f", "antigo");
    {
        // Abandoned before Conclui.
        EscritaAtomica e(Caminho("f"), Sincronia::Nao);
        e.Escreve("novo", 4);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    {
        // The disk fills up mid-write.
        teste::LimiteEscrita limite(100);
        std::string grande(1000, 'x');
        EXPECT_THROW(EscreveFicheiro(Caminho("f"), grande.data(), grande.size(), Sincronia::Sim),
                     ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});

    // A folder in the way, and a folder that does not exist.
    fs::create_directory(pasta_ / "d");
    EXPECT_THROW(EscreveFicheiro(Caminho("d"), "x", 1, Sincronia::Nao), ErroFicheiro);
    try {
        EscreveFicheiro(Caminho("falta/f"), "x", 1, Sincronia::Nao);
        FAIL();
    } catch (const ErroFicheiro& e) {
        EXPECT_NE(std::string(e.what()).find(Caminho("falta/f")), std::string::npos);
    }
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"d", "f"}));
}

}  // namespace
}  // namespace pacotim::plataforma
