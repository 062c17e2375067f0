// Entries read from the stored archive while it stays open: every kind of
// stream, every place a selection can lie, and the file changed or replaced
// after it was opened.
#include <zlib.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/extraccao_paralela.h"
#include "archive/plano_extraccao.h"
#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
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

// What a walk handed on of the records, in order.
struct Recolha : ReceptorRegistos {
    std::vector<std::size_t> ordinais;
    std::vector<teste::RegistoTeste> registos;
    int recomecos = 0;
    void Comeca(std::size_t k, const RegistoGuardado& r) override {
        ordinais.push_back(k);
        registos.push_back({r.nome, {}});
    }
    void Dados(const std::uint8_t* d, std::size_t n) override {
        ASSERT_FALSE(registos.empty());
        registos.back().dados.insert(registos.back().dados.end(), d, d + n);
    }
    void Recomeca() override {
        ++recomecos;
        ordinais.clear();
        registos.clear();
    }
};

TEST_P(Guardado, TheWalkHandsOnEachRecordWholeAndInOrder) {
    // Registos() spans the pieces; many small records share one.
    std::vector<teste::RegistoTeste> pequenos;
    for (int i = 0; i < 300; ++i)
        pequenos.push_back({teste::Numerado("p", i), Dados(static_cast<std::size_t>(i % 7), 3)});
    EscreveArquivo(pasta_ / "p.trf", teste::Contentor(pequenos));
    for (const auto& [arquivo, esperado] :
         {std::pair{"a.trf", registos_}, std::pair{"p.trf", pequenos}}) {
        SCOPED_TRACE(arquivo);
        ArquivoGuardado g(Caminho(arquivo));
        Recolha r;
        g.Percorre({}, &r);
        ASSERT_EQ(r.registos.size(), esperado.size());
        for (std::size_t i = 0; i < esperado.size(); ++i) {
            EXPECT_EQ(r.ordinais[i], i + 1);
            EXPECT_EQ(r.registos[i].nome, esperado[i].nome);
            EXPECT_EQ(r.registos[i].dados, esperado[i].dados) << esperado[i].nome;
        }
    }
}

// One result as a front end sees it, the folder's path taken out.
using Visto = std::tuple<std::size_t, bool, bool, std::string, std::optional<std::size_t>>;

std::string SemPasta(const std::string& texto, const std::string& pasta) {
    // Built anew rather than replaced in place, which GCC 12 at -O3 takes
    // for an overlapping copy.
    std::string r;
    for (std::size_t de = 0;;) {
        const std::size_t i = texto.find(pasta, de);
        r.append(texto, de, i == std::string::npos ? std::string::npos : i - de);
        if (i == std::string::npos) return r;
        r += 'P';
        de = i + pasta.size();
    }
}

