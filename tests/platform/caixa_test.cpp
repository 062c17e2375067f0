/*
 * Checks that plataforma::CaixaDaPasta reports how a folder treats upper and lower case without
 * changing the folder. Each place is combined with each set of contents; the fixture holds the
 * mount when the place needs one. The test gets a reference answer from a helper, fills the
 * folder, takes a listing, and only then asks the code under test, comparing both the answer and
 * the listing. On Linux an inotify watch also catches changes that leave the listing the same.
 */
#include "platform/caixa.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/caminhos.h"
#include "tests/comum/casos_extraccao.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/pasta_sem_caixa.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using plataforma::Caixa;

// Where the folder is: the test's own temporary folder, or a file system
// that ignores case, mounted for the test.
struct Onde {
    const char* nome;
    std::optional<teste::SistemaSemCaixa> sistema;
    // When set, even a decisive entry need not settle the answer, so the test also accepts
    // Desconhecida.
    bool numeraPorGrafia = false;
};

void PrintTo(const Onde& o, std::ostream* os) {
    *os << o.nome;
}

std::vector<Onde> Sitios() {
    std::vector<Onde> r = {{"Temporaria", std::nullopt}};
    for (const teste::TipoSemCaixa& t : teste::TiposSemCaixa())
        r.push_back({t.nome, t.sistema, t.numeraPorGrafia});
    return r;
}

// What is in the folder when it is asked.
struct Conteudo {
    const char* nome;
    std::vector<std::string> ficheiros;
    std::vector<std::string> pastas;
    std::vector<std::pair<std::string, std::string>> ligacoesFixas;  // (new name, file)
    bool decisivo;                                                   // an entry there settles it
    bool soComCaixa;  // can only be made where case is kept
};

const std::vector<Conteudo>& Conteudos() {
    static const std::vector<Conteudo> c = {
        {"Vazia", {}, {}, {}, false, false},
        {"UmFicheiro", {"Nota.txt"}, {}, {}, true, false},
        {"UmaPasta", {}, {"Fotos"}, {}, true, false},
        {"NomesSemLetras", {"2024", "_-_.1"}, {}, {}, false, false},
        // Neither spelling is the other's entry, nor tells by itself.
        {"DuasGrafias", {"leia", "LEIA"}, {}, {}, false, true},
        {"LigacaoFixaNoutraCaixa", {"x"}, {}, {{"X", "x"}}, false, true},
    };
    return c;
}
void PrintTo(const Conteudo& c, std::ostream* os) {
    *os << c.nome;
}

class CaixaDaPasta : public teste::PastaTemporaria,
                     public ::testing::WithParamInterface<std::tuple<Onde, Conteudo>> {
  protected:
    // The mount was set up from pasta_, so it has to go before the base class clears up the
    // temporary folder.
    void TearDown() override {
        montada_.reset();
        PastaTemporaria::TearDown();
    }
    std::unique_ptr<teste::PastaSemCaixa> montada_;
};

// The answer never contradicts the folder, and is the folder's own when an
// entry settles it; the folder is not written to.
TEST_P(CaixaDaPasta, DizOQueAPastaFazSemLheEscrever) {
    const auto& [onde, conteudo] = GetParam();
    fs::path pasta = pasta_ / "pasta";
    if (onde.sistema) {
        montada_ = std::make_unique<teste::PastaSemCaixa>(*onde.sistema, pasta_);
        if (!montada_->falta().empty()) GTEST_SKIP() << montada_->falta();
        pasta = montada_->pasta();
    } else {
        fs::create_directory(pasta);
    }
    // Asked before the folder is filled and watched, so nothing the helper does there can count as
    // a change made by CaixaDaPasta.
    const bool ignora = teste::PastaIgnoraCaixa(pasta);
    // Where case is ignored, "leia" and "LEIA" would be one file, and the hard link "X" would
    // clash with the existing "x".
    if (conteudo.soComCaixa && ignora) GTEST_SKIP() << "a pasta não distingue a caixa";
    for (const std::string& f : conteudo.ficheiros) teste::Escreve(pasta / f, "x");
    for (const std::string& d : conteudo.pastas) fs::create_directory(pasta / d);
    for (const auto& [novo, existente] : conteudo.ligacoesFixas)
        fs::create_hard_link(pasta / existente, pasta / novo);
    const std::vector<std::string> antes = teste::Listagem(pasta);

#ifdef __linux__
    // Opened after the folder is filled, so the test's own writes raise no events. Non-blocking,
    // because the expected result is an empty queue, on which a plain read would wait forever.
    const int vigia = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(vigia, 0);
    ASSERT_GE(::inotify_add_watch(vigia, pasta.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_CLOSE_WRITE),
              0);
#endif
    const Caixa r = plataforma::CaixaDaPasta(plataforma::TextoFs(pasta));
#ifdef __linux__
    char eventos[4096];
    const ssize_t n = ::read(vigia, eventos, sizeof eventos);
    // Saved before close, which may overwrite errno.
    const int erro = errno;
    ::close(vigia);
    EXPECT_TRUE(n < 0 && erro == EAGAIN) << "a pasta mudou enquanto era vista";
#endif
    EXPECT_EQ(teste::Listagem(pasta), antes);

    const Caixa verdade = ignora ? Caixa::Ignorada : Caixa::Distinta;
    // "Nota.txt" in a folder that keeps case must give exactly Distinta. An empty folder may also
    // give Desconhecida, but the opposite answer, Ignorada, still fails.
    if (conteudo.decisivo && !onde.numeraPorGrafia) {
        EXPECT_EQ(r, verdade);
    } else {
        EXPECT_TRUE(r == verdade || r == Caixa::Desconhecida) << static_cast<int>(r);
    }
}

// Rows are named place first, then contents, as in Temporaria_Vazia.
INSTANTIATE_TEST_SUITE_P(Pastas, CaixaDaPasta,
                         ::testing::Combine(::testing::ValuesIn(Sitios()),
                                            ::testing::ValuesIn(Conteudos())),
                         [](const ::testing::TestParamInfo<std::tuple<Onde, Conteudo>>& i) {
                             return std::string(std::get<0>(i.param).nome) + "_" +
                                    std::get<1>(i.param).nome;
                         });

}  // namespace
}  // namespace pacotim
