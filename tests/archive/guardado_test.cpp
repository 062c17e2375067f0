// Entries read from the stored archive while it stays open: every kind of
// stream, every place a selection can lie, and the file changed or replaced
// after it was opened.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/plano_extraccao.h"
#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/fluxos_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using modCompression::kBlocoParalelo;
using modCompression::kPeca;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

// Bytes that compress somewhat and differ from record to record.
Octetos Dados(std::size_t n, std::uint32_t semente) {
    Octetos o(n);
    std::uint32_t x = semente * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        o[i] =
            (i / 4096) % 2 ? static_cast<std::uint8_t>(x) : static_cast<std::uint8_t>('a' + i % 23);
    }
    return o;
}

// Records laid out so that selections fall before, across and after the
// writer's segment and piece edges: an empty one first, a run of 300 KB
// records over the first piece edge, one longer than a piece, another
// empty one, and a small last one.
std::vector<teste::RegistoTeste> Registos() {
    std::vector<teste::RegistoTeste> r;
    r.push_back({"vazio1", {}});
    for (int i = 0; i < 16; ++i)
        r.push_back({teste::Numerado("m", i), Dados(300000, static_cast<std::uint32_t>(i))});
    r.push_back({"grande", Dados(kPeca + 3 * kBlocoParalelo + 17, 99)});
    r.push_back({"vazio2", {}});
    r.push_back({"fim", Dados(1234, 7)});
    return r;
}

class Guardado : public teste::PastaTemporaria,
                 public ::testing::WithParamInterface<teste::TipoDeFluxo> {
  protected:
    void SetUp() override {
        PastaTemporaria::SetUp();
        registos_ = Registos();
        EscreveArquivo(pasta_ / "a.trf", teste::Contentor(registos_));
    }
    void EscreveArquivo(const fs::path& p, const Octetos& c) {
        teste::EscreveFluxo(p.string(), GetParam().fluxo, c);
    }
    const Octetos& DadosDe(const std::string& nome) const {
        for (const auto& r : registos_)
            if (r.nome == nome) return r.dados;
        throw std::runtime_error(nome);
    }
    // The names into a fresh folder through a plan; the folder.
    fs::path Extrai(TrfBuilder& t, const std::vector<std::string>& nomes, unsigned threads) {
        const fs::path s = pasta_ / ("s" + std::to_string(++pastas_));
        fs::create_directory(s);
        const PlanoExtraccao p = PlaneiaExtraccao(t, nomes, s.string());
        const ResumoExtraccao r = ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir),
                                              Substituicao::Substituir, threads);
        EXPECT_TRUE(r.falhas.empty());
        EXPECT_EQ(r.ficheiros, nomes.size());
        return s;
    }
    std::vector<teste::RegistoTeste> registos_;
    int pastas_ = 0;
};

TEST_P(Guardado, EachSelectionReadsItsRecordsAndTheSaveKeepsTheRest) {
    const std::vector<std::vector<std::string>> selecoes = {
        {"vazio1"},                      // the first record
        {"m12", "m13", "m14", "m15"},    // across the first piece edge
        {"m0", "m1"},                    // a segment edge
        {"grande"},                      // longer than a piece
        {"vazio1", "vazio2"},            // empty records
        {"fim"},                         // the last record
        {"fim", "m3", "vazio2", "m14"},  // out of the archive's order
    };
    TrfBuilder t;
    t.AbreTrf(Caminho("a.trf"));
    for (const auto& nomes : selecoes) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(nomes.front() + " on " + std::to_string(threads));
            const fs::path s = Extrai(t, nomes, threads);
            for (const std::string& n : nomes) EXPECT_EQ(Le(s / n), DadosDe(n)) << n;
            EXPECT_EQ(Listagem(s).size(), nomes.size());
        }
    }
    // The sequential road, in and out of order.
    for (const char* n : {"m13", "m2", "grande", "fim", "vazio1"}) {
        t.ExtrairFicheiro(n, Caminho(std::string("um_") + n));
        EXPECT_EQ(Le(pasta_ / (std::string("um_") + n)), DadosDe(n)) << n;
    }

    // Removing records around each edge, then saving: the kept bytes come
    // from the stored file and the result is what a fresh save holds.
    t.RemoveFicheiros({"vazio1", "m13", "grande"});
    t.GravaTrfEm(Caminho("b.trf"));
    std::vector<teste::RegistoTeste> esperado;
    for (const auto& r : registos_)
        if (r.nome != "vazio1" && r.nome != "m13" && r.nome != "grande") esperado.push_back(r);
    const Octetos b = Le(pasta_ / "b.trf");
    const Octetos c = teste::Contentor(esperado);
    Octetos d(c.size() + 100);
    uLongf n = static_cast<uLongf>(d.size());
    ASSERT_EQ(uncompress(d.data(), &n, b.data() + 4, static_cast<uLong>(b.size() - 4)), Z_OK);
    d.resize(n);
    EXPECT_EQ(d, c);
    // And it reads back as any archive does.
    const fs::path s = Extrai(t, {"m12", "m14", "fim"}, 4);
    EXPECT_EQ(Le(s / "m14"), DadosDe("m14"));
}

