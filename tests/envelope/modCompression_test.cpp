#include "envelope/modCompression.h"

#include <zlib.h>

#include <filesystem>

#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::modCompression {
namespace {

namespace fs = std::filesystem;
using teste::DeTexto;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

// The zlib stream alone, without the length field.
Octetos Stream(const Octetos& conteudo) {
    const Octetos e = teste::Envelope(conteudo);
    return Octetos(e.begin() + 4, e.end());
}

Octetos Texto(std::size_t n) {
    Octetos o;
    const std::string palavras = "arquivo ficheiro pasta entrada gravar extrair ";
    while (o.size() < n)
        o.push_back(static_cast<std::uint8_t>(palavras[o.size() * 7 % palavras.size()]));
    return o;
}

TEST(Capacidade, TabelaDeArredondamento) {
    const std::pair<std::int64_t, std::int32_t> casos[] = {
        {0, 12},
        {1, 13},
        {7, 19},
        {50, 62},
        {51, 64},
        {100, 113},
        {150, 164},
        {250, 264},
        {350, 366},
        {49, 61},
        {2126221421, 2147483647},
    };
    for (auto [m, c] : casos) EXPECT_EQ(Capacidade(m), c) << m;
    EXPECT_THROW(Capacidade(2126221422), ErroTransbordo);
    EXPECT_THROW(Capacidade(-13), ErroTransbordo);
    EXPECT_EQ(Capacidade(-5), 7);  // still non-negative: allowed
}

TEST(Buffers, CompressaoEExactamenteADoCompress2Nivel9) {
    const Octetos conteudo = Texto(5000);
    Octetos dados = conteudo;
    ASSERT_EQ(CompressBuffer(dados, 9), Z_OK);
    EXPECT_EQ(dados, Stream(conteudo));
    ASSERT_EQ(DecompressBuffer(dados, 5000), Z_OK);
    EXPECT_EQ(dados, conteudo);
}

TEST(Buffers, CasosDeFalhaDeixamOBufferComoEstava) {
    Octetos vazio;
    EXPECT_THROW(CompressBuffer(vazio, 9), Erro);

    Octetos dados = Texto(10);
    EXPECT_EQ(CompressBuffer(dados, 42), Z_STREAM_ERROR);
    EXPECT_EQ(dados, Texto(10));

    const Octetos cem = Texto(100);
    const Octetos stream = Stream(cem);
    Octetos copia = stream;
    EXPECT_EQ(DecompressBuffer(copia, 0), Z_BUF_ERROR);  // capacity 12 < 100
    EXPECT_EQ(copia, stream);
    copia[copia.size() / 2] ^= 0x10;
    const Octetos danificado = copia;
    EXPECT_EQ(DecompressBuffer(copia, 100), Z_DATA_ERROR);
    EXPECT_EQ(copia, danificado);

    // A content length larger than the content: zlib's length wins.
    copia = stream;
    ASSERT_EQ(DecompressBuffer(copia, 1000), Z_OK);
    EXPECT_EQ(copia, cem);

    // A stream of no content at all.
    Octetos nada = Stream({});
    EXPECT_THROW(DecompressBuffer(nada, 10), Erro);
}

class Ficheiros : public teste::PastaTemporaria {};

TEST_F(Ficheiros, ContentorVazioDaOEnvelopeEsperado) {
    const Octetos vazio = {'T', 'R', 'F', 7, 0, 0, 0};
    teste::Escreve(pasta_ / "c", vazio);
    ASSERT_EQ(CompressFileTo(Caminho("c"), Caminho("e.trf"), 9), Z_OK);
    const Octetos e = Le(pasta_ / "e.trf");
    EXPECT_EQ(e, teste::Envelope(vazio));
    EXPECT_EQ(Octetos(e.begin(), e.begin() + 4), (Octetos{7, 0, 0, 0}));
    ASSERT_EQ(DecompressFileTo(Caminho("e.trf"), Caminho("d")), Z_OK);
    EXPECT_EQ(Le(pasta_ / "d"), vazio);
}

TEST_F(Ficheiros, NoProprioLugarESubstituicaoInteira) {
    const Octetos conteudo = Texto(3000);
    teste::Escreve(pasta_ / "f", conteudo);
    ASSERT_EQ(CompressFileTo(Caminho("f"), Caminho("f"), 9), Z_OK);
    EXPECT_EQ(Le(pasta_ / "f"), teste::Envelope(conteudo));
    ASSERT_EQ(DecompressFileTo(Caminho("f"), Caminho("f")), Z_OK);
    EXPECT_EQ(Le(pasta_ / "f"), conteudo);

    teste::Escreve(pasta_ / "longo", Texto(100000));
    teste::Escreve(pasta_ / "e", teste::Envelope(DeTexto("curto")));
    ASSERT_EQ(DecompressFileTo(Caminho("e"), Caminho("longo")), Z_OK);
    EXPECT_EQ(Le(pasta_ / "longo"), DeTexto("curto"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"e", "f", "longo"}));
}

