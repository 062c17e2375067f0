#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "envelope/modCompression.h"
#include "envelope/retoma.h"
#include "platform/bytes.h"
#include "platform/ficheiros.h"
#include "tests/comum/estradas_teste.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/fluxos_teste.h"

namespace pacotim::modCompression {
namespace {

using teste::Octetos;

// Words, random stretches and repeats from 20000 bytes back, changing every
// 30000 bytes, so that every block copies from the one before it.
Octetos Misto(std::size_t n) {
    const std::string palavras = "segmento bloco peça fluxo janela dicionário ";
    Octetos o(n);
    std::uint32_t x = 88172645u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const std::size_t zona = i / 30000 % 3;
        o[i] = zona == 0   ? static_cast<std::uint8_t>(palavras[i * 5 % palavras.size()])
               : zona == 1 ? static_cast<std::uint8_t>(x)
                           : o[i - 20000];
    }
    return o;
}

// ISA-L gives one wrong byte early on, so that zlib's check sends the walk
// to zlib alone.
constexpr std::size_t kErroIsal = 70000;
void EscreveErrado(std::size_t de, std::uint8_t* dados, std::size_t n) {
    if (de + n > kErroIsal && de <= kErroIsal) dados[kErroIsal - de] ^= 0x20;
}
constexpr FalhasIsal kFalhasIsal{nullptr, EscreveErrado};

constexpr std::size_t K = 1024;

struct Caso {
    const char* nome;
    std::size_t tamanho;
    bool escritor = true;  // false: a foreign stream, from compress2
    Forma forma = Forma::Paralela;
    std::size_t bloco = 0, peca = 0;  // peca 0: one history throughout
    int level = 9;
    // The content holds a piece marker in its second piece, which the
    // stored blocks of level 0 keep as it is: the pieces road gives up.
    bool marcaFalsa = false;
    bool semIsal = false;         // ISA-L's output is wrong: zlib reads the stream alone
    bool talvezRecomece = false;  // ISA-L may give up of itself
    bool pecasLidas = false;      // the walk reads the pieces on their own
};

class FluxoAlheio : public teste::PastaTemporaria {
  protected:
    void TearDown() override {
        DefineFalhasIsalDeTeste(nullptr);
        PastaTemporaria::TearDown();
    }
};

void PrintTo(const Caso& c, std::ostream* o) {
    *o << c.nome;
}

class Segmentos : public teste::PastaTemporaria, public ::testing::WithParamInterface<Caso> {
  protected:
    void TearDown() override {
        DefineFalhasIsalDeTeste(nullptr);
        PastaTemporaria::TearDown();
    }
};

// Inflates the segment's stream bytes raw, with the 32 KiB of content before
// it as dictionary unless it needs none: exactly its content, ending where
// its bytes end, on a block edge unless it is the last.
void InflaSegmento(const Octetos& e, const Octetos& c, const SegmentoFluxo& s) {
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    const auto de = static_cast<std::size_t>(s.conteudo);
    if (!s.semHistoria) {
        const std::size_t h = std::min(de, kDicionario);
        ASSERT_EQ(inflateSetDictionary(&z, c.data() + de - h, static_cast<uInt>(h)), Z_OK);
    }
    Octetos saida(static_cast<std::size_t>(s.comprimento) + 1);
    Octetos entrada(e.begin() + s.fluxo, e.begin() + s.fluxo + s.bytes);
    z.next_in = entrada.data();
    z.avail_in = static_cast<uInt>(entrada.size());
    z.next_out = saida.data();
    z.avail_out = static_cast<uInt>(saida.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const int tipo = z.data_type;
    const std::size_t feitos = saida.size() - z.avail_out;
    const uInt sobra = z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(rc, s.final ? Z_STREAM_END : Z_OK);
    EXPECT_EQ(sobra, 0u);
    ASSERT_EQ(feitos, static_cast<std::size_t>(s.comprimento));
    EXPECT_TRUE(std::equal(saida.begin(), saida.begin() + s.comprimento, c.begin() + s.conteudo));
    if (!s.final) {
        EXPECT_EQ(tipo & 0xff, 128);
    }
    EXPECT_EQ(s.adler, adler32(1, c.data() + de, static_cast<uInt>(s.comprimento)));
    EXPECT_EQ(s.crc, crc32(0, entrada.data(), static_cast<uInt>(entrada.size())));
}

// Every road lists the stream's segments as they lie in it: contiguous in
// content and covering it, one per block of the writer's streams, each
// inflating alone from its bytes and the 32 KiB before it, the pieces' own
// needing nothing before them; the piece marker's second empty block and a
// stored block's own edge are in none.
TEST_P(Segmentos, TheWalkListsEverySegmentOfTheStream) {
    const Caso& k = GetParam();
    if (k.forma == Forma::Maxima && !MaximaDisponivel()) GTEST_SKIP() << "sem zopfli";
    Octetos c = Misto(k.tamanho);
    if (k.marcaFalsa)
        std::copy(std::begin(kMarcaPeca), std::end(kMarcaPeca),
                  c.begin() + static_cast<std::ptrdiff_t>(k.peca + 1000));
    const std::string p = Caminho("e.trf");
    if (k.escritor) {
        Compressao z;
        z.threads = 3;
        z.forma = k.forma;
        z.bloco = k.bloco;
        z.peca = k.peca == 0 ? std::size_t{1} << 40 : k.peca;
        EscritorEnvelope w(p, static_cast<std::int32_t>(c.size()),
                           static_cast<std::int16_t>(k.level), z);
        w.Escreve(c.data(), c.size());
        w.Conclui();
    } else {
        teste::Escreve(p, teste::Envelope(c));
    }
    const Octetos e = teste::Le(p);

    if (k.semIsal) DefineFalhasIsalDeTeste(&kFalhasIsal);
    const teste::ContaEstradas estradas;
    plataforma::FicheiroLeitura f(p);
    IndiceRetoma indice;
    // A table left from an earlier walk is replaced.
    indice.AcrescentaSegmento({1, 2, 3, 4, 5, true, true});
    int recomecos = 0;
    ASSERT_EQ(
        PercorreFicheiro(
            f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, [&] { ++recomecos; }, indice),
        Z_OK);
    DefineFalhasIsalDeTeste(nullptr);
#ifdef PACOTIM_COM_ISAL
    const bool isal = true;
#else
    const bool isal = false;
#endif
    // The road the row meant: a walk that gives up starts over once.
    if (!k.talvezRecomece) {
        EXPECT_EQ(recomecos, k.marcaFalsa || (k.semIsal && isal) ? 1 : 0);
    }
    if (k.pecasLidas) {
        EXPECT_TRUE(estradas.SoPecas());
    } else {
        EXPECT_EQ(estradas.Desde().pecas, 0u);
    }

    const auto& s = indice.segmentos();
    ASSERT_FALSE(s.empty());
    const bool blocos = k.escritor && k.forma != Forma::Exacta;
    if (blocos) {
        EXPECT_EQ(s.size(), (c.size() + k.bloco - 1) / k.bloco);
    } else {
        EXPECT_EQ(s.size(), 1u);
    }
    EXPECT_EQ(s.front().fluxo, static_cast<std::int64_t>(kInicioDeflate));
    EXPECT_EQ(s.back().fluxo + s.back().bytes, static_cast<std::int64_t>(e.size() - kSomaZlib));
    for (std::size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE("segmento " + std::to_string(i));
        const SegmentoFluxo& g = s[i];
        ASSERT_GT(g.comprimento, 0);
        ASSERT_GT(g.bytes, 0);
        EXPECT_EQ(g.final, i + 1 == s.size());
        bool comecaPeca = false;
        if (i == 0) {
            EXPECT_EQ(g.conteudo, 0);
        } else {
            const SegmentoFluxo& a = s[i - 1];
            ASSERT_EQ(g.conteudo, a.conteudo + a.comprimento);
            comecaPeca = k.peca > 0 && g.conteudo / static_cast<std::int64_t>(k.peca) >
                                           a.conteudo / static_cast<std::int64_t>(k.peca);
            // Only a piece marker's second empty block lies between two.
            const std::int64_t entre = g.fluxo - (a.fluxo + a.bytes);
            if (blocos && comecaPeca) {
                ASSERT_EQ(entre, static_cast<std::int64_t>(kBlocoVazio));
                EXPECT_EQ(std::memcmp(e.data() + g.fluxo - 9, kMarcaPeca, sizeof kMarcaPeca), 0);
            } else {
                ASSERT_EQ(entre, 0);
            }
        }
        if (blocos) {
            EXPECT_EQ(g.conteudo, static_cast<std::int64_t>(i * k.bloco));
        }
        EXPECT_EQ(g.semHistoria, i == 0 || (k.pecasLidas && comecaPeca));
        if (!g.final) {
            EXPECT_EQ(std::memcmp(e.data() + g.fluxo + g.bytes - 4, kMarcaSincronia, 4), 0);
        }
        InflaSegmento(e, c, g);
    }
    EXPECT_EQ(s.back().conteudo + s.back().comprimento, static_cast<std::int64_t>(c.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fluxos, Segmentos,
    ::testing::Values(
        Caso{.nome = "Pecas",
             .tamanho = 4 * 256 * K + 3 * 64 * K + 777,
             .bloco = 64 * K,
             .peca = 256 * K,
             .pecasLidas = true},
        // The pieces start at the first block edge past each multiple.
        Caso{.nome = "PecasForaDoBloco",
             .tamanho = 700001,
             .bloco = 50000,
             .peca = 128 * K,
             .level = 6,
             .pecasLidas = true},
        Caso{.nome = "Maxima",
             .tamanho = 5 * 16 * K + 123,
             .forma = Forma::Maxima,
             .bloco = 16 * K,
             .peca = 32 * K,
             .pecasLidas = true},
        Caso{.nome = "SemPecas", .tamanho = 11 * 64 * K + 5, .bloco = 64 * K},
        // ISA-L's cuts fall inside blocks: the sync flush it finds near one
        // may lie too far back, and zlib then reads the stream alone.
        Caso{.nome = "SemPecasBlocoMaior",
             .tamanho = 3 * 320 * K + 1,
             .bloco = 320 * K,
             .talvezRecomece = true},
        Caso{.nome = "Exacto", .tamanho = 300000, .forma = Forma::Exacta},
        Caso{.nome = "Compress2", .tamanho = 300000, .escritor = false},
        Caso{.nome = "SemPecasZlib", .tamanho = 11 * 64 * K + 5, .bloco = 64 * K, .semIsal = true},
        Caso{.nome = "MarcaFalsaParaZlib",
             .tamanho = 3 * 256 * K + 64 * K + 9,
             .bloco = 64 * K,
             .peca = 256 * K,
             .level = 0,
             .marcaFalsa = true},
        Caso{.nome = "Compress2Zlib", .tamanho = 300000, .escritor = false, .semIsal = true}),
    [](const auto& i) { return std::string(i.param.nome); });

// A foreign stream flushed its own way: two sync flushes, then a stray
// empty block, and an empty final block after the last flush. The stray block
// is in no segment, and the empty final block ends the last one. A full
// flush makes the stray block a piece marker, whose piece the walk reads on
// its own; an empty block put in by hand, with the history going on past it,
// sends the walk to zlib alone.
TEST_F(FluxoAlheio, FlushesOfAForeignStreamCutItsSegments) {
    constexpr std::size_t kParte = 40000;
    // Its last part copies from the one before.
    const Octetos c = Misto(3 * kParte);
    for (const bool completo : {true, false}) {
        SCOPED_TRACE(completo ? "full flush" : "empty block put in");
        Octetos e(kCampoComprimento + compressBound(static_cast<uLong>(c.size())) + 64);
        EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 9), Z_OK);
        const auto comprime = [&](std::size_t de, std::size_t n, int flush) {
            z.next_in = const_cast<std::uint8_t*>(c.data() + de);
            z.avail_in = static_cast<uInt>(n);
            z.next_out = e.data() + kCampoComprimento + z.total_out;
            z.avail_out = static_cast<uInt>(e.size() - kCampoComprimento - z.total_out);
            ASSERT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
        };
        comprime(0, kParte, Z_SYNC_FLUSH);
        comprime(kParte, kParte, Z_SYNC_FLUSH);
        std::size_t posto = 0;
        if (completo) {
            comprime(2 * kParte, 0, Z_FULL_FLUSH);
        } else {
            posto = kBlocoVazio;
        }
        const std::size_t antes = z.total_out;
        comprime(2 * kParte, kParte, Z_SYNC_FLUSH);
        comprime(3 * kParte, 0, Z_FINISH);
        if (posto > 0) {
            // What deflate wrote after the block moves past it.
            const auto de = static_cast<std::ptrdiff_t>(kCampoComprimento + antes);
            std::copy_backward(
                e.begin() + de, e.begin() + de + static_cast<std::ptrdiff_t>(z.total_out - antes),
                e.begin() + de + static_cast<std::ptrdiff_t>(z.total_out - antes + posto));
            std::copy(std::begin(kMarcaPeca) + 4, std::end(kMarcaPeca), e.begin() + de);
        }
        e.resize(kCampoComprimento + z.total_out + posto);
        deflateEnd(&z);
        const std::string p = Caminho("e.trf");
        teste::Escreve(p, e);

        const teste::ContaEstradas estradas;
        plataforma::FicheiroLeitura f(p);
        IndiceRetoma indice;
        int recomecos = 0;
        ASSERT_EQ(PercorreFicheiro(
                      f, [](std::int32_t, const std::uint8_t*, std::size_t) {},
                      [&] { ++recomecos; }, indice),
                  Z_OK);
        EXPECT_EQ(recomecos, completo ? 0 : 1);
        if (completo) {
            EXPECT_TRUE(estradas.SoPecas());
        }
        const auto& s = indice.segmentos();
        ASSERT_EQ(s.size(), 3u);
        for (std::size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i].conteudo, static_cast<std::int64_t>(i * kParte));
            EXPECT_EQ(s[i].comprimento, static_cast<std::int64_t>(kParte));
            EXPECT_EQ(s[i].semHistoria, i == 0 || (completo && i == 2));
            EXPECT_EQ(s[i].final, i == 2);
            InflaSegmento(e, c, s[i]);
        }
        EXPECT_EQ(s[1].fluxo, s[0].fluxo + s[0].bytes);
        EXPECT_EQ(s[2].fluxo, s[1].fluxo + s[1].bytes + static_cast<std::int64_t>(kBlocoVazio));
        EXPECT_EQ(s[2].fluxo + s[2].bytes, static_cast<std::int64_t>(e.size() - kSomaZlib));
    }
}

