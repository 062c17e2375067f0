#include "envelope/escritor_envelope.h"

#include <zlib.h>

#include <filesystem>
#include <thread>

#include "envelope/modCompression.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::modCompression {
namespace {

namespace fs = std::filesystem;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

constexpr std::size_t B = kBlocoParalelo;

Octetos Aleatorio(std::size_t n, std::uint32_t x = 2463534242u) {
    Octetos o(n);
    for (auto& b : o) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return o;
}

// Text with long-range repeats, random stretches and zeros, so that blocks
// reach back into the previous one.
Octetos Misto(std::size_t n) {
    const std::string palavras = "arquivo ficheiro pasta entrada gravar extrair registo ";
    Octetos o(n);
    const Octetos ruido = Aleatorio(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t zona = i / 50000 % 4;
        o[i] = zona == 0   ? static_cast<std::uint8_t>(palavras[i * 7 % palavras.size()])
               : zona == 1 ? ruido[i]
               : zona == 2 ? 0
                           : static_cast<std::uint8_t>(palavras[i % palavras.size()]);
    }
    return o;
}

class Escritor : public teste::PastaTemporaria {
  protected:
    void TearDown() override {
        plataforma::DefineBombaEventos({});
        PastaTemporaria::TearDown();
    }
    // The envelope the writer gives for c, fed in pieces of `pedaco` bytes.
    Octetos Escreve(const Octetos& c, const Compressao& z, std::size_t pedaco = 100000) {
        const std::string p = Caminho("e.trf");
        EscritorEnvelope e(p, static_cast<std::int32_t>(c.size()), 9, z);
        for (std::size_t i = 0; i < c.size(); i += pedaco)
            e.Escreve(c.data() + i, std::min(pedaco, c.size() - i));
        e.Conclui();
        return Le(p);
    }
    static Compressao Paralela(unsigned threads, std::size_t bloco = B) {
        Compressao z;
        z.threads = threads;
        z.bloco = bloco;
        return z;
    }
    // What plain uncompress makes of an envelope.
    static Octetos Uncompress(const Octetos& e, std::size_t n) {
        Octetos out(n + 1);
        uLongf len = static_cast<uLongf>(out.size());
        const int rc = uncompress(out.data(), &len, e.data() + 4, static_cast<uLong>(e.size() - 4));
        if (rc != Z_OK) return {};
        out.resize(len);
        return out;
    }
};

TEST_F(Escritor, UncompressDevolveOConteudoExacto) {
    struct Caso {
        const char* nome;
        Octetos conteudo;
        bool comoCompress2;  // one block or less
    };
    const Caso casos[] = {
        {"um byte", {42}, true},
        {"um bloco exacto", Misto(B), true},
        {"um bloco e um byte", Misto(B + 1), false},
        {"muitos blocos", Misto(11 * B + 4321), false},
        {"incompressível", Aleatorio(3 * B + 17), false},
        {"muito repetitivo", Octetos(9 * B, 'a'), false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Octetos e = Escreve(c.conteudo, Paralela(4));
        EXPECT_EQ(LeInt32(e.data()), static_cast<std::int32_t>(c.conteudo.size()));
        EXPECT_TRUE(Uncompress(e, c.conteudo.size()) == c.conteudo);
        if (c.comoCompress2) {
            EXPECT_TRUE(e == teste::Envelope(c.conteudo));
        }
        // At level 9 the blocks cost next to nothing over one compress2
        // call: a few bytes per block for the flush and the new codes.
        const double blocos = static_cast<double>(c.conteudo.size() / B + 1);
        EXPECT_LE(static_cast<double>(e.size()),
                  1.002 * static_cast<double>(teste::Envelope(c.conteudo).size()) + 24 * blocos);
        Bytes lido;
        ASSERT_EQ(DecompressFile(Caminho("e.trf"), lido), Z_OK);
        EXPECT_TRUE(Octetos(lido.data(), lido.data() + lido.size()) == c.conteudo);
    }
}

TEST_F(Escritor, OsBytesNaoDependemDoNumeroDeThreadsNemDosPedacos) {
    const Octetos c = Misto(9 * B + 999);
    const Octetos um = Escreve(c, Paralela(1));
    for (unsigned t : {2u, 3u, 8u}) EXPECT_TRUE(Escreve(c, Paralela(t)) == um) << t;
    EXPECT_TRUE(Escreve(c, Paralela(3), 7777) == um);
    EXPECT_TRUE(Escreve(c, Paralela(5), c.size()) == um);

    // Blocks smaller than the 32 KiB dictionary still give a sound stream.
    const Octetos miudo = Escreve(c, Paralela(3, 1000), 4096);
    EXPECT_TRUE(Uncompress(miudo, c.size()) == c);
    EXPECT_TRUE(Escreve(c, Paralela(1, 1000)) == miudo);
}

TEST_F(Escritor, AFormaExactaEOStreamDoCompress2) {
    const Octetos c = Misto(3 * 1024 * 1024);
    Compressao exacta;
    exacta.forma = Forma::Exacta;
    EXPECT_TRUE(Escreve(c, exacta, 65537) == teste::Envelope(c));
}

TEST_F(Escritor, FalhasNaoDeixamNada) {
    teste::Escreve(pasta_ / "e.trf", "anterior");
    const Octetos c = Misto(3 * B);
    for (bool exacta : {false, true}) {
        SCOPED_TRACE(exacta);
        Compressao z = Paralela(2);
        z.forma = exacta ? Forma::Exacta : Forma::Paralela;
        try {
            EscritorEnvelope e(Caminho("e.trf"), 10, 42, z);
            ADD_FAILURE() << "level 42 accepted";
        } catch (const ErroZlib& erro) {
            EXPECT_EQ(erro.codigo(), Z_STREAM_ERROR);
            EXPECT_NE(std::string(erro.what()).find(Caminho("e.trf")), std::string::npos);
        }
        {
            EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, z);
            e.Escreve(c.data(), c.size() - 1);
            EXPECT_THROW(e.Conclui(), Erro);  // one byte short
        }
        {
            EscritorEnvelope e(Caminho("e.trf"), 5, 9, z);
            EXPECT_THROW(e.Escreve(c.data(), 6), Erro);
        }
        {
            // Abandoned half-way, with blocks still in flight.
            EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, z);
            e.Escreve(c.data(), c.size() / 2);
        }
        if (teste::LimiteEscrita::Disponivel()) {
            teste::LimiteEscrita limite(1000);
            EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, z);
            EXPECT_THROW(
                {
                    e.Escreve(c.data(), c.size());
                    e.Conclui();
                },
                ErroFicheiro);
        }
        EXPECT_EQ(Le(pasta_ / "e.trf"), teste::DeTexto("anterior"));
        EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"e.trf"});
    }
}

TEST_F(Escritor, AsEsperasBombeiamSoNaThreadQueEscreve) {
    const auto eu = std::this_thread::get_id();
    int bombas = 0;
    int fora = 0;
    plataforma::DefineBombaEventos([&] {
        ++bombas;
        if (std::this_thread::get_id() != eu) ++fora;
    });
    Ritmo ritmo;
    const Octetos c = Misto(24 * B);
    EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, Paralela(2),
                       &ritmo);
    e.Escreve(c.data(), c.size());
    e.Conclui();
    EXPECT_EQ(fora, 0);
    EXPECT_TRUE(Uncompress(Le(pasta_ / "e.trf"), c.size()) == c);
}

}  // namespace
}  // namespace pacotim::modCompression
