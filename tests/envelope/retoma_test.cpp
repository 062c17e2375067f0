#include "envelope/retoma.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/ficheiros_teste.h"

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

enum class Fluxo { Paralelo, ParaleloSemPecas, Exacto, Compress2 };

struct Caso {
    Fluxo fluxo;
    const char* nome;
};

class Retoma : public teste::PastaTemporaria, public ::testing::WithParamInterface<Caso> {
  protected:
    // The envelope of c written the way the row says.
    std::string Escreve(const Octetos& c) {
        const std::string p = Caminho("e.trf");
        if (GetParam().fluxo == Fluxo::Compress2) {
            teste::Escreve(p, teste::Envelope(c));
            return p;
        }
        Compressao z;
        z.threads = 3;
        if (GetParam().fluxo == Fluxo::Exacto) z.forma = Forma::Exacta;
        // A history that never starts afresh: the parallel writer before pieces.
        if (GetParam().fluxo == Fluxo::ParaleloSemPecas) z.peca = std::size_t{1} << 40;
        EscritorEnvelope e(p, static_cast<std::int32_t>(c.size()), 9, z);
        e.Escreve(c.data(), c.size());
        e.Conclui();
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
                         ::testing::Values(Caso{Fluxo::Paralelo, "Paralelo"},
                                           Caso{Fluxo::ParaleloSemPecas, "ParaleloSemPecas"},
                                           Caso{Fluxo::Exacto, "Exacto"},
                                           Caso{Fluxo::Compress2, "Compress2"}),
                         [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace pacotim::modCompression