// A stream of stored blocks, laid out by hand so that a sync flush straddles
// the edge between two reads of the stream's bytes on each road: zlib's
// (every 256 KiB of the file), the check of ISA-L's (every 64 KiB of each of
// its segments) and a piece's worker (every 256 KiB of the piece).
struct Parte {
    std::size_t n;
    enum Fim { Sincronia, Peca, Final } fim;
};

Octetos Guardado(const Octetos& c, const std::vector<Parte>& partes) {
    Octetos e(kCampoComprimento);
    EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
    e.push_back(0x78);
    e.push_back(0x01);
    const auto vazio = [&] { e.insert(e.end(), std::begin(kMarcaPeca) + 4, std::end(kMarcaPeca)); };
    std::size_t de = 0;
    for (const Parte& p : partes) {
        for (std::size_t feito = 0; feito < p.n;) {
            const std::size_t k = std::min<std::size_t>(p.n - feito, 65535);
            feito += k;
            e.push_back(p.fim == Parte::Final && feito == p.n ? std::uint8_t{1} : std::uint8_t{0});
            for (const std::size_t v : {k, k ^ 0xFFFF}) {
                e.push_back(static_cast<std::uint8_t>(v));
                e.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            e.insert(e.end(), c.begin() + static_cast<std::ptrdiff_t>(de),
                     c.begin() + static_cast<std::ptrdiff_t>(de + k));
            de += k;
        }
        if (p.fim != Parte::Final) vazio();
        if (p.fim == Parte::Peca) vazio();
    }
    const uLong a = adler32(1, c.data(), static_cast<uInt>(c.size()));
    for (int i = 3; i >= 0; --i) e.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
    return e;
}

TEST_F(FluxoAlheio, ASyncFlushAcrossTwoReadsIsFoundOnEveryRoad) {
    struct Linha {
        const char* nome;
        std::vector<Parte> partes;
        bool semIsal, pecas;
    };
    std::vector<Linha> linhas;
    for (std::size_t j = 0; j < 3; ++j) {
        // Five stored blocks and a flush end 1 to 3 bytes past the file's
        // first 256 KiB of stream.
        linhas.push_back(
            {"zlib", {{262113 + j, Parte::Sincronia}, {100000, Parte::Final}}, true, false});
        // One stored block and a flush end 1 to 3 bytes past the first 64 KiB
        // of ISA-L's first segment, which ends at 256 KiB of content.
        linhas.push_back({"ISA-L",
                          {{65527 + j, Parte::Sincronia},
                           {262144 - 65527 - j, Parte::Sincronia},
                           {50000, Parte::Final}},
                          false,
                          false});
        // The same past the first 256 KiB of a piece.
        linhas.push_back(
            {"peça",
             {{262115 + j, Parte::Sincronia}, {1000, Parte::Peca}, {50000, Parte::Final}},
             false,
             true});
    }
    for (const Linha& l : linhas) {
        std::size_t total = 0;
        for (const Parte& p : l.partes) total += p.n;
        SCOPED_TRACE(std::string(l.nome) + ", " + std::to_string(l.partes[0].n));
        const Octetos c = Misto(total);
        const Octetos e = Guardado(c, l.partes);
        const std::string p = Caminho("e.trf");
        teste::Escreve(p, e);
        if (l.semIsal) DefineFalhasIsalDeTeste(&kFalhasIsal);
        const teste::ContaEstradas estradas;
        plataforma::FicheiroLeitura f(p);
        IndiceRetoma indice;
        int recomecos = 0;
        ASSERT_EQ(PercorreFicheiro(
                      f, [](std::int32_t, const std::uint8_t*, std::size_t) {},
                      [&] { ++recomecos; }, indice),
                  Z_OK);
        DefineFalhasIsalDeTeste(nullptr);
#ifdef PACOTIM_COM_ISAL
        EXPECT_EQ(recomecos, l.semIsal ? 1 : 0);
        if (!l.pecas && !l.semIsal) {
            EXPECT_EQ(estradas.Desde().isal, 1u);
        }
#endif
        if (l.pecas) {
            EXPECT_TRUE(estradas.SoPecas());
        }
        const auto& s = indice.segmentos();
        ASSERT_EQ(s.size(), l.partes.size());
        std::size_t de = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i].conteudo, static_cast<std::int64_t>(de));
            EXPECT_EQ(s[i].comprimento, static_cast<std::int64_t>(l.partes[i].n));
            EXPECT_EQ(s[i].semHistoria, i == 0 || (l.pecas && l.partes[i - 1].fim == Parte::Peca));
            EXPECT_EQ(s[i].final, i + 1 == s.size());
            InflaSegmento(e, c, s[i]);
            de += l.partes[i].n;
        }
    }
}

