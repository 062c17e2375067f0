/*
 * Plans the extraction of a small archive into a folder, carries the plan out, and compares each
 * stage with expected results. A test writes x.trf, opens it with TrfBuilder and gets a plan from
 * PlaneiaExtraccao; Escolhidos narrows the plan to one answer, and ExtraiPlano writes those
 * targets and reports each through a callback. Targets travel between these steps as indices into
 * the plan's alvos. VerificaCaso runs that path for the table of cases, shared by a fixture in a
 * temporary folder and one in a mounted folder that ignores case. The remaining fixtures cover
 * names taken after planning, special files, and planning that must leave the folder untouched.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/plano_extraccao.h"
#include "platform/caminhos.h"
#include "tests/comum/casos_extraccao.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/pasta_sem_caixa.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#endif

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using teste::CasoExtraccao;

class PlanoDeExtraccao : public teste::PastaTemporaria,
                         public ::testing::WithParamInterface<CasoExtraccao> {};

// Keeps the order of the indices, so comparing the result also checks order. Indices must come
// from the same plan, as nothing checks their range.
std::vector<std::string> NomesDosAlvos(const PlanoExtraccao& p,
                                       const std::vector<std::size_t>& indices) {
    std::vector<std::string> r;
    for (std::size_t a : indices) r.push_back(p.alvos[a].nome);
    return r;
}

// A kind with no case here comes out as Nada. VerificaCaso compares kinds for occupied targets
// alone, so such a kind would show up there as a mismatch.
TipoExistente Tipo(teste::JaLa j) {
    switch (j) {
        case teste::JaLa::Ficheiro:
            return TipoExistente::Ficheiro;
        case teste::JaLa::Pasta:
            return TipoExistente::Pasta;
        case teste::JaLa::Ligacao:
            return TipoExistente::Ligacao;
    }
    return TipoExistente::Nada;
}

// For each answer, in a folder made inside raiz: what the plan reports,
// which entries the answer keeps, and what the folder holds once they are
// written. Where the file system numbers one file once per spelling (FUSE),
// the extraction cannot see that a spelling replaced an earlier one (it
// compares identities), so the replacements are not checked there.
void VerificaCaso(const CasoExtraccao& c, TrfBuilder& arquivo, const fs::path& raiz,
                  bool numeraPorGrafia = false) {
    // Each answer gets its own folder, "s" or "n", so that files written for the first do not
    // count as existing for the second.
    for (const Substituicao s : {Substituicao::Substituir, Substituicao::NaoSubstituir}) {
        const bool substituir = s == Substituicao::Substituir;
        SCOPED_TRACE(substituir ? "Substituir" : "Não substituir");
        const fs::path out = raiz / (substituir ? "s" : "n");
        fs::create_directory(out);
        // Case handling is asked of the very folder that will be written to, and the reply picks
        // which expected outcome applies below.
        const bool semCaixa = teste::PastaIgnoraCaixa(out);
        teste::PreparaPasta(c, out);
        const teste::Esperado& e = teste::EsperadoPara(c, semCaixa);
        const teste::PorResposta& r = substituir ? e.substituir : e.naoSubstituir;

        const PlanoExtraccao p =
            PlaneiaExtraccao(arquivo, c.seleccionados, plataforma::TextoFs(out));
        // Ignoring case is reported only when it matters: in a folder that ignores case, a row
        // without repeated names still expects false.
        EXPECT_EQ(p.caixaIgnorada, semCaixa && !c.seSemCaixa.empty() && !e.repetidos.empty());
        EXPECT_EQ(p.semRegisto, e.semRegisto);
        std::vector<std::string> recusados, existentes;
        for (const auto& x : p.recusados) {
            recusados.push_back(x.nome);
            EXPECT_NE(x.motivo.find(Aspas(x.nome)), std::string::npos) << x.motivo;
        }
        for (const auto& a : p.alvos) {
            // Free targets are skipped, so existentes lists the occupied ones in the plan's order.
            if (a.existente == TipoExistente::Nada) continue;
            existentes.push_back(a.nome);
            // What is there, by its kind.
            const std::string base = plataforma::ChaveSemCaixa(PacotimMain::NomeBase(a.destino));
            // The prepared name may be spelled otherwise than the entry, so both are folded before
            // comparing. A target that matches no prepared name gets no kind check, but is still
            // counted in existentes.
            for (const teste::Presente& x : c.presentes) {
                if (plataforma::ChaveSemCaixa(x.nome) == base) {
                    EXPECT_EQ(a.existente, Tipo(x.tipo)) << a.nome;
                }
            }
        }
        EXPECT_EQ(recusados, e.recusados);
        EXPECT_EQ(existentes, e.existentes);
        // A group holds targets that land on one file, so a group of one is no repetition. Groups
        // {0, 2} and {1} give a single list, with the names of targets 0 and 2.
        std::vector<std::vector<std::string>> repetidos;
        for (const auto& g : p.grupos)
            if (g.size() > 1) repetidos.push_back(NomesDosAlvos(p, g));
        EXPECT_EQ(repetidos, e.repetidos);
        EXPECT_EQ(p.HaExistentes(), !e.existentes.empty());
        EXPECT_EQ(p.HaRepetidos(), !e.repetidos.empty());

        const std::vector<std::size_t> escolhidos = Escolhidos(p, s);
        EXPECT_EQ(NomesDosAlvos(p, escolhidos), r.escritos);
        std::vector<std::string> falhas;
        std::vector<std::pair<std::string, std::string>> substituicoes;
        std::vector<std::size_t> ordem;
        // One plan serves both rounds, first with one thread and then with four. It still holds in
        // the second because the folder is rebuilt to the state it was planned on.
        for (unsigned threads : {1u, 4u}) {
            ExtraiPlano(arquivo, p, escolhidos, s, threads,
                        [&](std::size_t a, const ResultadoExtraccao& res) {
                            // These vectors have no lock, so the callback must not run
                            // concurrently. The check on ordem also demands that reports arrive in
                            // the chosen order, even when four threads do the work.
                            ordem.push_back(a);
                            if (!res.erro.empty()) falhas.push_back(p.alvos[a].nome);
                            // Each pair has the entry just written first and the one it replaced
                            // second; substituiu is an index into alvos and is read only when set.
                            if (res.substituiu)
                                substituicoes.emplace_back(p.alvos[a].nome,
                                                           p.alvos[*res.substituiu].nome);
                        });
            EXPECT_EQ(ordem, escolhidos) << threads;
            EXPECT_EQ(falhas, r.falhas) << threads;
            if (!numeraPorGrafia) {
                EXPECT_EQ(substituicoes, r.substituicoes) << threads;
            }
            teste::VerificaPasta(c, out, r.depois, semCaixa);
            // HasFailure covers the whole test so far, so a mismatch in the plan checks above also
            // ends the loop after one round. The folder is then not rebuilt, and the outer loop
            // stops before the other answer.
            if (testing::Test::HasFailure()) break;
            // Again from the same start, on more threads.
            fs::remove_all(out);
            fs::create_directory(out);
            teste::PreparaPasta(c, out);
            // The callback appends to these by reference. Left uncleared, choices {0, 1} would
            // give {0, 1, 0, 1} after the second round and fail the order check.
            ordem.clear();
            falhas.clear();
            substituicoes.clear();
        }
        if (testing::Test::HasFailure()) break;
    }
}

TEST_P(PlanoDeExtraccao, ContaOQueCadaRespostaEscreve) {
    const CasoExtraccao& c = GetParam();
#ifdef _WIN32
    if (c.soComLigacoes) GTEST_SKIP() << "sem ligações simbólicas";
#endif
    // The archive sits beside the output folders, not inside them, so it does not appear among the
    // extracted files.
    teste::EscreveArquivoDoCaso(c, pasta_ / "x.trf");
    TrfBuilder arquivo;
    arquivo.AbreTrf(Caminho("x.trf"));
    VerificaCaso(c, arquivo, pasta_);
}

// The same rows in real folders that ignore case, mounted for the test.
class PlanoSemCaixa
    : public teste::PastaTemporaria,
      public ::testing::WithParamInterface<std::tuple<teste::TipoSemCaixa, CasoExtraccao>> {
  protected:
    // The mount is given pasta_, so it has to go before the base class finishes with that folder.
    // Left to the member's own destruction, it would still be live during the base TearDown. After
    // an early skip the pointer is null and reset does nothing.
    void TearDown() override {
        montada_.reset();
        PastaTemporaria::TearDown();
    }
    std::unique_ptr<teste::PastaSemCaixa> montada_;
};

TEST_P(PlanoSemCaixa, ContaOQueCadaRespostaEscreve) {
    const auto& [tipo, c] = GetParam();
    if (c.soComLigacoes && !tipo.ligacoes) GTEST_SKIP() << "sem ligações simbólicas";
    montada_ = std::make_unique<teste::PastaSemCaixa>(tipo.sistema, pasta_);
    // A non-empty falta() tells why the mount cannot be used here; that skips the row instead of
    // failing it.
    if (!montada_->falta().empty()) GTEST_SKIP() << montada_->falta();
    // Without this check, a mount that respects case would make VerificaCaso pick the ordinary
    // expectations, and the row could pass without trying what it is for.
    ASSERT_TRUE(teste::PastaIgnoraCaixa(montada_->pasta()));
    teste::EscreveArquivoDoCaso(c, pasta_ / "x.trf");
    TrfBuilder arquivo;
    arquivo.AbreTrf(Caminho("x.trf"));
    VerificaCaso(c, arquivo, montada_->pasta(), tipo.numeraPorGrafia);
}

// "Não substituir" is answered after a look at the folder that may be
// minutes old: a name that was free then and is taken when the entry is
// written keeps what is there, and the entry is reported as existing.
class PlanoDesactualizado : public teste::PastaTemporaria {};

// Two entries are planned into an empty folder: "livre" stays free and must be written, while
// "novo" is occupied between the plan and the writing.
TEST_F(PlanoDesactualizado, NaoSubstituirDeixaOQueApareceuDepoisDoPlano) {
    teste::Escreve(pasta_ / "x.trf",
                   teste::Envelope(teste::Contentor(
                       {{"a/livre", teste::DeTexto("1")}, {"a/novo", teste::DeTexto("2")}})));
    TrfBuilder arquivo;
    arquivo.AbreTrf(Caminho("x.trf"));
    for (const teste::Aparicao& c : teste::Aparicoes()) {
#ifdef _WIN32
        if (c.soComLigacoes) continue;
#endif
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.nome) + ", " + std::to_string(threads) + " threads");
            const fs::path out = pasta_ / "out";
            // Removing a folder that is not there is no error, so the first round needs no special
            // case.
            fs::remove_all(out);
            fs::create_directory(out);
            const PlanoExtraccao p =
                PlaneiaExtraccao(arquivo, {"a/livre", "a/novo"}, plataforma::TextoFs(out));
            ASSERT_EQ(p.alvos.size(), 2u);
            // The plan has to see both names free, otherwise Escolhidos would leave "a/novo" out
            // and the late arrival would not be exercised.
            ASSERT_FALSE(p.HaExistentes());
            c.aparece(out / "novo");
            std::vector<std::pair<std::string, ResultadoExtraccao>> resultados;
            ExtraiPlano(arquivo, p, Escolhidos(p, Substituicao::NaoSubstituir),
                        Substituicao::NaoSubstituir, threads,
                        [&](std::size_t a, const ResultadoExtraccao& r) {
                            resultados.emplace_back(p.alvos[a].nome, r);
                        });
            // Fatal, because the lines below index both results.
            ASSERT_EQ(resultados.size(), 2u);
            EXPECT_EQ(resultados[0].first, "a/livre");
            EXPECT_TRUE(resultados[0].second.escrito);
            EXPECT_FALSE(resultados[0].second.existia);
            EXPECT_EQ(resultados[1].first, "a/novo");
            // A name found taken is neither written nor an error: escrito is false, existia is
            // true and erro stays empty.
            EXPECT_FALSE(resultados[1].second.escrito);
            EXPECT_TRUE(resultados[1].second.existia);
            EXPECT_EQ(resultados[1].second.erro, "");
            EXPECT_EQ(teste::Le(out / "livre"), teste::DeTexto("1"));
            EXPECT_TRUE(c.confere(out / "novo"));
            EXPECT_FALSE(fs::exists(out / "nada"));
            // The exact listing also rules out leftovers, such as a temporary file beside the two
            // names.
            EXPECT_EQ(teste::Listagem(out), (std::vector<std::string>{"livre", "novo"}));
        }
    }
}

#ifndef _WIN32
// A named pipe (or any other special file) is told apart, and "Não
// substituir" leaves it; a link to a folder is a link, not the folder.
class PlanoEspeciais : public teste::PastaTemporaria {};

// Only planning and choosing run here; no entry is written, so the pipe and the link stay as they
// were made.
TEST_F(PlanoEspeciais, PipeELigacaoParaPasta) {
    const fs::path out = pasta_ / "out";
    fs::create_directory(out);
    ASSERT_EQ(::mkfifo((out / "p").c_str(), 0600), 0);
    fs::create_directory(pasta_ / "alvo");
    fs::create_directory_symlink(pasta_ / "alvo", out / "l");
    teste::Escreve(pasta_ / "x.trf", teste::Envelope(teste::Contentor(
                                          {{"a/p", teste::DeTexto("p")}, {"a/l", teste::DeTexto("l")},
                                           {"a/n", teste::DeTexto("n")}})));
    TrfBuilder arquivo;
    arquivo.AbreTrf(plataforma::TextoFs(pasta_ / "x.trf"));
    const PlanoExtraccao p = PlaneiaExtraccao(arquivo, {"a/p", "a/l", "a/n"}, out.string());
    ASSERT_EQ(p.alvos.size(), 3u);
    EXPECT_EQ(p.alvos[0].existente, TipoExistente::Especial);
    EXPECT_EQ(p.alvos[1].existente, TipoExistente::Ligacao);
    EXPECT_EQ(p.alvos[2].existente, TipoExistente::Nada);
    // Targets 0 and 1 are taken by the pipe and the link, which leaves index 2 for this answer;
    // replacing keeps all three.
    EXPECT_EQ(Escolhidos(p, Substituicao::NaoSubstituir), std::vector<std::size_t>{2});
    EXPECT_EQ(Escolhidos(p, Substituicao::Substituir), (std::vector<std::size_t>{0, 1, 2}));
}
#endif

#ifdef __linux__
// Settling whether names that differ in case alone land on one file leaves
// the folder as it was: nothing is made there, not even for a moment, and
// an append-only folder (where nothing can be removed) decides as an
// ordinary one does.
struct PastaVigiada {
    // Also used as the test name, so it must keep to letters, digits and underscores.
    const char* nome;
    bool soAcrescentar;  // FS_APPEND_FL on the folder
};
// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const PastaVigiada& p, std::ostream* os) {
    *os << p.nome;
}

// Sets an attribute on a folder while it lives.
class Atributo {
  public:
    // Opens the folder just to have a descriptor for ioctl. The conditions run in order and stop
    // at the first failure: open, read the flags, then write them back with the new bit added,
    // which keeps the others. A file system without such flags, or a process without the
    // privilege, leaves posto_ false and throws nothing.
    Atributo(const fs::path& pasta, int atributo) : atributo_(atributo) {
        fd_ = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int a = 0;
        posto_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &a) == 0 &&
                 (a |= atributo_, ::ioctl(fd_, FS_IOC_SETFLAGS, &a) == 0);
    }
    // Reads the flags again and clears just this bit, so other changes made meanwhile survive.
    // While a folder is append-only its entries cannot be removed, so this must run before the
    // fixture cleans up.
    ~Atributo() {
        int a = 0;
        if (posto_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &a) == 0) {
            a &= ~atributo_;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &a);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would clear the attribute early and close the same descriptor twice.
    Atributo(const Atributo&) = delete;
    Atributo& operator=(const Atributo&) = delete;
    bool posto() const { return posto_; }

  private:
    int atributo_;
    int fd_ = -1;
    bool posto_ = false;
};

class PlanoNaoEscreve : public teste::PastaTemporaria,
                        public ::testing::WithParamInterface<PastaVigiada> {};

TEST_P(PlanoNaoEscreve, NadaApareceNaPasta) {
    const std::vector<std::string> nomes = {"a/Leia", "b/leia", "c/outro"};
    teste::Escreve(pasta_ / "x.trf",
                   teste::Envelope(teste::Contentor({{"a/Leia", teste::DeTexto("1")},
                                                     {"b/leia", teste::DeTexto("2")},
                                                     {"c/outro", teste::DeTexto("3")}})));
    TrfBuilder arquivo;
    arquivo.AbreTrf(Caminho("x.trf"));
    fs::create_directory(pasta_ / "comum");
    // Reference plan from an ordinary empty folder. Whether "Leia" and "leia" share a group
    // depends on the file system beneath, so the other plan is compared with this one and not with
    // a fixed answer.
    const PlanoExtraccao comum = PlaneiaExtraccao(arquivo, nomes, Caminho("comum"));

    const fs::path out = pasta_ / "out";
    fs::create_directory(out);
    // Declared outside the if so that the attribute lasts for the whole body. It is destroyed on
    // leaving the test, also by a skip or a failed assertion, and so before TearDown.
    std::optional<Atributo> atributo;
    if (GetParam().soAcrescentar) {
        atributo.emplace(out, FS_APPEND_FL);
        if (!atributo->posto()) GTEST_SKIP() << "a pasta não aceita o atributo só-acrescentar";
    }
    // Non-blocking, since an empty queue is the expected result and a blocking read would then
    // wait for ever.
    const int vigia = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(vigia, 0);
    // The watch starts once the folder and its attribute are in place, so the setup is not
    // counted. A file made and removed at once still leaves events in the queue, which a listing
    // afterwards would miss.
    ASSERT_GE(::inotify_add_watch(vigia, out.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_CLOSE_WRITE),
              0);
    const PlanoExtraccao p = PlaneiaExtraccao(arquivo, nomes, Caminho("out"));
    char eventos[4096];
    const ssize_t n = ::read(vigia, eventos, sizeof eventos);
    // Saved before close, which may change errno.
    const int erro = errno;
    ::close(vigia);
    EXPECT_TRUE(n < 0 && erro == EAGAIN) << "algo foi feito ou mudado na pasta";
    EXPECT_EQ(teste::Listagem(out), std::vector<std::string>{});
    EXPECT_EQ(p.caixaIgnorada, comum.caixaIgnorada);
    // Both plans come from the same names in the same order, so their index groups can be compared
    // directly.
    EXPECT_EQ(p.grupos, comum.grupos);
}

INSTANTIATE_TEST_SUITE_P(Pastas, PlanoNaoEscreve,
                         ::testing::Values(PastaVigiada{"Comum", false},
                                           PastaVigiada{"SoAcrescentar", true}),
                         [](const ::testing::TestParamInfo<PastaVigiada>& i) {
                             // Gives names such as
                             // Pastas/PlanoNaoEscreve.NadaApareceNaPasta/Comum.
                             return std::string(i.param.nome);
                         });
#endif

// Runs each case on each kind of case-ignoring folder. The joined name must be unique, and so must
// the pairs of nome and caso.
INSTANTIATE_TEST_SUITE_P(
    Casos, PlanoSemCaixa,
    ::testing::Combine(::testing::ValuesIn(teste::TiposSemCaixa()),
                       ::testing::ValuesIn(teste::CasosExtraccao())),
    [](const ::testing::TestParamInfo<std::tuple<teste::TipoSemCaixa, CasoExtraccao>>& i) {
        return std::string(std::get<0>(i.param).nome) + "_" + std::get<1>(i.param).caso;
    });

// Draws on the same table as the suite above, so a new row is run in the temporary folder and in
// the mounted ones.
INSTANTIATE_TEST_SUITE_P(Casos, PlanoDeExtraccao, ::testing::ValuesIn(teste::CasosExtraccao()),
                         [](const ::testing::TestParamInfo<CasoExtraccao>& i) {
                             return std::string(i.param.caso);
                         });

}  // namespace
}  // namespace pacotim
