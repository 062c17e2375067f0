#include "platform/ficheiros.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

// While armed, closing a regular file closes it and then reports EIO, the
// way a network file system reports a write it lost. Defined here, close()
// is the one every caller in this test program reaches.
namespace {
std::atomic<int> fechosAFalhar{0};
}

extern "C" int close(int fd) {
    using Fecho = int (*)(int);
    static const auto real = reinterpret_cast<Fecho>(::dlsym(RTLD_NEXT, "close"));
    bool falha = false;
    struct stat st {};
    if (fechosAFalhar.load() > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        falha = fechosAFalhar.fetch_sub(1) > 0;
    const int r = real(fd);
    if (falha && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}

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

TEST_P(Escrita, SubstituicaoMantemSoOsBitsDePermissao) {
    // setuid, setgid and sticky never travel with new content.
    const mode_t casos[] = {0640, 04755, 02775, 01644, 06777};
    for (mode_t modo : casos) {
        teste::Escreve(pasta_ / "f", "antigo");
        ASSERT_EQ(::chmod(Caminho("f").c_str(), modo), 0);
        struct stat antes {};
        ASSERT_EQ(::stat(Caminho("f").c_str(), &antes), 0);
        EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Nao);
        struct stat depois {};
        ASSERT_EQ(::stat(Caminho("f").c_str(), &depois), 0);
        EXPECT_EQ(depois.st_mode & 07777, antes.st_mode & 0777) << std::oct << modo;
        fs::remove(pasta_ / "f");
    }

    // A new file gets the usual rights, not the temporary file's 0600.
    const mode_t mascara = ::umask(022);
    EscreveFicheiro(Caminho("novo"), "x", 1, Sincronia::Nao);
    ::umask(mascara);
    EXPECT_EQ(fs::status(pasta_ / "novo").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

// A file that `echo x > f` could not write is not replaced either; for root,
// which may write anything, a file with no write bit.
TEST_P(Escrita, FicheiroSoDeLeituraNaoESubstituido) {
    struct Caso {
        mode_t modo;
        bool recusado;
    };
    const Caso casos[] = {{0444, true}, {0000, true}, {0555, true}, {0200, false}, {0644, false}};
    for (const auto& c : casos) {
        teste::Escreve(pasta_ / "f", "antigo");
        ASSERT_EQ(::chmod(Caminho("f").c_str(), c.modo), 0);
        try {
            // Refused before anything is written.
            EscritaAtomica escrita(Caminho("f"), Sincronia::Nao);
            EXPECT_FALSE(c.recusado) << std::oct << c.modo;
            escrita.Escreve("novo", 4);
            escrita.Conclui();
            ::chmod(Caminho("f").c_str(), 0600);
            EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
        } catch (const ErroFicheiro& e) {
            EXPECT_TRUE(c.recusado) << std::oct << c.modo << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "Não foi possível substituir \"" + Caminho("f") + "\": permissão negada");
            ::chmod(Caminho("f").c_str(), 0600);
            EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
        }
        EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
        ::chmod(Caminho("f").c_str(), 0600);
        fs::remove(pasta_ / "f");
    }

    // Checked again just before publishing: made read-only meanwhile.
    teste::Escreve(pasta_ / "f", "antigo");
    {
        EscritaAtomica e(Caminho("f"), Sincronia::Sim);
        e.Escreve("novo", 4);
        ASSERT_EQ(::chmod(Caminho("f").c_str(), 0444), 0);
        EXPECT_THROW(e.Conclui(), ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});

    // A link at an extraction destination is replaced, whatever its target.
    fs::create_symlink(pasta_ / "f", pasta_ / "ligacao");
    EscreveFicheiro(Caminho("ligacao"), "novo", 4, Sincronia::Nao);
    EXPECT_EQ(Le(pasta_ / "ligacao"), DeTexto("novo"));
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

// The archive is written through a link: the target is replaced and the link
// stays, whatever the chain.
TEST_P(Escrita, ArquivoPorLigacaoSubstituiOAlvo) {
    fs::create_directory(pasta_ / "outra");
    teste::Escreve(pasta_ / "outra" / "alvo.trf", "antigo");
    ASSERT_EQ(::chmod(Caminho("outra/alvo.trf").c_str(), 0640), 0);
    fs::create_symlink("outra/alvo.trf", pasta_ / "relativa");
    fs::create_symlink(pasta_ / "relativa", pasta_ / "cadeia");
    fs::create_symlink(pasta_ / "outra" / "novo.trf", pasta_ / "pendente");
    for (const char* ligacao : {"relativa", "cadeia"}) {
        EscritaAtomica e(Caminho(ligacao), Sincronia::Sim, Ligacao::Segue);
        e.Escreve(ligacao, std::char_traits<char>::length(ligacao));
        e.Conclui();
        EXPECT_TRUE(fs::is_symlink(pasta_ / ligacao));
        EXPECT_EQ(Le(pasta_ / "outra" / "alvo.trf"), DeTexto(ligacao));
        EXPECT_EQ(fs::status(pasta_ / "outra" / "alvo.trf").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // A link to nothing yet: its target is created, as `echo x > link` does.
    EscritaAtomica e(Caminho("pendente"), Sincronia::Nao, Ligacao::Segue);
    e.Escreve("n", 1);
    e.Conclui();
    EXPECT_TRUE(fs::is_symlink(pasta_ / "pendente"));
    EXPECT_EQ(Le(pasta_ / "outra" / "novo.trf"), DeTexto("n"));
    EXPECT_EQ(Listagem(pasta_ / "outra"), (std::vector<std::string>{"alvo.trf", "novo.trf"}));
    EXPECT_EQ(Listagem(pasta_),
              (std::vector<std::string>{"cadeia", "outra", "pendente", "relativa"}));

    // A read-only target is refused through the link too; a loop fails.
    ASSERT_EQ(::chmod(Caminho("outra/alvo.trf").c_str(), 0444), 0);
    EXPECT_THROW(EscritaAtomica(Caminho("cadeia"), Sincronia::Sim, Ligacao::Segue), ErroFicheiro);
    EXPECT_EQ(Le(pasta_ / "outra" / "alvo.trf"), DeTexto("cadeia"));
    fs::create_symlink(pasta_ / "laco2", pasta_ / "laco1");
    fs::create_symlink(pasta_ / "laco1", pasta_ / "laco2");
    EXPECT_THROW(EscritaAtomica(Caminho("laco1"), Sincronia::Sim, Ligacao::Segue), ErroFicheiro);
}

// A close that reports a failure after the new file got its name: the
// failure is reported and nothing new is at the destination.
TEST_P(Escrita, FechoFalhadoNaoDeixaNadaNoDestino) {
    for (auto sincronia : {Sincronia::Nao, Sincronia::Sim}) {
        for (bool existia : {false, true}) {
            if (existia) teste::Escreve(pasta_ / "f", "antigo");
            EscritaAtomica e(Caminho("f"), sincronia);
            e.Escreve("novo", 4);
            fechosAFalhar = 1;
            EXPECT_THROW(e.Conclui(), ErroFicheiro);
            fechosAFalhar = 0;
            if (existia) {
                EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
                EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
                fs::remove(pasta_ / "f");
            } else {
                EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{});
            }
        }
    }
}

// Without replacing: the name is only ever created, even when a file appears
// at it after the writer was made.
TEST_P(Escrita, ApenasCriaNuncaSubstitui) {
    ApenasCria so(Caminho("a.trf"));
    {
        EscritaAtomica e(Caminho("a.trf"), Sincronia::Sim, Ligacao::Segue);
        e.Escreve("meu", 3);
        teste::Escreve(pasta_ / "a.trf", "apareceu");
        try {
            e.Conclui();
            FAIL();
        } catch (const ErroFicheiro& erro) {
            EXPECT_EQ(std::string(erro.what()),
                      "Não foi possível criar \"" + Caminho("a.trf") + "\": já existe");
        }
    }
    EXPECT_EQ(Le(pasta_ / "a.trf"), DeTexto("apareceu"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"a.trf"});

    // Already there when the writer is made: a file, or a link to nothing,
    // which is not followed.
    EXPECT_THROW(EscritaAtomica(Caminho("a.trf"), Sincronia::Sim), ErroFicheiro);
    fs::remove(pasta_ / "a.trf");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "a.trf");
    EXPECT_THROW(EscritaAtomica(Caminho("a.trf"), Sincronia::Sim, Ligacao::Segue), ErroFicheiro);
    EXPECT_FALSE(fs::exists(pasta_ / "alvo"));
    fs::remove(pasta_ / "a.trf");

    // A free name is created; other paths are not affected.
    EscreveFicheiro(Caminho("a.trf"), "novo", 4, Sincronia::Sim);
    EXPECT_EQ(Le(pasta_ / "a.trf"), DeTexto("novo"));
    teste::Escreve(pasta_ / "b.trf", "antigo");
    EscreveFicheiro(Caminho("b.trf"), "novo", 4, Sincronia::Sim);
    EXPECT_EQ(Le(pasta_ / "b.trf"), DeTexto("novo"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"a.trf", "b.trf"}));
}

// A writer killed on the named road leaves a file that says whose it was;
// the next write into that folder removes it, and only what is abandoned.
TEST_F(Ficheiros, RestosDeEscritoresQueJaNaoExistemSaoRemovidos) {
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        UsaFicheirosSemNome(false);
        EscritaAtomica e(Caminho("f"), Sincronia::Nao);
        e.Escreve("meio", 4);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(estado));
    const auto restos = Listagem(pasta_);
    ASSERT_EQ(restos.size(), 1u);
    const std::string resto = restos[0];
    EXPECT_EQ(resto.rfind(".pacotim-" + std::to_string(filho) + "-", 0), 0u) << resto;

    // Kept: this process's, another's that lives (pid 1), one that is not
    // of this form, and a folder.
    const std::string vivo = ".pacotim-" + std::to_string(::getpid()) + "-abcdef";
    const std::vector<std::string> guardados = {vivo, ".pacotim-1-abcdef", ".pacotim-abcdef",
                                                ".pacotim-" + std::to_string(filho) + "-"};
    for (const auto& n : guardados) teste::Escreve(pasta_ / n, "x");
    fs::create_directory(pasta_ / (".pacotim-" + std::to_string(filho) + "-pasta"));

    EscreveFicheiro(Caminho("g"), "g", 1, Sincronia::Nao);
    auto esperado = guardados;
    esperado.push_back(".pacotim-" + std::to_string(filho) + "-pasta");
    esperado.push_back("g");
    std::sort(esperado.begin(), esperado.end());
    EXPECT_EQ(Listagem(pasta_), esperado);
}

TEST_F(Ficheiros, CaminhoAbsolutoSegueAsLigacoesDaPasta) {
    const fs::path base = fs::canonical(pasta_);
    fs::create_directories(pasta_ / "outra" / "dentro");
    fs::create_symlink(pasta_ / "outra" / "dentro", pasta_ / "ligacao");
    struct Caso {
        std::string caminho;
        fs::path esperado;
    };
    const Caso casos[] = {
        // Opening link/../f.txt opens the f.txt beside the link's target.
        {Caminho("ligacao/../f.txt"), base / "outra" / "f.txt"},
        {Caminho("ligacao/f.txt"), base / "outra" / "dentro" / "f.txt"},
        {Caminho("./outra//f.txt"), base / "outra" / "f.txt"},
        // The last component stays as given, a link too.
        {Caminho("ligacao"), base / "ligacao"},
        {Caminho("outra/dentro/.."), base / "outra"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(CaminhoAbsoluto(c.caminho), c.esperado.string()) << c.caminho;
    try {
        CaminhoAbsoluto(Caminho("falta/f.txt"));
        FAIL();
    } catch (const ErroFicheiro& e) {
        EXPECT_NE(std::string(e.what()).find("não existe"), std::string::npos) << e.what();
    }
}

TEST(Textos, MotivosSempreEmPortugues) {
    EXPECT_EQ(MotivoDoSistema(ENOENT), "o ficheiro ou a pasta não existe");
    EXPECT_EQ(MotivoDoSistema(EACCES), "permissão negada");
    // Unusual numbers: a generic sentence with the number, not the C
    // library's English text.
    EXPECT_EQ(MotivoDoSistema(ENOTEMPTY),
              "o sistema devolveu o erro número " + std::to_string(ENOTEMPTY));
    EXPECT_EQ(MotivoDoSistema(4321), "o sistema devolveu o erro número 4321");
}

}  // namespace
}  // namespace pacotim::plataforma