// A piece marker that ends 1 to 8 bytes past the first 256 KiB of stream
// that the marker scan reads: the pieces are still found, each read on its
// own, the second starting a segment that needs no history and a point.
TEST_F(FluxoAlheio, APieceMarkerAcrossTwoReadsOfTheScanIsFound) {
    // The scan reads from the deflate data's start; 4 stored blocks and two
    // empty ones put the marker's end 36 bytes past the first part's length.
    constexpr std::size_t kLeitura = 256 * K;
    for (std::size_t t = 1; t <= 8; ++t) {
        SCOPED_TRACE("marker ends " + std::to_string(t) + " bytes past the read");
        const std::size_t n = kLeitura + kInicioDeflate - 36 + t;
        const Octetos c = Misto(n + 50000);
        const Octetos e = Guardado(c, {{n, Parte::Peca}, {50000, Parte::Final}});
        const std::size_t fimMarca = kInicioDeflate + kLeitura + t;
        ASSERT_EQ(std::memcmp(e.data() + fimMarca - sizeof kMarcaPeca, kMarcaPeca,
                              sizeof kMarcaPeca),
                  0);
        const std::string p = Caminho("e.trf");
        teste::Escreve(p, e);
        const teste::ContaEstradas estradas;
        plataforma::FicheiroLeitura f(p);
        IndiceRetoma indice;
        ASSERT_EQ(PercorreFicheiro(
                      f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, [] {}, indice),
                  Z_OK);
        EXPECT_TRUE(estradas.SoPecas());
        const auto& s = indice.segmentos();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[1].fluxo, static_cast<std::int64_t>(fimMarca));
        EXPECT_TRUE(s[1].semHistoria);
        ASSERT_EQ(indice.pontos().size(), 2u);
        EXPECT_EQ(indice.pontos()[1].conteudo, static_cast<std::int64_t>(n));
        EXPECT_EQ(indice.pontos()[1].bit, static_cast<std::int64_t>(fimMarca) * 8);
    }
}

