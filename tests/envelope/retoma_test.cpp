#include "envelope/retoma.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "envelope/modCompression.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/estradas_teste.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/fluxos_teste.h"

namespace pacotim::modCompression {
namespace {

using teste::Octetos;

// Text, random stretches and long-range repeats, so that inflation copies
// from far back.
Octetos Conteudo(std::size_t n) {
    const std::string palavras = "arquivo ficheiro pasta entrada gravar extrair registo ";
    Octetos o(n);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const std::size_t zona = i / 70000 % 3;
        o[i] = zona == 0   ? static_cast<std::uint8_t>(palavras[i * 7 % palavras.size()])
               : zona == 1 ? static_cast<std::uint8_t>(x)
                           : o[i - 20000];
    }
    return o;
}

using teste::EscreveFluxo;
using teste::Fluxo;
using Caso = teste::TipoDeFluxo;

class Retoma : public teste::PastaTemporaria, public ::testing::WithParamInterface<Caso> {
  protected:
    // The envelope of c written the way the row says.
    std::string Escreve(const Octetos& c) {
        const std::string p = Caminho("e.trf");
        EscreveFluxo(p, GetParam().fluxo, c);
        return p;
    }
};

TEST_P(Retoma, AnyStretchReadsAsTheWalkSawIt) {
    const Octetos c = Conteudo(kPeca * 2 + 3 * kBlocoParalelo + 12345);
    plataforma::FicheiroLeitura f(Escreve(c));
    IndiceRetoma indice;
    std::size_t visto = 0;
    ASSERT_EQ(PercorreFicheiro(
                  f, [&](std::int32_t, const std::uint8_t*, std::size_t n) { visto += n; },
                  [&] { visto = 0; }, indice),
              Z_OK);
    ASSERT_EQ(visto, c.size());
    EXPECT_EQ(indice.comprimento(), static_cast<std::int64_t>(c.size()));
    ASSERT_FALSE(indice.pontos().empty());

    // The first byte, on both sides of a segment edge and of a piece edge,
    // and the last bytes.
    const std::size_t lugares[] = {0,
                                   1,
                                   kBlocoParalelo - 7,
                                   kBlocoParalelo + 5,
                                   kPeca - 3,
                                   kPeca,
                                   kPeca + 100,
                                   2 * kPeca + kBlocoParalelo - 1,
                                   c.size() - 1000,
                                   c.size()};
    for (const std::size_t de : lugares) {
        SCOPED_TRACE(de);
        const std::size_t n = std::min<std::size_t>(c.size() - de, kPeca + 70000);
        LeitorConteudo l(f, indice, static_cast<std::int64_t>(de));
        Octetos lido(n);
        l.Le(lido.data(), n);
        EXPECT_TRUE(
            std::equal(lido.begin(), lido.end(), c.begin() + static_cast<std::ptrdiff_t>(de)));
        EXPECT_EQ(l.posicao(), static_cast<std::int64_t>(de + n));
    }

    // Reading and passing over in turn, as a save that keeps some records.
    LeitorConteudo l(f, indice);
    std::size_t pos = 0;
    for (std::size_t passo = 0; pos < c.size(); ++passo) {
        const std::size_t le = std::min<std::size_t>(c.size() - pos, 1000 + passo * 77777);
        Octetos lido(le);
        l.Le(lido.data(), le);
        ASSERT_TRUE(
            std::equal(lido.begin(), lido.end(), c.begin() + static_cast<std::ptrdiff_t>(pos)))
            << pos;
        pos += le;
        const std::size_t salta =
            std::min<std::size_t>(c.size() - pos, passo % 3 == 0 ? kPeca : 4096);
        l.Salta(static_cast<std::int64_t>(salta));
        pos += salta;
    }
}

TEST_P(Retoma, ReadingPastTheEndIsRefusedNamingTheFile) {
    const Octetos c = Conteudo(300000);
    const std::string p = Escreve(c);
    plataforma::FicheiroLeitura f(p);
    IndiceRetoma indice;
    ASSERT_EQ(PercorreFicheiro(
                  f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, {}, indice),
              Z_OK);
    LeitorConteudo l(f, indice, 299990);
    std::uint8_t b[20];
    try {
        l.Le(b, sizeof b);
        FAIL() << "read past the end";
    } catch (const Erro& e) {
        EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Fluxos, Retoma,
                         ::testing::ValuesIn(teste::TiposDeFluxo()),
                         [](const auto& i) { return std::string(i.param.nome); });


// The roads a walk may take, forced with the reader's seams.
enum class Estrada { Pecas, PecasNumFio, Isal, Zlib };

struct Linha {
    Fluxo fluxo;
    Estrada estrada;
    const char* nome;
};

// One of ISA-L's bytes is wrong, in the history of a point its road records
// before zlib's check gives that road up and reads the stream again.
constexpr std::size_t kErroIsal = 3 * 1024 * 1024 - 1000;
void EscreveErrado(std::size_t de, std::uint8_t* dados, std::size_t n) {
    if (de + n > kErroIsal && de <= kErroIsal) dados[kErroIsal - de] ^= 0x20;
}
constexpr FalhasIsal kFalhasIsal{nullptr, EscreveErrado};

// The walk's points with history every kIntervalo bytes, so that a content
// of a few MiB has many.
constexpr std::int64_t kIntervalo = 1024 * 1024;

class Estradas : public teste::PastaTemporaria, public ::testing::WithParamInterface<Linha> {
  protected:
    void SetUp() override {
        PastaTemporaria::SetUp();
        DefineIntervaloDeRetomaDeTeste(kIntervalo);
        if (GetParam().estrada == Estrada::PecasNumFio) DefineThreadsDeLeitura(1);
    }
    void TearDown() override {
        DefineIntervaloDeRetomaDeTeste(0);
        DefineThreadsDeLeitura(0);
        DefineFalhasIsalDeTeste(nullptr);
        PastaTemporaria::TearDown();
    }

    std::string Escreve(const Octetos& c) {
        const std::string p = Caminho("e.trf");
        EscreveFluxo(p, GetParam().fluxo, c);
        return p;
    }

    // Walks the envelope at p into indice, checking that it sees c; how
    // often the walk started over.
    int Percorre(plataforma::FicheiroLeitura& f, const Octetos& c, IndiceRetoma& indice) {
        if (GetParam().estrada == Estrada::Zlib) DefineFalhasIsalDeTeste(&kFalhasIsal);
        const teste::ContaEstradas estradas;
        Octetos visto;
        int recomecos = 0;
        const std::int32_t rc = PercorreFicheiro(
            f,
            [&](std::int32_t, const std::uint8_t* d, std::size_t n) {
                visto.insert(visto.end(), d, d + n);
            },
            [&] {
                visto.clear();
                ++recomecos;
            },
            indice);
        DefineFalhasIsalDeTeste(nullptr);
        EXPECT_EQ(rc, Z_OK);
        EXPECT_TRUE(visto == c);
        // The road the row names, and no other.
        const auto d = estradas.Desde();
        switch (GetParam().estrada) {
            case Estrada::Pecas:
            case Estrada::PecasNumFio:
                EXPECT_TRUE(estradas.SoPecas());
                break;
            case Estrada::Isal:
#ifdef PACOTIM_COM_ISAL
                EXPECT_EQ(d.isal, 1u);
                EXPECT_EQ(d.zlib, 0u);
#else
                EXPECT_EQ(d.zlib, 1u);
#endif
                break;
            case Estrada::Zlib:
                EXPECT_EQ(d.zlib, 1u);
                EXPECT_EQ(d.pecas + d.isal, 0u);
                break;
        }
        return recomecos;
    }
};

// Whatever road the walk took, its points lie where it says: in order, each
// history the content just before its point, spaced as the road spaces them.
TEST_P(Estradas, EachRoadRecordsPointsWhereInflatingResumes) {
    const Octetos c = Conteudo(kPeca * 2 + 3 * kBlocoParalelo + 12345);
    plataforma::FicheiroLeitura f(Escreve(c));
    IndiceRetoma indice;
    const int recomecos = Percorre(f, c, indice);
    ASSERT_EQ(indice.comprimento(), static_cast<std::int64_t>(c.size()));
    const auto& pontos = indice.pontos();
    ASSERT_FALSE(pontos.empty());
    EXPECT_EQ(pontos[0].conteudo, 0);
    EXPECT_EQ(pontos[0].bit, static_cast<std::int64_t>(kInicioDeflate) * 8);
    EXPECT_FALSE(pontos[0].historia);
    const bool pecas = GetParam().fluxo == Fluxo::Paralelo;
#ifdef PACOTIM_COM_ISAL
    const bool isal = GetParam().estrada == Estrada::Isal;
#else
    const bool isal = false;
#endif
#ifdef PACOTIM_COM_ISAL
    // ISA-L reads every stream without pieces first; on the zlib road it is
    // given up, and the walk starts over.
    EXPECT_EQ(recomecos, !pecas && GetParam().estrada == Estrada::Zlib ? 1 : 0);
#else
    EXPECT_EQ(recomecos, 0);
#endif
    bool foraDeByte = false;
    for (std::size_t i = 1; i < pontos.size(); ++i) {
        SCOPED_TRACE(i);
        const PontoRetoma& p = pontos[i];
        ASSERT_GT(p.conteudo, pontos[i - 1].conteudo);
        ASSERT_GT(p.bit, pontos[i - 1].bit);
        const std::int64_t passo = p.conteudo - pontos[i - 1].conteudo;
        if (pecas) {
            // Every piece start, on a byte edge, with no history.
            EXPECT_EQ(p.conteudo, static_cast<std::int64_t>(i * kPeca));
            EXPECT_EQ(p.bit % 8, 0);
            EXPECT_FALSE(p.historia);
            continue;
        }
        ASSERT_TRUE(p.historia);
        const auto h = static_cast<std::ptrdiff_t>(p.historia->size());
        ASSERT_EQ(h, static_cast<std::ptrdiff_t>(kDicionario));
        const auto fim = c.begin() + static_cast<std::ptrdiff_t>(p.conteudo);
        EXPECT_TRUE(std::equal(fim - h, fim, p.historia->begin()));
        // A segment edge is the first past the spacing; a block edge lies
        // within a block of it.
        EXPECT_GE(passo, kIntervalo);
        EXPECT_LE(passo, kIntervalo + (isal ? static_cast<std::int64_t>(kBlocoParalelo) : 600000));
        if (isal) {
            EXPECT_EQ(p.bit % 8, 0);
        }
        foraDeByte = foraDeByte || p.bit % 8 != 0;
    }
    if (pecas) {
        EXPECT_EQ(pontos.size(), (c.size() + kPeca - 1) / kPeca);
    } else {
        EXPECT_GE(pontos.size(), c.size() / (kIntervalo + 600000));
    }
    // A compress2 stream's blocks end anywhere in a byte: the reading then
    // primes inflate with the bits before the edge.
    if (GetParam().fluxo == Fluxo::Compress2 || GetParam().fluxo == Fluxo::Exacto) {
        EXPECT_TRUE(foraDeByte);
    }
}

// Stretches around the points, read alone and ahead on several threads,
// with and without an end, give the content.
TEST_P(Estradas, StretchesAroundThePointsReadAsTheWalkSawThem) {
    const Octetos c = Conteudo(kPeca * 2 + 3 * kBlocoParalelo + 12345);
    plataforma::FicheiroLeitura f(Escreve(c));
    IndiceRetoma indice;
    Percorre(f, c, indice);
    const auto& pontos = indice.pontos();
    ASSERT_GE(pontos.size(), 3u);
    const auto ponto = [&](std::size_t i) { return static_cast<std::size_t>(pontos[i].conteudo); };
    const std::size_t T = c.size();
    struct Trecho {
        std::size_t de, n;
    };
    const Trecho trechos[] = {
        {0, 1},                                             // the first byte
        {ponto(1) - 1, 1},                                  // just before a point
        {ponto(1), 1},                                      // on it
        {ponto(1) - 100, 200},                              // across it
        {ponto(pontos.size() / 2) + 1, 5000},               // just past one
        {ponto(pontos.size() - 1) - 1, 2},                  // across the last
        {T - 1, 1},                                         // the last byte
        {ponto(2), 0},                                      // nothing, on a point
        {T, 0},                                             // nothing, at the end
        {ponto(1) - 7, kPeca + 70000},                      // longer than a piece
        {0, T},                                             // everything
        {ponto(1) + 3, T - ponto(1) - 3},                   // from past a point to the end
    };
    for (const auto& t : trechos) {
        for (const unsigned threads : {1u, 4u}) {
            for (const bool comFim : {false, true}) {
                SCOPED_TRACE(std::to_string(t.de) + " +" + std::to_string(t.n) + ", " +
                             std::to_string(threads) + " threads" + (comFim ? ", end given" : ""));
                LeitorConteudo l(f, indice, static_cast<std::int64_t>(t.de),
                                 comFim ? static_cast<std::int64_t>(t.de + t.n) : -1, threads);
                Octetos lido(t.n);
                // In calls of at most 1 MiB, as a caller that pumps events.
                for (std::size_t feito = 0; feito < t.n; feito += 1 << 20)
                    l.Le(lido.data() + feito, std::min<std::size_t>(t.n - feito, 1 << 20));
                if (t.n == 0) l.Le(lido.data(), 0);
                EXPECT_TRUE(std::equal(lido.begin(), lido.end(),
                                       c.begin() + static_cast<std::ptrdiff_t>(t.de)));
                EXPECT_EQ(l.posicao(), static_cast<std::int64_t>(t.de + t.n));
                // Past the end given, the reading goes on.
                if (comFim && t.de + t.n + 10 <= T) {
                    std::uint8_t mais[10];
                    l.Le(mais, sizeof mais);
                    EXPECT_TRUE(std::equal(mais, mais + 10,
                                           c.begin() + static_cast<std::ptrdiff_t>(t.de + t.n)));
                }
            }
        }
    }
}

// A save that keeps most records reads and passes over in turn, the reader
// ahead of it on several threads: short and long passes, onto a point, into
// and over the pieces in flight, and past all of them.
TEST_P(Estradas, ReadingAheadFollowsPassesOver) {
    const Octetos c = Conteudo(kPeca * 2 + 3 * kBlocoParalelo + 12345);
    plataforma::FicheiroLeitura f(Escreve(c));
    IndiceRetoma indice;
    Percorre(f, c, indice);
    const std::int64_t T = static_cast<std::int64_t>(c.size());
    const std::int64_t segundo = indice.pontos().at(2).conteudo;
    for (const std::int64_t ate : {std::int64_t{-1}, T, T - 5000}) {
        SCOPED_TRACE(ate);
        LeitorConteudo l(f, indice, 0, ate, 4);
        std::int64_t pos = 0;
        const std::int64_t passos[][2] = {{70000, 10},         {100, 5000},
                                          {1, segundo - 70111}, {300000, kIntervalo * 2},
                                          {kPeca + 1, 1},      {1000, 3 * kIntervalo}};
        const std::int64_t limite = ate < 0 ? T : ate;
        for (const auto& [le, salta] : passos) {
            const std::int64_t n = std::min(le, limite - pos);
            Octetos lido(static_cast<std::size_t>(n));
            for (std::int64_t feito = 0; feito < n; feito += 1 << 20)
                l.Le(lido.data() + feito,
                     static_cast<std::size_t>(std::min<std::int64_t>(n - feito, 1 << 20)));
            ASSERT_TRUE(std::equal(lido.begin(), lido.end(), c.begin() + pos)) << pos;
            pos += n;
            const std::int64_t s = std::min(salta, limite - pos);
            l.Salta(s);
            pos += s;
            ASSERT_EQ(l.posicao(), pos);
        }
    }
}

// A file cut after the walk: the workers' fault reaches the reader, named.
TEST_P(Estradas, AFileCutAfterTheWalkIsRefusedNamingIt) {
    const Octetos c = Conteudo(kPeca * 2 + 3 * kBlocoParalelo + 12345);
    const std::string p = Escreve(c);
    const Octetos e = teste::Le(p);
    IndiceRetoma indice;
    {
        plataforma::FicheiroLeitura f(p);
        Percorre(f, c, indice);
    }
    teste::Escreve(p, Octetos(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2)));
    plataforma::FicheiroLeitura f(p);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        LeitorConteudo l(f, indice, 0, indice.comprimento(), threads);
        Octetos lido(1 << 20);
        try {
            for (std::size_t feito = 0; feito < c.size(); feito += lido.size())
                l.Le(lido.data(), std::min(lido.size(), c.size() - feito));
            FAIL() << "read a cut file";
        } catch (const Erro& erro) {
            EXPECT_NE(std::string(erro.what()).find(p), std::string::npos) << erro.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fluxos, Estradas,
    ::testing::Values(Linha{Fluxo::Paralelo, Estrada::Pecas, "PecasEmParalelo"},
                      Linha{Fluxo::Paralelo, Estrada::PecasNumFio, "PecasNumFio"},
                      Linha{Fluxo::ParaleloSemPecas, Estrada::Isal, "SemPecasIsal"},
                      Linha{Fluxo::ParaleloSemPecas, Estrada::Zlib, "SemPecasZlib"},
                      Linha{Fluxo::Exacto, Estrada::Zlib, "Exacto"},
                      Linha{Fluxo::Compress2, Estrada::Zlib, "Compress2"}),
    [](const auto& i) { return std::string(i.param.nome); });

// At the format's limit, the points with history that the spacing allows and
// a point at every piece start fit in 8 MiB.
TEST(IndiceRetoma, StaysWithinEightMiBAtTheLimit) {
    const std::int64_t cap = Capacidade(kMaxConteudo);
    const std::int64_t intervalo = IntervaloDeRetoma(cap);
    EXPECT_GE(intervalo, 8 * 1024 * 1024);
    EXPECT_EQ(IntervaloDeRetoma(200000000), 8 * 1024 * 1024);
    IndiceRetoma indice;
    indice.Acrescenta({0, 48, nullptr});
    for (std::int64_t c = intervalo; c <= cap; c += intervalo)
        indice.Acrescenta(
            {c, c * 8, std::make_shared<const std::vector<std::uint8_t>>(kDicionario, 'x')});
    EXPECT_LE(indice.Memoria(), 8u * 1024 * 1024);
    IndiceRetoma pecas;
    for (std::int64_t c = 0; c <= cap; c += static_cast<std::int64_t>(kPeca))
        pecas.Acrescenta({c, c * 8, nullptr});
    EXPECT_LE(pecas.Memoria(), 8u * 1024 * 1024);
}

// Stream bytes that look like a piece marker but are stored data send the
// walk from the piece road to zlib's, whose points alone the index keeps.
class Pasta : public teste::PastaTemporaria {};

TEST_F(Pasta, AMarkerInStoredDataLeavesZlibsPoints) {
    DefineIntervaloDeRetomaDeTeste(200000);
    Octetos c = Conteudo(3 * 1024 * 1024);
    std::copy(std::begin(kMarcaPeca), std::end(kMarcaPeca), c.begin() + 1000);
    // Level 0: the content lies in the stream as it is.
    uLongf n = compressBound(static_cast<uLong>(c.size()));
    Octetos e(4 + n);
    EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
    ASSERT_EQ(compress2(e.data() + 4, &n, c.data(), static_cast<uLong>(c.size()), 0), Z_OK);
    e.resize(4 + n);
    const std::string p = Caminho("e.trf");
    teste::Escreve(p, e);
    plataforma::FicheiroLeitura f(p);
    IndiceRetoma indice;
    EXPECT_EQ(PercorreFicheiro(
                  f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, {}, indice),
              Z_OK);
    DefineIntervaloDeRetomaDeTeste(0);
    ASSERT_GE(indice.pontos().size(), 10u);
    for (std::size_t i = 1; i < indice.pontos().size(); ++i) {
        ASSERT_GT(indice.pontos()[i].conteudo, indice.pontos()[i - 1].conteudo);
        ASSERT_TRUE(indice.pontos()[i].historia);
    }
    LeitorConteudo l(f, indice, 0, -1, 4);
    Octetos lido(c.size());
    for (std::size_t feito = 0; feito < c.size(); feito += 1 << 20)
        l.Le(lido.data() + feito, std::min<std::size_t>(c.size() - feito, 1 << 20));
    EXPECT_TRUE(lido == c);
}

}  // namespace
}  // namespace pacotim::modCompression