// The entries written during the open and published after it end as the
// extraction from the stored archive ends: the same files, the same results
// in the same order, and nothing else left in the folder.
TEST_P(Guardado, FilesWrittenDuringTheOpenEndAsTheExtractionFromTheArchive) {
    std::vector<teste::RegistoTeste> registos = registos_;
    registos.push_back({"m3", Dados(77, 5)});   // a repeated name: the last one stays
    registos.push_back({"..", Dados(5, 1)});    // no file can have this name
    registos.push_back({"x/m5", Dados(9, 2)});  // lands on m5's file
    EscreveArquivo(pasta_ / "c.trf", teste::Contentor(registos));
    std::vector<std::string> todos;
    for (const auto& r : registos) todos.push_back(r.nome);
    const std::vector<std::vector<std::string>> pedidos = {
        {}, {"m3", "nada", "grande", "..", "vazio1"}};

    int caso = 0;
    for (const auto& nomes : pedidos) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(nomes.size()) + " names on " + std::to_string(threads));
            std::vector<Visto> vistos[2];
            std::vector<std::string> listagens[2];
            ResumoExtraccao resumos[2];
            fs::path pastas[2];
            for (int road = 0; road < 2; ++road) {
                pastas[road] = pasta_ / ("e" + std::to_string(++caso));
                fs::create_directory(pastas[road]);
                teste::Escreve(pastas[road] / "m7", "antes");
                fs::create_directory(pastas[road] / "vazio2");
                const std::string pasta = plataforma::TextoFs(pastas[road]);
                std::optional<PreparacaoExtraccao> preparacao;
                if (road == 1) preparacao.emplace(pasta, threads, nomes);
                TrfBuilder t;
                t.AbreTrf(Caminho("c.trf"), preparacao ? &*preparacao : nullptr);
                if (preparacao) {
                    ASSERT_TRUE(preparacao->TerminaEscritas());
                }
                const PlanoExtraccao p = PlaneiaExtraccao(t, nomes.empty() ? todos : nomes, pasta);
                resumos[road] = ExtraiPlano(
                    t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir,
                    threads,
                    [&](std::size_t a, const ResultadoExtraccao& r) {
                        vistos[road].emplace_back(a, r.escrito, r.existia, SemPasta(r.erro, pasta),
                                                  r.substituiu);
                    },
                    preparacao ? &*preparacao : nullptr);
                preparacao.reset();
                listagens[road] = Listagem(pastas[road]);
            }
            EXPECT_EQ(vistos[1], vistos[0]);
            EXPECT_EQ(listagens[1], listagens[0]);
            EXPECT_EQ(resumos[1].ficheiros, resumos[0].ficheiros);
            EXPECT_EQ(resumos[1].falhas.size(), resumos[0].falhas.size());
            EXPECT_EQ(resumos[1].porGravar, resumos[0].porGravar);
            for (const std::string& n : listagens[0]) {
                if (fs::is_regular_file(pastas[0] / n)) {
                    EXPECT_EQ(Le(pastas[1] / n), Le(pastas[0] / n)) << n;
                }
            }
        }
    }
}

// A walk that fails, however late, and a file that cannot be written leave
// the folder as it was.
TEST_P(Guardado, NothingWrittenDuringAFailedOpenStays) {
    fs::create_directory(pasta_ / "s");
    teste::Escreve(pasta_ / "s" / "m3", "antes");
    Octetos danificado = Le(pasta_ / "a.trf");
    danificado.back() ^= 1;  // the stream's last check
    teste::Escreve(pasta_ / "d.trf", danificado);
    {
        PreparacaoExtraccao preparacao(Caminho("s"), 4);
        TrfBuilder t;
        EXPECT_THROW(t.AbreTrf(Caminho("d.trf"), &preparacao), ArquivoInvalido);
    }
    EXPECT_EQ(Listagem(pasta_ / "s"), std::vector<std::string>{"m3"});
    EXPECT_EQ(Le(pasta_ / "s" / "m3"), teste::DeTexto("antes"));
    {
        PreparacaoExtraccao preparacao(Caminho("s"), 4);
        TrfBuilder t;
        {
            teste::LimiteEscrita limite(1000);
            t.AbreTrf(Caminho("a.trf"), &preparacao);
            EXPECT_FALSE(preparacao.TerminaEscritas());
        }
    }
    EXPECT_EQ(Listagem(pasta_ / "s"), std::vector<std::string>{"m3"});
}

