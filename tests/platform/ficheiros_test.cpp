#include "platform/ficheiros.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>

#include "platform/caminhos.h"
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

#ifdef _WIN32
void DefineAtributos(const fs::path& p, DWORD atributos) {
    ASSERT_TRUE(::SetFileAttributesW(p.c_str(), atributos)) << p;
}
#endif

TEST_F(Ficheiros, ExistenciaNaoVeOcultosNemPastas) {
    teste::Escreve(pasta_ / "normal.trf", "x");
    fs::create_directory(pasta_ / "pasta.trf");
    EXPECT_TRUE(ExisteFicheiro(Caminho("normal.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho("pasta.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho("falta.trf")));
#ifdef _WIN32
    // Hidden and system are attributes; a leading "." is an ordinary name.
    for (auto [nome, atributos] : {std::pair{"oculto.trf", FILE_ATTRIBUTE_HIDDEN},
                                   std::pair{"sistema.trf", FILE_ATTRIBUTE_SYSTEM},
                                   std::pair{"so-leitura.trf", FILE_ATTRIBUTE_READONLY}}) {
        teste::Escreve(pasta_ / nome, "x");
        DefineAtributos(pasta_ / nome, static_cast<DWORD>(atributos));
    }
    EXPECT_FALSE(ExisteFicheiro(Caminho("oculto.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho("sistema.trf")));
    EXPECT_TRUE(ExisteFicheiro(Caminho("so-leitura.trf")));
    EXPECT_FALSE(ExisteFicheiro("NUL"));
    EXPECT_FALSE(ExisteFicheiro(Caminho("CON")));
    DefineAtributos(pasta_ / "so-leitura.trf", FILE_ATTRIBUTE_NORMAL);
#else
    teste::Escreve(pasta_ / ".oculto.trf", "x");
    fs::create_symlink(pasta_ / "normal.trf", pasta_ / "ligacao.trf");
    EXPECT_TRUE(ExisteFicheiro(Caminho("ligacao.trf")));
    EXPECT_FALSE(ExisteFicheiro(Caminho(".oculto.trf")));
#endif
}

TEST_F(Ficheiros, NomesForaDoAsciiECaminhosLongos) {
    // "café €" in UTF-8: the same name on disk on either system.
    const std::string nome = "caf\xC3\xA9 \xE2\x82\xAC.trf";
    EscreveFicheiro(Caminho(nome), "abc", 3, Sincronia::Nao);
    EXPECT_TRUE(fs::exists(pasta_ / plataforma::CaminhoFs(nome)));
    EXPECT_TRUE(ExisteFicheiro(Caminho(nome)));
    FicheiroLeitura f(Caminho(nome));
    EXPECT_EQ(f.Tamanho(), 3);

    // Past MAX_PATH (260) in total, each component well within 255.
    std::string longo = Caminho("");
    while (longo.size() < 300) {
        longo += std::string(60, 'p');
        ASSERT_NO_THROW(EscreveFicheiro(longo, "x", 1, Sincronia::Nao));
        EXPECT_TRUE(ExisteFicheiro(longo));
        EXPECT_EQ(FicheiroLeitura(longo).Tamanho(), 1);
        ASSERT_TRUE(fs::remove(plataforma::CaminhoFs(longo)));
        ASSERT_TRUE(fs::create_directory(plataforma::CaminhoFs(longo)));
        longo += kSeparador;
    }
    EscreveFicheiro(longo + "f", "novo", 4, Sincronia::Sim);
    EscreveFicheiro(longo + "f", "outro", 5, Sincronia::Sim);
    EXPECT_EQ(FicheiroLeitura(longo + "f").Tamanho(), 5);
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

#ifdef _WIN32
    EXPECT_THROW(FicheiroLeitura{"NUL"}, ErroFicheiro);
    EXPECT_THROW(FicheiroLeitura{Caminho("CON")}, ErroFicheiro);
#else
    ASSERT_EQ(::mkfifo(Caminho("fifo").c_str(), 0600), 0);
    EXPECT_THROW(FicheiroLeitura{Caminho("fifo")}, ErroFicheiro);
#endif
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
#ifdef _WIN32
    // Windows keeps the old file's attributes (and its security) through
    // ReplaceFileW; a read-only file is refused and left as it was.
    DefineAtributos(pasta_ / "f", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Nao);
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
    EXPECT_TRUE(::GetFileAttributesW((pasta_ / "f").c_str()) & FILE_ATTRIBUTE_HIDDEN);

    DefineAtributos(pasta_ / "f", FILE_ATTRIBUTE_READONLY);
    try {
        EscreveFicheiro(Caminho("f"), "outro", 5, Sincronia::Nao);
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const ErroFicheiro& e) {
        EXPECT_NE(std::string(e.what()).find("só permite leitura"), std::string::npos) << e.what();
    }
    DefineAtributos(pasta_ / "f", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
#else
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
#endif
}

#ifndef _WIN32
TEST_P(Escrita, LigacaoSimbolicaESubstituidaNaoSeguida) {
    teste::Escreve(pasta_ / "alvo", "alvo intacto");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "ligacao");
    EscreveFicheiro(Caminho("ligacao"), "novo", 4, Sincronia::Sim);
    EXPECT_FALSE(fs::is_symlink(pasta_ / "ligacao"));
    EXPECT_EQ(Le(pasta_ / "ligacao"), DeTexto("novo"));
    EXPECT_EQ(Le(pasta_ / "alvo"), DeTexto("alvo intacto"));
}
#endif

TEST_P(Escrita, FalhasDeixamODestinoComoEstavaESemTemporarios) {
    teste::Escreve(pasta_ / "f", "antigo");
    {
        // Abandoned before Conclui.
        EscritaAtomica e(Caminho("f"), Sincronia::Nao);
        e.Escreve("novo", 4);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    if (teste::LimiteEscrita::Disponivel()) {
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
