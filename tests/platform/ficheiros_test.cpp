#include "platform/ficheiros.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>

#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/win32.h"
#include "tests/comum/ficheiros_teste.h"

#ifndef _WIN32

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

// While armed, renameat2 refuses RENAME_NOREPLACE as a file system without
// it does (EINVAL), and a hard link by name fails as on one without links
// (EPERM, exFAT).
namespace {
std::atomic<bool> semRenameNoReplace{false};
std::atomic<bool> semLigacoesFisicas{false};
}  // namespace

extern "C" int linkat(int de, const char* velho, int para, const char* novo, int flags) noexcept {
    using Liga = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<Liga>(::dlsym(RTLD_NEXT, "linkat"));
    if (semLigacoesFisicas.load() && flags == 0) {
        errno = EPERM;
        return -1;
    }
    return real(de, velho, para, novo, flags);
}

extern "C" int renameat2(int de, const char* velho, int para, const char* novo,
                         unsigned int flags) noexcept {
    using Muda = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Muda>(::dlsym(RTLD_NEXT, "renameat2"));
    if (semRenameNoReplace.load() && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(de, velho, para, novo, flags);
}
#endif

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

// The identity tells the same unchanged file from a replaced, rewritten or
// retouched one, whatever path names it.
TEST_F(Ficheiros, IdentidadeDeUmCaminho) {
    teste::Escreve(pasta_ / "a", "abc");
    const Identidade a = IdentidadeDe(Caminho("a"));
    EXPECT_TRUE(a.existe);
    EXPECT_EQ(IdentidadeDe(Caminho("a")), a);
    EXPECT_EQ(IdentidadeDe(Caminho("./a")), a);
    fs::create_directory(pasta_ / "p");
    EXPECT_EQ(IdentidadeDe(Caminho("p/../a")), a);
    for (const char* nada : {"falta", "falta/x", "a/x"})
        EXPECT_FALSE(IdentidadeDe(Caminho(nada)).existe) << nada;

    // The same file, changed in place: still the same file, not equal.
    teste::Escreve(pasta_ / "a", "abcd");
    const Identidade maior = IdentidadeDe(Caminho("a"));
    EXPECT_TRUE(maior.MesmoFicheiro(a));
    EXPECT_NE(maior, a);
    fs::last_write_time(pasta_ / "a", fs::last_write_time(pasta_ / "a") - std::chrono::hours(1));
    EXPECT_NE(IdentidadeDe(Caminho("a")), maior);

    // Another file put in its place is another file.
    teste::Escreve(pasta_ / "b", "abcd");
    fs::rename(pasta_ / "b", pasta_ / "a");
    EXPECT_FALSE(IdentidadeDe(Caminho("a")).MesmoFicheiro(a));
    EXPECT_FALSE(Identidade{}.MesmoFicheiro(Identidade{}));
}

#ifdef _WIN32
// The form handed to the wide calls: absolute, normalised, \\?\ past MAX_PATH.
TEST(CaminhoSistema, FormaParaAsChamadasLargas) {
    const std::string longo(300, 'a');
    const std::wstring largo(300, L'a');
    struct Caso {
        std::string caminho;
        std::wstring sistema;
    };
    const Caso casos[] = {
        {R"(C:\dados\..\carta.txt)", LR"(C:\carta.txt)"},
        {"C:/dados/carta.txt", LR"(C:\dados\carta.txt)"},
        {R"(\\servidor\partilha\x)", LR"(\\servidor\partilha\x)"},
        {R"(C:\)" + longo, LR"(\\?\C:\)" + largo},
        {R"(\\servidor\partilha\)" + longo, LR"(\\?\UNC\servidor\partilha\)" + largo},
        {R"(\\?\C:\x/y)", LR"(\\?\C:\x/y)"},
        {"C:\\caf\xC3\xA9 \xE2\x82\xAC", L"C:\\caf\u00e9 \u20ac"},
    };
    for (const auto& c : casos) EXPECT_EQ(CaminhoSistema(c.caminho), c.sistema) << c.caminho;
    EXPECT_THROW(CaminhoSistema("\xFF"), ErroCodePage);
}
#endif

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

TEST_P(Escrita, SubstituicaoMantemSoOsBitsDePermissao) {
#ifdef _WIN32
    // Windows keeps the old file's attributes (and its security) instead,
    // through ReplaceFileW.
    for (DWORD atributos : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
        teste::Escreve(pasta_ / "f", "antigo");
        DefineAtributos(pasta_ / "f", atributos);
        EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Nao);
        EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
        EXPECT_EQ(::GetFileAttributesW((pasta_ / "f").c_str()) & atributos, atributos) << atributos;
        DefineAtributos(pasta_ / "f", FILE_ATTRIBUTE_NORMAL);
        fs::remove(pasta_ / "f");
    }
    EscreveFicheiro(Caminho("novo"), "x", 1, Sincronia::Nao);
    EXPECT_FALSE(::GetFileAttributesW((pasta_ / "novo").c_str()) &
                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
#else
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
#endif
}

// A file that `echo x > f` could not write is not replaced either; for root,
// which may write anything, a file with no write bit.
// On Windows, a file with the read-only attribute.
#ifdef _WIN32
using Modo = DWORD;
constexpr Modo kEscrita = FILE_ATTRIBUTE_NORMAL;
constexpr Modo kSoLeitura = FILE_ATTRIBUTE_READONLY;
void PoeModo(const std::string& caminho, Modo modo) {
    ::SetFileAttributesW(plataforma::CaminhoFs(caminho).c_str(), modo);
}
#else
using Modo = mode_t;
constexpr Modo kEscrita = 0600;
constexpr Modo kSoLeitura = 0444;
void PoeModo(const std::string& caminho, Modo modo) {
    ::chmod(caminho.c_str(), modo);
}
#endif

TEST_P(Escrita, FicheiroSoDeLeituraNaoESubstituido) {
    struct Caso {
        Modo modo;
        bool recusado;
    };
#ifdef _WIN32
    const Caso casos[] = {{FILE_ATTRIBUTE_READONLY, true},
                          {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, true},
                          {FILE_ATTRIBUTE_HIDDEN, false},
                          {FILE_ATTRIBUTE_ARCHIVE, false}};
#else
    const Caso casos[] = {{0444, true}, {0000, true}, {0555, true}, {0200, false}, {0644, false}};
#endif
    for (const auto& c : casos) {
        teste::Escreve(pasta_ / "f", "antigo");
        PoeModo(Caminho("f"), c.modo);
        try {
            // Refused before anything is written.
            EscritaAtomica escrita(Caminho("f"), Sincronia::Nao);
            EXPECT_FALSE(c.recusado) << std::oct << c.modo;
            escrita.Escreve("novo", 4);
            escrita.Conclui();
            PoeModo(Caminho("f"), kEscrita);
            EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
        } catch (const ErroFicheiro& e) {
            EXPECT_TRUE(c.recusado) << std::oct << c.modo << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "Não foi possível substituir \"" + Caminho("f") + "\": permissão negada");
            PoeModo(Caminho("f"), kEscrita);
            EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
        }
        EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
        PoeModo(Caminho("f"), kEscrita);
        fs::remove(pasta_ / "f");
    }

    // Checked again just before publishing: made read-only meanwhile.
    teste::Escreve(pasta_ / "f", "antigo");
    {
        EscritaAtomica e(Caminho("f"), Sincronia::Sim);
        e.Escreve("novo", 4);
        PoeModo(Caminho("f"), kSoLeitura);
        EXPECT_THROW(e.Conclui(), ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});

#ifndef _WIN32
    // A link at an extraction destination is replaced, whatever its target.
    fs::create_symlink(pasta_ / "f", pasta_ / "ligacao");
    EscreveFicheiro(Caminho("ligacao"), "novo", 4, Sincronia::Nao);
    EXPECT_EQ(Le(pasta_ / "ligacao"), DeTexto("novo"));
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
    {
        // The disk fills up mid-write.
        teste::LimiteEscrita limite(100);
        std::string grande(1000, 'x');
        EXPECT_THROW(EscreveFicheiro(Caminho("f"), grande.data(), grande.size(), Sincronia::Sim),
                     ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});

#ifdef _WIN32
    {
        // Another program holds the file open without sharing it.
        HANDLE h = ::CreateFileW((pasta_ / "f").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        try {
            EscreveFicheiro(Caminho("f"), "novo", 4, Sincronia::Sim);
            ADD_FAILURE() << "replaced a file held open";
        } catch (const ErroFicheiro& e) {
            EXPECT_NE(std::string(e.what()).find("a ser usado por outro programa"),
                      std::string::npos)
                << e.what();
        }
        ::CloseHandle(h);
    }
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
#endif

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

// A folder where the file would go is never replaced, and every road says
// so in the same words: by path or by open folder, there already or come
// while the file was written.
TEST_P(Escrita, UmaPastaNoDestinoDizSempreOMesmo) {
    fs::create_directory(pasta_ / "p");
    const PastaDeEscrita pasta(Caminho("p"));
    const std::string destino = JuntaCaminho(Caminho("p"), "d");
    const std::string esperada = "Não foi possível escrever \"" + destino + "\": é uma pasta";
    struct Caso {
        const char* nome;
        std::function<void()> escreve;
    };
    const Caso casos[] = {
        {"por caminho", [&] { EscreveFicheiro(destino, "x", 1, Sincronia::Nao); }},
        {"por caminho, sincronizado", [&] { EscreveFicheiro(destino, "x", 1, Sincronia::Sim); }},
        {"pela pasta aberta", [&] { pasta.EscreveFicheiro("d", "x", 1); }},
        {"apareceu durante a escrita",
         [&] {
             fs::remove(pasta_ / "p" / "d");
             EscritaAtomica e(destino, Sincronia::Nao);
             e.Escreve("x", 1);
             fs::create_directory(pasta_ / "p" / "d");
             e.Conclui();
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::create_directories(pasta_ / "p" / "d");
        try {
            c.escreve();
            ADD_FAILURE() << "escreveu";
        } catch (const ErroFicheiro& e) {
            EXPECT_EQ(e.what(), esperada);
            EXPECT_EQ(e.caminho(), destino);
        }
        EXPECT_TRUE(fs::is_directory(pasta_ / "p" / "d"));
        EXPECT_EQ(Listagem(pasta_ / "p"), std::vector<std::string>{"d"});
    }
}

// The last check before publishing: it runs when the new file is complete,
// while the destination still holds what it held; what it raises stops the
// write there, leaving the destination and no temporary file.
TEST_P(Escrita, AVerificacaoFinalCorreAntesDePublicarEPodeRecusar) {
    for (auto sincronia : {Sincronia::Nao, Sincronia::Sim}) {
        for (bool existia : {false, true}) {
            SCOPED_TRACE(std::string(existia ? "existia" : "novo") +
                         (sincronia == Sincronia::Sim ? ", sincronizado" : ""));
            if (existia) teste::Escreve(pasta_ / "f", "antigo");
            const std::vector<std::string> antes = Listagem(pasta_);
            for (bool recusa : {true, false}) {
                EscritaAtomica e(Caminho("f"), sincronia, Ligacao::Segue);
                e.Escreve("no", 2);
                e.Escreve("vo", 2);
                int vezes = 0;
                const auto verifica = [&] {
                    ++vezes;
                    if (existia) {
                        EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
                    } else {
                        EXPECT_FALSE(fs::exists(pasta_ / "f"));
                    }
                    if (recusa) throw Erro("recusado");
                };
                if (recusa) {
                    try {
                        e.Conclui(verifica);
                        ADD_FAILURE() << "publicou";
                    } catch (const Erro& erro) {
                        EXPECT_STREQ(erro.what(), "recusado");
                    }
                    EXPECT_EQ(Listagem(pasta_), antes);
                    if (existia) {
                        EXPECT_EQ(Le(pasta_ / "f"), DeTexto("antigo"));
                    }
                } else {
                    e.Conclui(verifica);
                    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("novo"));
                }
                EXPECT_EQ(vezes, 1);
            }
            fs::remove(pasta_ / "f");
        }
    }
}

#ifndef _WIN32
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
#endif

// Writing by name into an open folder keeps the contract of a write by path:
// whole replacement with the old rights, no read-only file replaced, a link
// replaced and not followed, a name marked "only create" never replaced, a
// failed close leaving nothing, the messages naming the file's path, and no
// temporary file left behind.
TEST_P(Escrita, PastaAbertaCumpreOContratoDaEscritaPorCaminho) {
    fs::create_directory(pasta_ / "p");
    const PastaDeEscrita pasta(Caminho("p"));
    const std::string velho = JuntaCaminho(Caminho("p"), "velho");
    const auto mensagem = [&](const std::string& nome, const std::string& corpo) {
        try {
            pasta.EscreveFicheiro(nome, corpo.data(), corpo.size());
        } catch (const ErroFicheiro& e) {
            return std::string(e.what());
        }
        return std::string();
    };

    EXPECT_EQ(mensagem("novo", "1"), "");
    EXPECT_EQ(Le(pasta_ / "p" / "novo"), DeTexto("1"));
    teste::Escreve(pasta_ / "p" / "velho", "conteúdo antigo e mais comprido");
    PoeModo(velho, kSoLeitura);
    EXPECT_EQ(mensagem("velho", "2"),
              "Não foi possível substituir \"" + velho + "\": permissão negada");
    PoeModo(velho, kEscrita);
    EXPECT_EQ(Le(pasta_ / "p" / "velho"), DeTexto("conteúdo antigo e mais comprido"));
    EXPECT_EQ(mensagem("velho", "2"), "");
    EXPECT_EQ(Le(pasta_ / "p" / "velho"), DeTexto("2"));
    {
        ApenasCria so(velho);
        EXPECT_EQ(mensagem("velho", "3"), "Não foi possível criar \"" + velho + "\": já existe");
    }
    EXPECT_EQ(Le(pasta_ / "p" / "velho"), DeTexto("2"));
#ifndef _WIN32
    ASSERT_EQ(::chmod(velho.c_str(), 0640), 0);
    EXPECT_EQ(mensagem("velho", "4"), "");
    EXPECT_EQ(fs::status(pasta_ / "p" / "velho").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    teste::Escreve(pasta_ / "alvo", "alvo intacto");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "p" / "ligacao");
    EXPECT_EQ(mensagem("ligacao", "5"), "");
    EXPECT_FALSE(fs::is_symlink(pasta_ / "p" / "ligacao"));
    EXPECT_EQ(Le(pasta_ / "alvo"), DeTexto("alvo intacto"));
    fs::remove(pasta_ / "p" / "ligacao");
    for (const char* nome : {"velho", "fecho"}) {
        fechosAFalhar = 1;
        EXPECT_NE(mensagem(nome, "6"), "") << nome;
        fechosAFalhar = 0;
    }
    EXPECT_EQ(Le(pasta_ / "p" / "velho"), DeTexto("4"));
#endif
    EXPECT_EQ(Listagem(pasta_ / "p"), (std::vector<std::string>{"novo", "velho"}));

    // A folder in the way of a name, and a folder that cannot be opened.
    fs::create_directory(pasta_ / "p" / "d");
    EXPECT_NE(mensagem("d", "7"), "");
    EXPECT_EQ(Listagem(pasta_ / "p"), (std::vector<std::string>{"d", "novo", "velho"}));
#ifndef _WIN32
    try {
        PastaDeEscrita falta(Caminho("falta"));
        FAIL();
    } catch (const ErroFicheiro& e) {
        EXPECT_NE(std::string(e.what()).find(Caminho("falta")), std::string::npos) << e.what();
    }
#endif
}

// A file that waits, closed, and is published later gives what a write of
// the folder gives for every destination: the same file, or the same
// refusal with nothing left behind; dropped, it leaves nothing.
TEST_P(Escrita, FicheiroEmEsperaPublicaComoAEscritaDaPasta) {
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> prepara;
        Publicacao publicacao = Publicacao::Substitui;
    };
    const std::vector<Caso> casos = {
        {"livre", [](const fs::path&) {}},
        {"ficheiro", [](const fs::path& d) { teste::Escreve(d, "antigo e mais comprido"); }},
        {"so de leitura",
         [](const fs::path& d) {
             teste::Escreve(d, "antigo");
             PoeModo(TextoFs(d), kSoLeitura);
         }},
        {"pasta", [](const fs::path& d) { fs::create_directory(d); }},
        {"so cria", [](const fs::path& d) { teste::Escreve(d, "antigo"); }, Publicacao::SoCria},
#ifndef _WIN32
        {"modo",
         [](const fs::path& d) {
             teste::Escreve(d, "antigo");
             ::chmod(d.c_str(), 0640);
         }},
        {"ligacao", [](const fs::path& d) { fs::create_symlink(d.parent_path() / "alvo", d); }},
#endif
    };
    // What a road leaves in its folder, and what it said.
    struct Fim {
        std::string mensagem;
        std::vector<std::string> listagem;
        std::string conteudo;
        fs::perms modo{};
        bool ligacao = false;
        bool operator==(const Fim&) const = default;
    };
    const auto texto = [](const fs::path& f) {
        const teste::Octetos b = Le(f);
        return std::string(b.begin(), b.end());
    };
    const auto corre = [&](const Caso& c, const std::string& pasta, bool emEspera) {
        fs::create_directory(pasta_ / pasta);
        teste::Escreve(pasta_ / pasta / "alvo", "alvo intacto");
        const fs::path d = pasta_ / pasta / "f";
        c.prepara(d);
        const PastaDeEscrita p(Caminho(pasta));
        Fim fim;
        try {
            std::unique_ptr<EscritaAtomica> escrita;
            if (emEspera) {
                // Of a known small size it waits unnamed where the system can.
                FicheiroEmEspera espera(p, GetParam() ? 2 : -1);
                espera.Escreve("no", 2);
                espera.Fecha();
                // Many may wait: none holds a descriptor.
                escrita = espera.Escrita("f", c.publicacao);
                escrita->Escreve("vo", 2);
            } else {
                escrita = p.Abre("f", c.publicacao);
                escrita->Escreve("novo", 4);
            }
            escrita->Conclui();
        } catch (const ErroFicheiro& e) {
            // The folder's path is the only difference between the two.
            fim.mensagem = std::regex_replace(e.what(), std::regex(pasta), "P");
        }
        fim.listagem = Listagem(pasta_ / pasta);
        fim.ligacao = fs::is_symlink(d);
        if (fs::is_regular_file(fs::symlink_status(d))) {
            fim.conteudo = texto(d);
            fim.modo = fs::status(d).permissions() & fs::perms::all;
            PoeModo(TextoFs(d), kEscrita);
        }
        fim.conteudo += "|" + texto(pasta_ / pasta / "alvo");
        return fim;
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Fim hoje = corre(c, std::string("abre-") + c.nome, false);
        const Fim espera = corre(c, std::string("espera-") + c.nome, true);
        EXPECT_EQ(espera.mensagem, hoje.mensagem);
        EXPECT_EQ(espera.listagem, hoje.listagem);
        EXPECT_EQ(espera.conteudo, hoje.conteudo);
        EXPECT_EQ(espera.modo, hoje.modo);
        EXPECT_EQ(espera.ligacao, hoje.ligacao);
    }

    fs::create_directory(pasta_ / "largado");
    {
        const PastaDeEscrita p(Caminho("largado"));
        FicheiroEmEspera aberto(p);
        aberto.Escreve("x", 1);
        FicheiroEmEspera fechado(p);
        fechado.Escreve("y", 1);
        fechado.Fecha();
        FicheiroEmEspera semNome(p, 1);
        semNome.Escreve("z", 1);
        semNome.Fecha();
        // The named ones wait in one hidden folder.
        std::size_t ficheiros = 0;
        for (const auto& e : fs::recursive_directory_iterator(pasta_ / "largado"))
            if (e.is_regular_file()) ++ficheiros;
        EXPECT_EQ(ficheiros, semNome.SemNome() ? 2u : 3u);
    }
    EXPECT_TRUE(fs::is_empty(pasta_ / "largado"));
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
#ifndef _WIN32
    fs::create_symlink(pasta_ / "alvo", pasta_ / "a.trf");
    EXPECT_THROW(EscritaAtomica(Caminho("a.trf"), Sincronia::Sim, Ligacao::Segue), ErroFicheiro);
    EXPECT_FALSE(fs::exists(pasta_ / "alvo"));
    fs::remove(pasta_ / "a.trf");
#endif

    // A free name is created; other paths are not affected.
    EscreveFicheiro(Caminho("a.trf"), "novo", 4, Sincronia::Sim);
    EXPECT_EQ(Le(pasta_ / "a.trf"), DeTexto("novo"));
    teste::Escreve(pasta_ / "b.trf", "antigo");
    EscreveFicheiro(Caminho("b.trf"), "novo", 4, Sincronia::Sim);
    EXPECT_EQ(Le(pasta_ / "b.trf"), DeTexto("novo"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"a.trf", "b.trf"}));
}

// Publicacao::SoCria, by path and by open folder: a name taken when the
// file is published, by whatever appeared there after the writer was made,
// is left as it is, and the failure says the name exists.
TEST_P(Escrita, SoCriaNaoSubstituiOQueApareceuEntretanto) {
    fs::create_directory(pasta_ / "p");
    const PastaDeEscrita pasta(Caminho("p"));
#ifndef _WIN32
    // The file system's ways of publishing without replacing: the rename
    // that refuses, a hard link, or neither.
    for (int meios : {2, 1, 0}) {
        semRenameNoReplace = meios < 2;
        semLigacoesFisicas = meios < 1;
        SCOPED_TRACE(meios == 2   ? "com RENAME_NOREPLACE"
                     : meios == 1 ? "com ligações"
                                  : "sem nada");
#endif
        for (const teste::Aparicao& c : teste::Aparicoes()) {
#ifdef _WIN32
            if (c.soComLigacoes) continue;
#endif
            SCOPED_TRACE(c.nome);
            const fs::path f = pasta_ / "p" / "f";
            const std::string mensagem =
                "Não foi possível criar \"" + JuntaCaminho(Caminho("p"), "f") + "\": já existe";
            {
                EscritaAtomica e(JuntaCaminho(Caminho("p"), "f"), Sincronia::Nao,
                                 Ligacao::Substitui, Publicacao::SoCria);
                e.Escreve("meu", 3);
                c.aparece(f);
                try {
                    e.Conclui();
                    ADD_FAILURE() << "substituiu";
                } catch (const ErroJaExiste& erro) {
                    EXPECT_EQ(erro.what(), mensagem);
                    EXPECT_EQ(erro.caminho(), JuntaCaminho(Caminho("p"), "f"));
                }
            }
            EXPECT_TRUE(c.confere(f));
            EXPECT_EQ(Listagem(pasta_ / "p"), std::vector<std::string>{"f"});
            // Already there: the open folder refuses it as well.
            try {
                pasta.EscreveFicheiro("f", "meu", 3, Publicacao::SoCria);
                ADD_FAILURE() << "substituiu";
            } catch (const ErroJaExiste& erro) {
                EXPECT_EQ(erro.what(), mensagem);
            }
            EXPECT_TRUE(c.confere(f));
            EXPECT_EQ(Listagem(pasta_ / "p"), std::vector<std::string>{"f"});
            fs::remove(f);
        }
        // A free name is created on both roads.
        pasta.EscreveFicheiro("g", "g", 1, Publicacao::SoCria);
        EscreveFicheiro(JuntaCaminho(Caminho("p"), "h"), "h", 1, Sincronia::Sim,
                        Publicacao::SoCria);
        EXPECT_EQ(Le(pasta_ / "p" / "g"), DeTexto("g"));
        EXPECT_EQ(Le(pasta_ / "p" / "h"), DeTexto("h"));
        EXPECT_EQ(Listagem(pasta_ / "p"), (std::vector<std::string>{"g", "h"}));
        fs::remove(pasta_ / "p" / "g");
        fs::remove(pasta_ / "p" / "h");
#ifndef _WIN32
    }
    semRenameNoReplace = false;
    semLigacoesFisicas = false;
#endif
}

// Backdates a file by two hours: leftovers younger than an hour stay.
void Envelhece(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

const std::string kFicha = "0123456789abcdef0123456789abcdef";

#ifndef _WIN32
// Runs f in a child process, which starts with this process's state; the
// child's exit status (0 when f returned).
int NoutroProcesso(const std::function<void()>& f) {
    const pid_t filho = ::fork();
    if (filho == 0) {
        try {
            f();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int estado = -1;
    if (filho < 0 || ::waitpid(filho, &estado, 0) != filho) return -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

// The leftover that a writer killed on the named road leaves at destino.
std::string RestoDeEscritorMorto(const fs::path& pasta, const std::string& destino) {
    const auto antes = Listagem(pasta);
    EXPECT_EQ(NoutroProcesso([&] {
                  UsaFicheirosSemNome(false);
                  EscritaAtomica e(destino, Sincronia::Nao);
                  e.Escreve("meio", 4);
                  ::raise(SIGKILL);
              }),
              128 + SIGKILL);
    std::vector<std::string> novos;
    for (const auto& n : Listagem(pasta))
        if (!std::binary_search(antes.begin(), antes.end(), n)) novos.push_back(n);
    EXPECT_EQ(novos.size(), 1u);
    return novos.empty() ? std::string() : novos[0];
}

// The first write into a folder, by a process that has not written there.
void EscreveComoOutroProcesso(const std::string& caminho) {
    EXPECT_EQ(NoutroProcesso([&] { EscreveFicheiro(caminho, "g", 1, Sincronia::Nao); }), 0);
}

// A leftover goes only when it is ours and abandoned: a regular file of this
// user, with its writer's mark, held by no writer, older than an hour.
TEST_F(Ficheiros, SoSaoRemovidosRestosNossosEAbandonados) {
    const std::string removido = RestoDeEscritorMorto(pasta_, Caminho("f"));
    const std::string recente = RestoDeEscritorMorto(pasta_, Caminho("f"));
    // Held as a live writer holds it, whatever its pid says: one in another
    // PID namespace or on another host looks just like this.
    const std::string preso = RestoDeEscritorMorto(pasta_, Caminho("f"));
    const std::string alheio = RestoDeEscritorMorto(pasta_, Caminho("f"));
    // A leftover under another name of the same form: its mark names the
    // file it was made as.
    const std::string original = RestoDeEscritorMorto(pasta_, Caminho("f"));
    const std::string renomeado = original.substr(0, original.size() - 32) + kFicha;
    fs::rename(pasta_ / original, pasta_ / renomeado);
    EXPECT_TRUE(std::regex_match(removido, std::regex(R"(\.pacotim-[0-9]+-[0-9a-f]{32})")))
        << removido;
    // Not ours by their names alone: a user's files, and what is no
    // regular file (a folder, a pipe, a link to a leftover).
    const std::vector<std::string> semMarca = {".pacotim-4000000-abc",
                                               ".pacotim-4000000-" + kFicha};
    for (const auto& n : semMarca) teste::Escreve(pasta_ / n, "do utilizador");
    fs::create_directory(pasta_ / (".pacotim-1-" + kFicha.substr(0, 31) + "a"));
    ASSERT_EQ(::mkfifo(Caminho(".pacotim-2-" + kFicha).c_str(), 0600), 0);
    fs::create_symlink(pasta_ / removido, pasta_ / (".pacotim-3-" + kFicha));
    for (const auto& n : Listagem(pasta_))
        if (n != recente && !fs::is_symlink(pasta_ / n)) Envelhece(pasta_ / n);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Caminho(alheio).c_str(), 65534, 65534), 0);
    }
    const int trinco = ::open(Caminho(preso).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(trinco, 0);
    ASSERT_EQ(::flock(trinco, LOCK_EX), 0);

    auto esperado = Listagem(pasta_);
    esperado.erase(std::find(esperado.begin(), esperado.end(), removido));
    if (!root) esperado.erase(std::find(esperado.begin(), esperado.end(), alheio));
    esperado.push_back("g");
    std::sort(esperado.begin(), esperado.end());
    EscreveComoOutroProcesso(Caminho("g"));
    EXPECT_EQ(Listagem(pasta_), esperado);
    EXPECT_TRUE(fs::is_symlink(pasta_ / (".pacotim-3-" + kFicha)));
    ::close(trinco);
}

// The hidden folders of files that wait: one whose run lives is never taken,
// however old its files look; one whose run is gone goes at the next first
// write into the folder, whatever the moment the run was killed at.
TEST_F(Ficheiros, PastasDeEsperaSoVaoQuandoOSeuTrincoMorreu) {
    const auto pastasDeEspera = [&] {
        std::vector<std::string> r;
        for (const auto& n : Listagem(pasta_))
            if (n.ends_with(".espera")) r.push_back(n);
        return r;
    };
    // Killed while its files waited.
    ASSERT_EQ(NoutroProcesso([&] {
                  const PastaDeEscrita p(TextoFs(pasta_));
                  FicheiroEmEspera f(p);
                  f.Escreve("morto", 5);
                  f.Fecha();
                  ::raise(SIGKILL);
              }),
              128 + SIGKILL);
    ASSERT_EQ(pastasDeEspera().size(), 1u);
    const std::string morta = pastasDeEspera()[0];
    // Killed just after making its folder, before the lock and the mark.
    const std::string vazia = ".pacotim-5-" + kFicha + ".espera";
    fs::create_directory(pasta_ / vazia);
    // Unmarked and not empty: a file system that takes no mark; it stays.
    const std::string semMarca = ".pacotim-6-" + kFicha + ".espera";
    fs::create_directory(pasta_ / semMarca);
    teste::Escreve(pasta_ / semMarca / "0", "x");
    // Held by a live run, which may be in another PID namespace or host.
    const std::string presa = ".pacotim-7-" + kFicha + ".espera";
    fs::create_directory(pasta_ / presa);
    const int trinco = ::open(Caminho(presa).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(trinco, 0);
    ASSERT_EQ(::flock(trinco, LOCK_EX), 0);

    // This process's own, live, with a file that waits: its age is no matter.
    {
        const PastaDeEscrita p(Caminho("."));
        FicheiroEmEspera vivo(p);
        vivo.Escreve("vivo", 4);
        vivo.Fecha();
        for (const auto& n : pastasDeEspera()) {
            for (const auto& f : fs::directory_iterator(pasta_ / n)) Envelhece(f.path());
            Envelhece(pasta_ / n);
        }
        EscreveComoOutroProcesso(Caminho("g"));
        std::vector<std::string> ficam = pastasDeEspera();
        EXPECT_EQ(ficam.size(), 3u);
        EXPECT_EQ(std::count(ficam.begin(), ficam.end(), morta), 0);
        EXPECT_EQ(std::count(ficam.begin(), ficam.end(), vazia), 0);
        EXPECT_EQ(std::count(ficam.begin(), ficam.end(), semMarca), 1);
        EXPECT_EQ(std::count(ficam.begin(), ficam.end(), presa), 1);
        vivo.Escrita("publicado")->Conclui();
    }
    EXPECT_EQ(Le(pasta_ / "publicado"), DeTexto("vivo"));
    ::close(trinco);
    auto resto = pastasDeEspera();
    EXPECT_EQ(resto, (std::vector<std::string>{semMarca, presa}));
}

// The mark comes off before a file is published, on both roads, so that a
// file the program made is never taken for a leftover.
TEST_P(Escrita, OFicheiroPublicadoNaoLevaAMarca) {
    teste::Escreve(pasta_ / "f", "antigo");
    for (const char* nome : {"f", "novo"}) {
        EscreveFicheiro(Caminho(nome), "x", 1, Sincronia::Nao);
        // Only the user namespace: a security module may label every file.
        std::string lista(4096, '\0');
        const ssize_t n = ::listxattr(Caminho(nome).c_str(), lista.data(), lista.size());
        ASSERT_GE(n, 0) << nome;
        lista.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(lista.find("user."), std::string::npos) << nome;
    }
}

// The clean-up of the old kind asked kill() whether a pid lived, which
// answers for another PID namespace's pids as if they were gone.
TEST_F(Ficheiros, EscritorVivoNoutroEspacoDePidsNaoPerdeOTemporario) {
    UsaFicheirosSemNome(false);
    int canal[2];
    ASSERT_EQ(::pipe(canal), 0);
    // The cleaner forks first, so that it has not seen this folder yet.
    const pid_t limpador = ::fork();
    ASSERT_GE(limpador, 0);
    if (limpador == 0) {
        ::close(canal[1]);
        char c;
        if (::read(canal[0], &c, 1) != 1) ::_exit(2);
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
        const int r =
            NoutroProcesso([&] { EscreveFicheiro(Caminho("g"), "g", 1, Sincronia::Nao); });
        ::_exit(r);
    }
    ::close(canal[0]);
    int estado = 0;
    {
        EscritaAtomica e(Caminho("f"), Sincronia::Nao);
        e.Escreve("vivo", 4);
        const auto temporarios = Listagem(pasta_);
        ASSERT_EQ(temporarios.size(), 1u);
        Envelhece(pasta_ / temporarios[0]);
        EXPECT_EQ(::write(canal[1], "x", 1), 1);
        ::close(canal[1]);
        ASSERT_EQ(::waitpid(limpador, &estado, 0), limpador);
        ASSERT_TRUE(WIFEXITED(estado));
        if (WEXITSTATUS(estado) == 0) e.Conclui();
    }
    UsaFicheirosSemNome(true);
    if (WEXITSTATUS(estado) == 77) {
        GTEST_SKIP() << "no new PID namespace here";
    }
    ASSERT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(Le(pasta_ / "f"), DeTexto("vivo"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"f", "g"}));
}

// A child process of another user, with this test's ends of its pipes: the
// child is killed and reaped, and every end closed, however the test ends.
struct FilhoAlheio {
    pid_t pid = -1;
    std::vector<int> extremos;
    ~FilhoAlheio() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int d : extremos) ::close(d);
    }
    // The child's status, once it has ended.
    int Aguarda() {
        int estado = 0;
        const pid_t r = ::waitpid(pid, &estado, 0);
        pid = -1;
        return r > 0 ? estado : -1;
    }
};

// Exit status of a second user's child that cannot write into the folder,
// as when a parent folder of it shuts other users out.
constexpr int kSemAcesso = 77;

// Another user's writer, live and then killed, in a folder both may write
// into: its file is never removed.
TEST_F(Ficheiros, OTemporarioDeOutroUtilizadorFica) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    fs::permissions(pasta_, fs::perms::all | fs::perms::sticky_bit);
    int pronto[2], fim[2];
    ASSERT_EQ(::pipe(pronto), 0);
    ASSERT_EQ(::pipe(fim), 0);
    FilhoAlheio outro;
    outro.extremos = {pronto[0], pronto[1], fim[0], fim[1]};
    outro.pid = ::fork();
    ASSERT_GE(outro.pid, 0);
    if (outro.pid == 0) {
        ::close(pronto[0]);
        ::close(fim[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        if (::access(pasta_.c_str(), W_OK | X_OK) != 0) ::_exit(kSemAcesso);
        // An exception must not reach GoogleTest, which would go on running
        // the other tests in this child.
        try {
            UsaFicheirosSemNome(false);
            EscritaAtomica e(Caminho("dele"), Sincronia::Nao);
            e.Escreve("dele", 4);
            char c = 'x';
            if (::write(pronto[1], &c, 1) != 1 || ::read(fim[0], &c, 1) != 1) ::_exit(3);
            ::raise(SIGKILL);
        } catch (...) {
            ::_exit(4);
        }
    }
    // Only the child holds these ends: a child that ends early ends the reads.
    ::close(pronto[1]);
    ::close(fim[0]);
    outro.extremos = {pronto[0], fim[1]};
    char c;
    if (::read(pronto[0], &c, 1) != 1) {
        const int estado = outro.Aguarda();
        if (WIFEXITED(estado) && WEXITSTATUS(estado) == kSemAcesso) {
            GTEST_SKIP() << "user 65534 cannot write into " << pasta_
                         << ": a folder above it shuts other users out (TMPDIR?)";
        }
        FAIL() << "the second user's writer ended before it was ready, status " << estado;
    }
    const auto temporarios = Listagem(pasta_);
    ASSERT_EQ(temporarios.size(), 1u);
    Envelhece(pasta_ / temporarios[0]);
    EscreveComoOutroProcesso(Caminho("g"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{temporarios[0], "g"}));
    ASSERT_EQ(::write(fim[1], "x", 1), 1);
    const int estado = outro.Aguarda();
    ASSERT_TRUE(WIFSIGNALED(estado)) << estado;
    EscreveComoOutroProcesso(Caminho("g"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{temporarios[0], "g"}));
}

// Where a writer stops at a step of its temporary file, for the tests below.
int passoAlvo = 0;
int passosFeitos = 0;
int avisoPronto = -1;  // a live writer says it stopped here...
int avisoSegue = -1;   // ...and goes on once a byte comes here
void MataNoPasso(const std::string&) {
    if (++passosFeitos == passoAlvo) ::raise(SIGKILL);
}
void ParaNoPasso(const std::string&) {
    if (++passosFeitos != passoAlvo) return;
    char c = 0;
    if (::write(avisoPronto, "x", 1) != 1 || ::read(avisoSegue, &c, 1) != 1) ::_exit(3);
}

// A writer that replaces a file stops at each step that leaves its temporary
// file on disk: just made on the named road, and closed just before the
// rename on both roads. Killed there, it leaves a leftover that the next
// first write into the folder removes; alive, it keeps its file, however old
// the file looks, and publishes it.
TEST_F(Ficheiros, EscritorParadoNumPassoDoTemporarioSoPerdeORestoSeMorreu) {
    struct Caso {
        const char* nome;
        bool semNome;
        int passo;
    };
    const Caso casos[] = {
        {"ComNome-criado", false, 1},
        {"ComNome-fechado", false, 2},
        {"SemNome-fechado", true, 1},
    };
    const auto temporarios = [](const fs::path& pasta) {
        std::vector<std::string> r;
        for (const auto& n : Listagem(pasta))
            if (n.starts_with(".pacotim-")) r.push_back(n);
        return r;
    };
    for (const auto& c : casos) {
        for (const bool morre : {true, false}) {
            SCOPED_TRACE(std::string(c.nome) + (morre ? " morto" : " vivo"));
            const fs::path pasta = pasta_ / (std::string(c.nome) + (morre ? "-morto" : "-vivo"));
            fs::create_directory(pasta);
            teste::Escreve(pasta / "f", "antigo");
            int pronto[2], segue[2];
            ASSERT_EQ(::pipe(pronto), 0);
            ASSERT_EQ(::pipe(segue), 0);
            passoAlvo = c.passo;
            passosFeitos = 0;
            avisoPronto = pronto[1];
            avisoSegue = segue[0];
            const pid_t filho = ::fork();
            ASSERT_GE(filho, 0);
            if (filho == 0) {
                UsaFicheirosSemNome(c.semNome);
                DepoisDosPassosDoTemporario(morre ? MataNoPasso : ParaNoPasso);
                try {
                    EscreveFicheiro(TextoFs(pasta / "f"), "novo", 4, Sincronia::Nao);
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            ::close(pronto[1]);
            ::close(segue[0]);
            int estado = 0;
            if (morre) {
                ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
                ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << estado;
            } else {
                char b = 0;
                ASSERT_EQ(::read(pronto[0], &b, 1), 1);
            }
            const auto resto = temporarios(pasta);
            ASSERT_EQ(resto.size(), 1u);
            Envelhece(pasta / resto[0]);
            EscreveComoOutroProcesso(TextoFs(pasta / "g"));
            if (morre) {
                EXPECT_EQ(Listagem(pasta), (std::vector<std::string>{"f", "g"}));
                EXPECT_EQ(Le(pasta / "f"), DeTexto("antigo"));
            } else {
                EXPECT_EQ(temporarios(pasta), resto);
                ASSERT_EQ(::write(segue[1], "x", 1), 1);
                ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
                EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
                EXPECT_EQ(Listagem(pasta), (std::vector<std::string>{"f", "g"}));
                EXPECT_EQ(Le(pasta / "f"), DeTexto("novo"));
            }
            ::close(pronto[0]);
            ::close(segue[1]);
        }
    }
}
#else
// Leftovers made by hand, as a writer ended before Conclui leaves them: the
// temporary attribute, and no handle open.
fs::path Resto(const fs::path& pasta, const std::string& pid, DWORD atributos) {
    const fs::path p = pasta / (".pacotim-" + pid + "-" + kFicha + ".tmp");
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, atributos, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << p;
    ::CloseHandle(h);
    return p;
}

TEST_F(Ficheiros, SoSaoRemovidosRestosNossosEAbandonados) {
    const fs::path removido = Resto(pasta_, "11", FILE_ATTRIBUTE_TEMPORARY);
    // Where the file system keeps no such attribute (Wine), nothing is ever
    // taken for a leftover.
    const bool marca = ::GetFileAttributesW(removido.c_str()) & FILE_ATTRIBUTE_TEMPORARY;
    const fs::path recente = Resto(pasta_, "12", FILE_ATTRIBUTE_TEMPORARY);
    const fs::path preso = Resto(pasta_, "13", FILE_ATTRIBUTE_TEMPORARY);
    const fs::path semMarca = Resto(pasta_, "14", FILE_ATTRIBUTE_NORMAL);
    teste::Escreve(pasta_ / ".pacotim-4000000-abc", "do utilizador");
    fs::create_directory(pasta_ / (".pacotim-15-" + kFicha + ".tmp"));
    for (const auto& n : Listagem(pasta_))
        if (pasta_ / n != recente && fs::is_regular_file(pasta_ / n)) Envelhece(pasta_ / n);
    // A live writer's handle shares nothing.
    HANDLE h = ::CreateFileW(preso.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    auto esperado = Listagem(pasta_);
    if (marca)
        esperado.erase(std::find(esperado.begin(), esperado.end(), removido.filename().string()));
    esperado.push_back("g");
    std::sort(esperado.begin(), esperado.end());
    EscreveFicheiro(Caminho("g"), "g", 1, Sincronia::Nao);
    EXPECT_EQ(Listagem(pasta_), esperado);
    // What the program publishes is no temporary file.
    EXPECT_FALSE(::GetFileAttributesW((pasta_ / "g").c_str()) & FILE_ATTRIBUTE_TEMPORARY);
    ::CloseHandle(h);
}
#endif

TEST_F(Ficheiros, CaminhoAbsolutoSegueAsLigacoesDaPasta) {
    const fs::path base = fs::canonical(pasta_);
    fs::create_directories(pasta_ / "outra" / "dentro");
#ifndef _WIN32
    fs::create_symlink(pasta_ / "outra" / "dentro", pasta_ / "ligacao");
#endif
    struct Caso {
        std::string caminho;
        fs::path esperado;
    };
    const Caso casos[] = {
#ifdef _WIN32
        // Win32 resolves ".." by the text of the path, as opening does.
        {Caminho(R"(outra\dentro\..\f.txt)"), base / "outra" / "f.txt"},
        {Caminho("outra/dentro/f.txt"), base / "outra" / "dentro" / "f.txt"},
#else
        // Opening link/../f.txt opens the f.txt beside the link's target.
        {Caminho("ligacao/../f.txt"), base / "outra" / "f.txt"},
        {Caminho("ligacao/f.txt"), base / "outra" / "dentro" / "f.txt"},
#endif
        {Caminho("./outra//f.txt"), base / "outra" / "f.txt"},
#ifndef _WIN32
        // The last component stays as given, a link too.
        {Caminho("ligacao"), base / "ligacao"},
#endif
        {Caminho("outra/dentro/.."), base / "outra"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(CaminhoAbsoluto(c.caminho), plataforma::TextoFs(c.esperado)) << c.caminho;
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

// Sizes at a glance: the unit changes where the number would reach 1024,
// one decimal (a comma) below 10, and rounding never shows "10,0" or "1024".
TEST(Textos, TamanhoLegivel) {
    constexpr std::int64_t K = 1024, M = K * K, G = M * K;
    const std::pair<std::int64_t, const char*> casos[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1023 bytes"},
        {1024, "1,0 KB"},
        {1536, "1,5 KB"},
        {1075, "1,0 KB"},
        {1076, "1,1 KB"},
        {10188, "9,9 KB"},
        {10189, "10 KB"},
        {10 * K, "10 KB"},
        {1023 * K, "1023 KB"},
        {1023 * K + 511, "1023 KB"},
        {1023 * K + 512, "1,0 MB"},
        {M, "1,0 MB"},
        {700 * M, "700 MB"},
        {2126221421, "2,0 GB"},
        {2147483647, "2,0 GB"},
        {2147483725, "2,0 GB"},
        {5 * G + G / 2, "5,5 GB"},
        {1024 * G, "1,0 TB"},
        {std::numeric_limits<std::int64_t>::max(), "8,0 EB"},
    };
    for (const auto& [bytes, texto] : casos) EXPECT_EQ(TamanhoLegivel(bytes), texto) << bytes;
}

}  // namespace
}  // namespace pacotim::plataforma