// The front end stops a walk at its k-th pump: the walk leaves at once,
// with its workers joined and nothing kept, and the same archive opens
// whole afterwards; an interrupted open leaves the builder as it was.
TEST_P(Guardado, AnInterruptedWalkStopsThereAndTheNextOpenReadsItWhole) {
    for (const int k : {1, 2, 3, 8}) {
        SCOPED_TRACE("pump " + std::to_string(k));
        ArquivoGuardado g(Caminho("a.trf"));
        int bombas = 0;
        std::size_t vistos = 0;
        {
            const plataforma::BombaActiva bomba([&] {
                if (++bombas == k) throw plataforma::Interrupcao();
            });
            Ritmo sempre(std::chrono::milliseconds(0));
            EXPECT_THROW(g.Percorre([&](const RegistoGuardado&) { ++vistos; }, nullptr, &sempre),
                         plataforma::Interrupcao);
        }
        // Interrupted only if the walk got that far; then nothing after.
        if (bombas < k) continue;
        EXPECT_EQ(bombas, k);
        EXPECT_FALSE(g.Percorrido());
        EXPECT_TRUE(g.registos().empty());
        if (k == 1) {
            EXPECT_EQ(vistos, 0u);
        }
    }

    TrfBuilder t;
    {
        const plataforma::BombaActiva bomba([] { throw plataforma::Interrupcao(); });
        EXPECT_THROW(t.AbreTrf(Caminho("a.trf")), plataforma::Interrupcao);
    }
    EXPECT_FALSE(t.TemContentor());
    EXPECT_TRUE(t.ficheiros().empty());
    EXPECT_EQ(t.nomeTrf(), "");
    t.AbreTrf(Caminho("a.trf"));
    ASSERT_EQ(t.ficheiros().size(), registos_.size());
    EXPECT_EQ(t.nomeTrf(), Caminho("a.trf"));
    const fs::path s = Extrai(t, {"m14", "grande", "fim"}, 4);
    for (const char* n : {"m14", "grande", "fim"}) EXPECT_EQ(Le(s / n), DadosDe(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Fluxos, Guardado, ::testing::ValuesIn(teste::TiposDeFluxo()),
                         [](const auto& i) { return std::string(i.param.nome); });

class GuardadoMemoria : public teste::PastaTemporaria {};

constexpr std::size_t kEntradas = 96, kTamanho = 1024 * 1024;

// An archive of kEntradas entries of kTamanho bytes at p, made piece by piece.
void EscreveArquivoGrande(const std::string& p) {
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
    modCompression::EscritorEnvelope e(p, total, 9, {});
    e.Escreve(c.data(), c.size());
    e.Conclui();
}

// Opening holds the catalogue, never the content: an archive of 96 MB opens,
// extracts its last entry and saves after a removal in much less than that.
TEST_F(GuardadoMemoria, OpeningExtractingAndSavingHoldNoContent) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no child process to measure, or a sanitizer's own memory";
#endif
    EscreveArquivoGrande(Caminho("a.trf"));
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

// Every entry written during the open, then published: the files stream
// through the writers, never held whole.
TEST_F(GuardadoMemoria, ExtractingDuringTheOpenHoldsNoContent) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no child process to measure, or a sanitizer's own memory";
#endif
    EscreveArquivoGrande(Caminho("a.trf"));
    fs::create_directory(pasta_ / "s");
    const std::uint64_t base = teste::PicoMemoriaFilho([] {});
    const std::uint64_t pico = teste::PicoMemoriaFilho([&] {
        PreparacaoExtraccao preparacao(Caminho("s"), 4);
        TrfBuilder t;
        t.AbreTrf(Caminho("a.trf"), &preparacao);
        if (!preparacao.TerminaEscritas()) std::abort();
        std::vector<std::string> nomes;
        for (const auto& e : t.ficheiros()) nomes.push_back(e.nome);
        const PlanoExtraccao p = PlaneiaExtraccao(t, nomes, Caminho("s"));
        ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir, 4, {},
                    &preparacao);
    });
    if (pico == 0) GTEST_SKIP() << "no measurement here";
    EXPECT_LT(pico - base, 64u * 1024 * 1024) << pico << " " << base;
    EXPECT_EQ(Listagem(pasta_ / "s").size(), kEntradas);
    EXPECT_EQ(Le(pasta_ / "s" / teste::Numerado("e", kEntradas - 1)),
              Dados(kTamanho, kEntradas - 1));
}

// Hands every call on to r, counting the walk's restarts.
struct Contagem : ReceptorRegistos {
    explicit Contagem(ReceptorRegistos& r) : r_(r) {}
    void Comeca(std::size_t k, const RegistoGuardado& r) override { r_.Comeca(k, r); }
    void Dados(const std::uint8_t* d, std::size_t n) override { r_.Dados(d, n); }
    void Recomeca() override {
        ++recomecos;
        r_.Recomeca();
    }
    int recomecos = 0;