TEST_F(Ficheiros, EntradasHostisNaoEscrevemNada) {
    const Octetos antigo = DeTexto("destino anterior");
    teste::Escreve(pasta_ / "destino", antigo);
    const Octetos bom = teste::Envelope(Texto(2000));

    struct Caso {
        std::string nome;
        Octetos envelope;
        std::int32_t codigo;  // expected result, or 1 for a raised error
    };
    std::vector<Caso> casos = {
        {"vazio", {}, 1},
        {"um byte", {7}, Z_DATA_ERROR},
        {"quatro bytes", {7, 0, 0, 0}, Z_DATA_ERROR},
        {"comprimento zero", teste::Envelope(Texto(100), 0), Z_BUF_ERROR},
        {"comprimento curto", teste::Envelope(Texto(2000), 1000), Z_BUF_ERROR},
        {"comprimento negativo", teste::Envelope(Texto(10), 0xFFFFFF9C), 1},  // -100
        {"capacidade enorme", teste::Envelope(Texto(10), 2126221422), 1},
        {"sem conteudo", teste::Envelope({}), 1},
        {"cortado", Octetos(bom.begin(), bom.end() - 10), Z_DATA_ERROR},
    };
    Octetos lixo = bom;
    lixo[5] ^= 0xFF;
    casos.push_back({"cabecalho zlib", lixo, Z_DATA_ERROR});

    for (const auto& c : casos) {
        teste::Escreve(pasta_ / "fonte", c.envelope);
        if (c.codigo == 1) {
            EXPECT_THROW(DecompressFileTo(Caminho("fonte"), Caminho("destino")), Erro) << c.nome;
        } else {
            EXPECT_EQ(DecompressFileTo(Caminho("fonte"), Caminho("destino")), c.codigo) << c.nome;
        }
        EXPECT_EQ(Le(pasta_ / "destino"), antigo) << c.nome;
        EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"destino", "fonte"})) << c.nome;
    }
}

TEST_F(Ficheiros, QualquerByteTrocadoOuCorteNoStreamEFalhaLimpa) {
    const Octetos conteudo = Texto(700);
    const Octetos bom = teste::Envelope(conteudo);
    for (std::size_t i = 4; i < bom.size(); ++i) {
        for (std::uint8_t mascara : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Octetos e = bom;
            e[i] ^= mascara;
            teste::Escreve(pasta_ / "e", e);
            const std::int32_t rc = DecompressFileTo(Caminho("e"), Caminho("d"));
            EXPECT_NE(rc, Z_OK) << "byte " << i;
            EXPECT_FALSE(fs::exists(pasta_ / "d")) << "byte " << i;
        }
    }
    for (std::size_t n = 5; n < bom.size(); ++n) {
        teste::Escreve(pasta_ / "e", Octetos(bom.begin(), bom.begin() + static_cast<long>(n)));
        EXPECT_NE(DecompressFileTo(Caminho("e"), Caminho("d")), Z_OK) << n;
        EXPECT_FALSE(fs::exists(pasta_ / "d")) << n;
    }
}