// Bytes after the Adler-32, which zlib passes over, belong to no segment on
// any road: the last one ends with the final block. A save that copies it
// into an edited content, whose Adler-32 is another, gives a sound stream.
TEST_F(FluxoAlheio, BytesAfterTheStreamAreInNoSegment) {
    struct Linha {
        const char* nome;
        std::size_t peca;  // 0: one history throughout
        bool semIsal;
        bool marca;  // the bytes after are a piece marker, else plain bytes
    };
    const Linha linhas[] = {
        {"pieces", 128 * K, false, false},
        {"pieces, a marker after", 128 * K, false, true},
        {"no pieces", 0, false, false},
        {"no pieces, zlib alone", 0, true, false},
        {"no pieces, zlib alone, a marker after", 0, true, true},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.nome);
        const Octetos c = Misto(7 * 32 * K + 999);
        const std::string p = Caminho("e.trf");
        {
            Compressao z;
            z.threads = 3;
            z.bloco = 32 * K;
            z.peca = l.peca == 0 ? std::size_t{1} << 40 : l.peca;
            EscritorEnvelope w(p, static_cast<std::int32_t>(c.size()), 9, z);
            w.Escreve(c.data(), c.size());
            w.Conclui();
        }
        Octetos e = teste::Le(p);
        const std::size_t fimDeflate = e.size() - kSomaZlib;
        const std::string lixo = "mais bytes";
        if (l.marca)
            e.insert(e.end(), std::begin(kMarcaPeca), std::end(kMarcaPeca));
        else
            e.insert(e.end(), lixo.begin(), lixo.end());
        teste::Escreve(p, e);

        if (l.semIsal) DefineFalhasIsalDeTeste(&kFalhasIsal);
        IndiceRetoma indice;
        std::int32_t rc;
        {
            plataforma::FicheiroLeitura f(p);
            rc = PercorreFicheiro(
                f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, [] {}, indice);
        }
        DefineFalhasIsalDeTeste(nullptr);
        ASSERT_EQ(rc, Z_OK);
        const auto& s = indice.segmentos();
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(s.back().final);
        EXPECT_EQ(s.back().fluxo + s.back().bytes, static_cast<std::int64_t>(fimDeflate));
        for (const auto& g : s) InflaSegmento(e, c, g);

        // The first 1000 bytes taken out: every segment past them and their
        // history is copied, the last one too.
        constexpr std::int64_t kTirados = 1000;
        const Octetos novo(c.begin() + kTirados, c.end());
        std::vector<SegmentoACopiar> copias;
        for (const auto& g : s)
            if (g.conteudo >= kTirados + static_cast<std::int64_t>(kDicionario))
                copias.push_back({g.conteudo - kTirados, g});
        ASSERT_TRUE(!copias.empty() && copias.back().segmento.final);
        Compressao z;
        z.threads = 3;
        z.bloco = 32 * K;
        EscritorEnvelope w(Caminho("b.trf"), static_cast<std::int32_t>(novo.size()), 9, z);
        w.CopiaSegmentos(
            copias,
            [&e](std::int64_t de, std::uint8_t* d, std::size_t n) {
                std::memcpy(d, e.data() + de, n);
            },
            p);
        w.Escreve(novo.data(), novo.size());
        w.Conclui();
        EXPECT_GT(w.ConteudoCopiado(), 0);
        const Octetos b = teste::Le(Caminho("b.trf"));
        Octetos saida(novo.size() + 1);
        uLongf n = static_cast<uLongf>(saida.size());
        ASSERT_EQ(uncompress(saida.data(), &n, b.data() + kCampoComprimento,
                             static_cast<uLong>(b.size() - kCampoComprimento)),
                  Z_OK);
        saida.resize(n);
        EXPECT_TRUE(saida == novo);
    }
}