TEST_P(Guardado, AReplacedArchiveStillGivesTheBytesOpened) {
    TrfBuilder t;
    t.AbreTrf(Caminho("a.trf"));
    // Another program replaces it by a rename, as a save does.
    EscreveArquivo(pasta_ / "outro", teste::Contentor({{"m14", Dados(10, 1)}}));
    if (!teste::SubstituiPorRenomeacao(pasta_ / "outro", pasta_ / "a.trf"))
        GTEST_SKIP() << "the system keeps an open archive from being replaced";
    const fs::path s = Extrai(t, {"m14", "fim"}, 4);
    EXPECT_EQ(Le(s / "m14"), DadosDe("m14"));
    t.ExtrairFicheiro("grande", Caminho("g"));
    EXPECT_EQ(Le(pasta_ / "g"), DadosDe("grande"));
    t.GravaTrfEm(Caminho("c.trf"));
    TrfBuilder c;
    c.AbreTrf(Caminho("c.trf"));
    EXPECT_EQ(c.ficheiros().size(), registos_.size());
}

TEST_P(Guardado, AnArchiveChangedInPlaceIsRefusedAndNothingIsWritten) {
    const std::string mensagem =
        "foi alterado no disco por outro programa depois de ter sido aberto";
    TrfBuilder t;
    t.AbreTrf(Caminho("a.trf"));
    // Rewritten in place: the same file, other bytes.
    EscreveArquivo(pasta_ / "outro", teste::Contentor(Registos()));
    fs::create_directory(pasta_ / "s");
    if (!teste::EscreveNoLugar(pasta_ / "a.trf", Le(pasta_ / "outro"))) {
        // Refused by the system: what is read is still what was opened.
        const fs::path s = Extrai(t, {"m14"}, 4);
        EXPECT_EQ(Le(s / "m14"), DadosDe("m14"));
        return;
    }
    const PlanoExtraccao p = PlaneiaExtraccao(t, {"m14", "fim"}, Caminho("s"));
    for (const unsigned threads : {1u, 4u}) {
        try {
            ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir,
                        threads);
            ADD_FAILURE() << "extracted from a changed archive";
        } catch (const ErroArquivoAlterado& e) {
            EXPECT_NE(std::string(e.what()).find(mensagem), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(Caminho("a.trf")), std::string::npos);
        }
    }
    EXPECT_THROW(t.ExtrairFicheiro("fim", Caminho("s/um")), ErroArquivoAlterado);
    EXPECT_TRUE(Listagem(pasta_ / "s").empty());
    EXPECT_THROW(t.GravaTrfEm(Caminho("d.trf")), ErroArquivoAlterado);
    EXPECT_FALSE(fs::exists(pasta_ / "d.trf"));
}

INSTANTIATE_TEST_SUITE_P(Fluxos, Guardado, ::testing::ValuesIn(teste::TiposDeFluxo()),
                         [](const auto& i) { return std::string(i.param.nome); });

class GuardadoMemoria : public teste::PastaTemporaria {};

// Opening holds the catalogue, never the content: an archive of 96 MB opens,
// extracts its last entry and saves after a removal in much less than that.
TEST_F(GuardadoMemoria, OpeningExtractingAndSavingHoldNoContent) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no child process to measure, or a sanitizer's own memory";
#endif
    constexpr std::size_t kEntradas = 96, kTamanho = 1024 * 1024;
    {
        Octetos c = {'T', 'R', 'F', 0, 0, 0, 0};
        for (std::size_t i = 0; i < kEntradas; ++i) {
            const std::string nome = teste::Numerado("e", static_cast<int>(i));
            c.push_back(static_cast<std::uint8_t>(nome.size()));
            c.insert(c.end(), nome.begin(), nome.end());
            const auto d = static_cast<std::int32_t>(kTamanho);
            for (int k = 0; k < 4; ++k) c.push_back(static_cast<std::uint8_t>(d >> (8 * k)));
            const Octetos dados = Dados(kTamanho, static_cast<std::uint32_t>(i));
            c.insert(c.end(), dados.begin(), dados.end());
        }
        const auto total = static_cast<std::int32_t>(c.size());
        for (int k = 0; k < 4; ++k)
            c[3 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(total >> (8 * k));
        modCompression::EscritorEnvelope e(Caminho("a.trf"), total, 9, {});
        e.Escreve(c.data(), c.size());
        e.Conclui();
    }
    fs::create_directory(pasta_ / "s");
    const std::uint64_t base = teste::PicoMemoriaFilho([] {});
    const std::uint64_t pico = teste::PicoMemoriaFilho([&] {
        TrfBuilder t;
        t.AbreTrf(Caminho("a.trf"));
        const std::string ultima = teste::Numerado("e", kEntradas - 1);
        const PlanoExtraccao p = PlaneiaExtraccao(t, {ultima}, Caminho("s"));
        ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir, 4);
        t.RemoveFicheiro(teste::Numerado("e", 40));
        t.GravaTrfEm(Caminho("b.trf"));
    });
    if (pico == 0) GTEST_SKIP() << "no measurement here";
    EXPECT_LT(pico - base, 64u * 1024 * 1024) << pico << " " << base;
    EXPECT_EQ(Le(pasta_ / "s" / teste::Numerado("e", kEntradas - 1)),
              Dados(kTamanho, kEntradas - 1));
    EXPECT_TRUE(fs::exists(pasta_ / "b.trf"));
}

}  // namespace
}  // namespace pacotim