  private:
    ReceptorRegistos& r_;
};

// Where ISA-L inflates first, a content byte changed in its output: zlib
// judges the stream again from the first byte.
std::atomic<std::int64_t> byteMudado{-1};
std::atomic<bool> isalMudou{false};
void MudaUmByte(std::size_t de, std::uint8_t* dados, std::size_t n) {
    const std::int64_t i = byteMudado.load();
    if (i >= 0 && static_cast<std::size_t>(i) >= de && static_cast<std::size_t>(i) < de + n) {
        dados[static_cast<std::size_t>(i) - de] ^= 0x20;
        isalMudou = true;
    }
}

class EsperaAbertura : public teste::PastaTemporaria {};

TEST_F(EsperaAbertura, AWalkThatStartsOverWritesEveryFileAgain) {
    const std::vector<teste::RegistoTeste> registos = Registos();
    const Octetos c = teste::Contentor(registos);
    teste::Escreve(pasta_ / "a.trf", teste::Envelope(c));
    // Where the record of that name begins in the content.
    const auto inicio = [&](const std::string& nome) {
        std::int64_t o = 7;
        for (const auto& r : registos) {
            if (r.nome == nome) break;
            o += static_cast<std::int64_t>(1 + r.nome.size() + 4 + r.dados.size());
        }
        return o;
    };
    // A byte of "m5"'s data, and the first of "m9"'s name, which then is "M9".
    for (const std::int64_t muda : {inicio("m5") + 1 + 2 + 4 + 100, inicio("m9") + 1}) {
        SCOPED_TRACE(muda);
        const fs::path s = pasta_ / ("s" + std::to_string(muda));
        fs::create_directory(s);
        static constexpr modCompression::FalhasIsal kFalhas{nullptr, MudaUmByte};
        byteMudado = muda;
        isalMudou = false;
        modCompression::DefineFalhasIsalDeTeste(&kFalhas);
        PreparacaoExtraccao preparacao(plataforma::TextoFs(s), 4, {"m5", "m9", "M9"});
        Contagem contagem(preparacao);
        TrfBuilder t;
        t.AbreTrf(Caminho("a.trf"), &contagem);
        modCompression::DefineFalhasIsalDeTeste(nullptr);
        if (!isalMudou) GTEST_SKIP() << "read with zlib alone";
        EXPECT_GE(contagem.recomecos, 1);
        ASSERT_TRUE(preparacao.TerminaEscritas());
        const PlanoExtraccao p = PlaneiaExtraccao(t, {"m5", "m9", "M9"}, plataforma::TextoFs(s));
        const ResumoExtraccao r = ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir),
                                              Substituicao::Substituir, 4, {}, &preparacao);
        EXPECT_EQ(r.ficheiros, 2u);
        EXPECT_EQ(r.porGravar, std::vector<std::string>{"M9"});
        EXPECT_EQ(Le(s / "m5"), Dados(300000, 5));
        EXPECT_EQ(Le(s / "m9"), Dados(300000, 9));
        EXPECT_EQ(Listagem(s), (std::vector<std::string>{"m5", "m9"}));
    }
}

// The regular files under pasta, in its subfolders too: files that wait
// may be in a hidden folder of their own.
std::size_t FicheirosDebaixo(const fs::path& pasta) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