// A foreign stream flushed every few bytes, and one whose pieces are a few
// bytes each, on every road: the table holds runs of short segments as one,
// so that it stays within one entry per half a short segment's length, and
// every entry is still a segment a save may copy.
TEST_F(FluxoAlheio, TinySegmentsMakeABoundedTable) {
    struct Linha {
        const char* nome;
        std::size_t tamanho, cada;
        bool pecas, semIsal;
    };
    const Linha linhas[] = {
        {"every byte", 300000, 1, false, false},
        {"every byte, zlib alone", 300000, 1, false, true},
        {"every 63 bytes", 2000000, 63, false, false},
        {"a piece every 100 bytes", 1000000, 100, true, false},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.nome);
        const Octetos c = Misto(l.tamanho);
        const Octetos e = teste::EnvelopeComFlushes(c, l.cada, l.pecas);
        const std::string p = Caminho("e.trf");
        teste::Escreve(p, e);

        if (l.semIsal) DefineFalhasIsalDeTeste(&kFalhasIsal);
        const teste::ContaEstradas estradas;
        plataforma::FicheiroLeitura f(p);
        IndiceRetoma indice;
        Octetos lido;
        ASSERT_EQ(PercorreFicheiro(
                      f,
                      [&](std::int32_t, const std::uint8_t* d, std::size_t n) {
                          lido.insert(lido.end(), d, d + n);
                      },
                      [&] { lido.clear(); }, indice),
                  Z_OK);
        DefineFalhasIsalDeTeste(nullptr);
        EXPECT_TRUE(lido == c);
        // Each on its first road: ISA-L's, checked by zlib, takes any
        // layout of flushes.
        if (l.pecas) {
            EXPECT_TRUE(estradas.SoPecas());
        } else {
#ifdef PACOTIM_COM_ISAL
            EXPECT_EQ(estradas.Desde().isal, l.semIsal ? 0u : 1u);
            EXPECT_EQ(estradas.Desde().recomecos, l.semIsal ? 1u : 0u);
#else
            EXPECT_EQ(estradas.Desde().zlib, 1u);
#endif
        }
        const auto& s = indice.segmentos();
        const std::size_t limite = c.size() / (kSegmentoMinimo / 2) + 2;
        EXPECT_LE(s.size(), limite);
        EXPECT_LE(indice.pontos().size(), limite);
        EXPECT_LT(indice.Memoria(), 64u * 1024);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.front().fluxo, static_cast<std::int64_t>(kInicioDeflate));
        EXPECT_EQ(s.back().fluxo + s.back().bytes, static_cast<std::int64_t>(e.size() - kSomaZlib));
        EXPECT_EQ(s.back().conteudo + s.back().comprimento, static_cast<std::int64_t>(c.size()));
        for (std::size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE("segmento " + std::to_string(i));
            EXPECT_EQ(s[i].final, i + 1 == s.size());
            if (i > 0) {
                ASSERT_EQ(s[i].conteudo, s[i - 1].conteudo + s[i - 1].comprimento);
            }
            InflaSegmento(e, c, s[i]);
        }
    }
}

}  // namespace
}  // namespace pacotim::modCompression