TEST_F(Ficheiros, FonteEmFaltaOuDestinoImpossivel) {
    EXPECT_THROW(CompressFileTo(Caminho("falta"), Caminho("d"), 9), ErroFicheiro);
    EXPECT_THROW(DecompressFileTo(Caminho("falta"), Caminho("d")), ErroFicheiro);
    EXPECT_TRUE(Listagem(pasta_).empty());

    teste::Escreve(pasta_ / "f", "abc");
    EXPECT_THROW(CompressFileTo(Caminho("f"), Caminho("nao/ha/d"), 9), ErroFicheiro);
    EXPECT_EQ(CompressFileTo(Caminho("f"), Caminho("d"), 42), Z_STREAM_ERROR);
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"f"});
}

std::uint32_t LeComprimento(const Octetos& e) {
    return static_cast<std::uint32_t>(e[0]) | static_cast<std::uint32_t>(e[1]) << 8 |
           static_cast<std::uint32_t>(e[2]) << 16 | static_cast<std::uint32_t>(e[3]) << 24;
}

// Large enough to cross the pieces the file routines work in.
Octetos Misto(std::size_t n) {
    Octetos o = Texto(n);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = n / 3; i < 2 * n / 3; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        o[i] = static_cast<std::uint8_t>(x);
    }
    return o;
}

TEST_F(Ficheiros, FicheirosDaoOMesmoQueCompress2EUncompress) {
    const Octetos conteudo = Misto(3 * 1024 * 1024);
    teste::Escreve(pasta_ / "c", conteudo);
    ASSERT_EQ(CompressFileTo(Caminho("c"), Caminho("e"), 9), Z_OK);
    const Octetos e = Le(pasta_ / "e");
    EXPECT_TRUE(e == teste::Envelope(conteudo));

    // Whatever the envelope, reading it from the file gives the code and the
    // bytes that one uncompress with the same output area gives.
    const Octetos pequeno = teste::Envelope(Texto(300));
    std::vector<std::pair<const char*, Octetos>> casos = {
        {"bom", e},
        {"cortado", Octetos(e.begin(), e.end() - 100000)},
        {"cortado no fim", Octetos(e.begin(), e.end() - 1)},
        {"lixo a seguir",
         [&] {
             Octetos o = pequeno;
             o.insert(o.end(), 5000, 'z');
             return o;
         }()},
        {"comprimento curto", teste::Envelope(conteudo, 3000000)},
        {"comprimento -12, capacidade 0", teste::Envelope(Texto(10), 0xFFFFFFF4)},
        {"comprimento -5", teste::Envelope(Texto(5), 0xFFFFFFFB)},
        {"comprimento -5, mais conteúdo", teste::Envelope(Texto(30), 0xFFFFFFFB)},
    };
    for (std::size_t i : {std::size_t{10}, e.size() / 2, e.size() - 5}) {
        Octetos o = e;
        o[i] ^= 0x40;
        casos.push_back({"byte trocado", o});
    }
    for (const auto& [nome, envelope] : casos) {
        teste::Escreve(pasta_ / "x", envelope);
        const std::int32_t L = static_cast<std::int32_t>(LeComprimento(envelope));
        Octetos esperado(static_cast<std::size_t>(Capacidade(L)) + 1);
        uLongf len = static_cast<uLongf>(Capacidade(L));
        const int rcEsperado = uncompress(esperado.data(), &len, envelope.data() + 4,
                                          static_cast<uLong>(envelope.size() - 4));
        Bytes obtido;
        const std::int32_t rc = DecompressFile(Caminho("x"), obtido);
        EXPECT_EQ(rc, rcEsperado) << nome;
        if (rc == Z_OK && rcEsperado == Z_OK) {
            esperado.resize(len);
            EXPECT_TRUE(Octetos(obtido.data(), obtido.data() + obtido.size()) == esperado) << nome;
        }
    }
}

TEST_F(Ficheiros, ComprimentoMentirosoNaoOcupaMemoria) {
    // 100 bytes whose length field claims 2,000,000,000.
    teste::Escreve(pasta_ / "e", teste::Envelope(Texto(100), 2000000000));
    const auto pico = teste::PicoMemoriaFilho([&] {
        Bytes conteudo;
        if (DecompressFile(Caminho("e"), conteudo) != Z_OK || conteudo.size() != 100) throw 1;
    });
    EXPECT_LT(pico, 400u * 1024 * 1024);
}

}  // namespace
}  // namespace pacotim::modCompression