// Only the last record of a name is published, so only it waits: the disk
// holds one copy of it, however often the name comes.
TEST_F(EsperaAbertura, ARepeatedNameWaitsOnce) {
    constexpr std::size_t kGrande = 3 * 1024 * 1024 / 2;
    const std::vector<teste::RegistoTeste> registos = {{"A", Dados(kGrande, 1)},
                                                       {"B", Dados(kGrande, 2)},
                                                       {"A", Dados(kGrande, 3)},
                                                       {"A", Dados(kGrande, 4)}};
    teste::Escreve(pasta_ / "a.trf", teste::Envelope(teste::Contentor(registos)));
    fs::create_directory(pasta_ / "s");
    PreparacaoExtraccao preparacao(Caminho("s"), 4);
    TrfBuilder t;
    t.AbreTrf(Caminho("a.trf"), &preparacao);
    ASSERT_TRUE(preparacao.TerminaEscritas());
    EXPECT_EQ(FicheirosDebaixo(pasta_ / "s"), 2u);
    const PlanoExtraccao p = PlaneiaExtraccao(t, {"A", "B"}, Caminho("s"));
    const ResumoExtraccao r = ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir),
                                          Substituicao::Substituir, 4, {}, &preparacao);
    EXPECT_EQ(r.ficheiros, 2u);
    EXPECT_TRUE(r.falhas.empty());
    EXPECT_EQ(Le(pasta_ / "s" / "A"), Dados(kGrande, 4));
    EXPECT_EQ(Le(pasta_ / "s" / "B"), Dados(kGrande, 2));
    EXPECT_EQ(Listagem(pasta_ / "s"), (std::vector<std::string>{"A", "B"}));
}

// The clean-up a signal runs removes every file that waits, also the one a
// writer is still writing (on Windows, one it holds open), and leaves the
// folder as it was.
TEST_F(EsperaAbertura, AbandonaRemovesEvenTheFileBeingWritten) {
    fs::create_directory(pasta_ / "s");
    teste::Escreve(pasta_ / "s" / "antes", "antes");
    PreparacaoExtraccao preparacao(Caminho("s"), 4);
    const Octetos d = Dados(3 * 1024 * 1024, 5);
    preparacao.Comeca(1, RegistoGuardado{"g", static_cast<std::int32_t>(d.size()), 0});
    preparacao.Dados(d.data(), d.size() / 3);
    // Once the writer has the file open and part written.
    for (int i = 0; i < 5000 && FicheirosDebaixo(pasta_ / "s") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(FicheirosDebaixo(pasta_ / "s"), 2u);
    preparacao.Abandona();
    EXPECT_EQ(Listagem(pasta_ / "s"), std::vector<std::string>{"antes"});
    EXPECT_EQ(FicheirosDebaixo(pasta_ / "s"), 1u);
}

#ifndef _WIN32
// Each file that waits holds no descriptor: far more entries than the
// process may have open are written during the open and published.
TEST_F(EsperaAbertura, MoreEntriesThanDescriptors) {
    std::vector<teste::RegistoTeste> registos;
    for (int i = 0; i < 2000; ++i)
        registos.push_back({teste::Numerado("f", i), Dados(3, static_cast<std::uint32_t>(i))});
    teste::Escreve(pasta_ / "a.trf", teste::Envelope(teste::Contentor(registos)));
    fs::create_directory(pasta_ / "s");
    rlimit antes{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
    rlimit pouco = antes;
    pouco.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &pouco), 0);
    bool concluida = false;
    ResumoExtraccao r;
    {
        PreparacaoExtraccao preparacao(Caminho("s"), 4);
        TrfBuilder t;
        t.AbreTrf(Caminho("a.trf"), &preparacao);
        concluida = preparacao.TerminaEscritas();
        std::vector<std::string> nomes;
        for (const auto& e : t.ficheiros()) nomes.push_back(e.nome);
        const PlanoExtraccao p = PlaneiaExtraccao(t, nomes, Caminho("s"));
        r = ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir, 4,
                        {}, &preparacao);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &antes), 0);
    EXPECT_TRUE(concluida);
    EXPECT_EQ(r.ficheiros, registos.size());
    EXPECT_TRUE(r.falhas.empty());
    EXPECT_EQ(Listagem(pasta_ / "s").size(), registos.size());
    EXPECT_EQ(Le(pasta_ / "s" / "f1999"), Dados(3, 1999));
}
#endif

}  // namespace
}  // namespace pacotim
