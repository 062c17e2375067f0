#include "envelope/modCompression.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>

#include "envelope/adler.h"
#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "envelope/retoma.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/estradas_teste.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/fluxos_teste.h"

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

// Deflate streams built bit by bit, for constructs that no compressor
// writes.
class Bits {
  public:
    void Poe(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
    }
    // A Huffman code: its bits go out from the most significant one.
    void Codigo(std::uint32_t c, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((c >> i) & 1);
    }
    void Alinha() { cheios_ = 0; }
    void Byte(std::uint8_t b) {
        Alinha();
        o_.push_back(b);
    }
    const Octetos& bytes() const { return o_; }

  private:
    void Bit(std::uint32_t b) {
        if (cheios_ == 0) o_.push_back(0);
        o_.back() = static_cast<std::uint8_t>(o_.back() | (b << cheios_));
        cheios_ = (cheios_ + 1) % 8;
    }
    Octetos o_;
    int cheios_ = 0;
};

// Canonical codes for a table of lengths (0: no code).
std::vector<std::uint32_t> Canonicos(const std::vector<int>& len) {
    std::vector<std::uint32_t> conta(16, 0), proximo(16, 0), c(len.size(), 0);
    for (int l : len)
        if (l > 0) ++conta[static_cast<std::size_t>(l)];
    for (std::size_t b = 1, codigo = 0; b < 16; ++b) {
        codigo = (codigo + conta[b - 1]) << 1;
        proximo[b] = static_cast<std::uint32_t>(codigo);
    }
    for (std::size_t i = 0; i < len.size(); ++i)
        if (len[i] > 0) c[i] = proximo[static_cast<std::size_t>(len[i])]++;
    return c;
}

// One symbol of a code.
struct Codigo {
    std::vector<int> len;
    std::vector<std::uint32_t> c;
    explicit Codigo(std::vector<int> l) : len(std::move(l)), c(Canonicos(len)) {}
    void Poe(Bits& b, std::size_t s) const { b.Codigo(c[s], len[s]); }
};

Codigo Fixo() {
    std::vector<int> l(288, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    return Codigo(l);
}

// A stored block holding texto, not the last unless told.
void Guardado(Bits& b, const std::string& texto, bool ultimo = false) {
    b.Poe(ultimo ? 1 : 0, 1);
    b.Poe(0, 2);
    b.Alinha();
    const auto n = static_cast<std::uint16_t>(texto.size());
    for (std::uint16_t v : {n, static_cast<std::uint16_t>(~n)}) {
        b.Byte(static_cast<std::uint8_t>(v));
        b.Byte(static_cast<std::uint8_t>(v >> 8));
    }
    for (char ch : texto) b.Byte(static_cast<std::uint8_t>(ch));
}

// The header of a dynamic block (the last one unless told) with these
// lengths, written through a code-length code that gives 4 bits to each of
// 16 symbols (0 to 15, or 16 in place of 15 when repete).
void Dinamico(Bits& b, const std::vector<int>& lit, const std::vector<int>& dist,
              bool repete = false, bool ultimo = true) {
    b.Poe(ultimo ? 1 : 0, 1);
    b.Poe(2, 2);
    b.Poe(static_cast<std::uint32_t>(lit.size() - 257), 5);
    b.Poe(static_cast<std::uint32_t>(dist.size() - 1), 5);
    b.Poe(15, 4);  // all 19 code-length lengths
    std::vector<int> cl(19, 0);
    for (int i = 0; i < 15; ++i) cl[static_cast<std::size_t>(i)] = 4;
    cl[repete ? 16 : 15] = 4;
    for (int s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
        b.Poe(static_cast<std::uint32_t>(cl[static_cast<std::size_t>(s)]), 3);
    const Codigo comprimentos(cl);
    if (repete) {  // "repeat the previous length" with no previous one
        comprimentos.Poe(b, 16);
        b.Poe(0, 2);
    }
    for (const auto* t : {&lit, &dist})
        for (int l : *t) comprimentos.Poe(b, static_cast<std::size_t>(l));
}

// A zlib stream around raw deflate bytes, with the Adler-32 of conteudo.
Octetos Zlib(const Octetos& deflate, const std::string& conteudo,
             std::array<std::uint8_t, 2> cabecalho = {0x78, 0xDA}) {
    // Sized first: GCC 12 at -O3 sees a false overflow (-Warray-bounds) in
    // an insert that grows a short vector.
    Octetos o(2 + deflate.size());
    std::copy(cabecalho.begin(), cabecalho.end(), o.begin());
    std::copy(deflate.begin(), deflate.end(), o.begin() + 2);
    const auto a = static_cast<std::uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(conteudo.data()),
                static_cast<uInt>(conteudo.size())));
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
    return o;
}

Octetos ComComprimento(const Octetos& stream, std::int32_t declarado) {
    Octetos o(4 + stream.size());
    EscreveInt32(o.data(), declarado);
    std::copy(stream.begin(), stream.end(), o.begin() + 4);
    return o;
}

// Streams that only a lax inflater accepts, each with the Adler-32 of what
// such an inflater would give, so only the construct itself is wrong; and
// two sound ones, which every inflater must accept.
std::vector<std::pair<const char*, Octetos>> FluxosFeitosAMao() {
    const std::string abc = "abc";
    std::vector<std::pair<const char*, Octetos>> r;
    auto junta = [&](const char* nome, const Bits& b, const std::string& conteudo,
                     std::array<std::uint8_t, 2> cab = {0x78, 0xDA}) {
        r.push_back({nome, ComComprimento(Zlib(b.bytes(), conteudo, cab), 100)});
    };
    auto lit = [](std::initializer_list<std::pair<std::size_t, int>> l, std::size_t n = 257) {
        std::vector<int> v(n, 0);
        for (auto [s, len] : l) v[s] = len;
        return v;
    };
    const std::vector<int> semDistancias(1, 0);
    {
        // Sound: 'a' and the end of block, one bit each.
        Bits b;
        Dinamico(b, lit({{'a', 1}, {256, 1}}), semDistancias);
        const Codigo c(lit({{'a', 1}, {256, 1}}));
        c.Poe(b, 'a');
        c.Poe(b, 256);
        junta("dinâmico são", b, "a");
    }
    {
        // The end of block as the only code, of one bit; the data takes the
        // bit no code has.
        Bits b;
        Guardado(b, abc);
        Dinamico(b, lit({{256, 1}}), semDistancias);
        b.Poe(1, 1);
        junta("código de uma só palavra, pelo bit livre", b, abc);
        Bits bom;
        Guardado(bom, abc);
        Dinamico(bom, lit({{256, 1}}), semDistancias);
        bom.Poe(0, 1);
        junta("código de uma só palavra, usado como deve", bom, abc);
    }
    {
        // One distance code of one bit, reached through the other bit.
        Bits b;
        Guardado(b, abc);
        const auto l = lit({{'a', 2}, {256, 2}, {257, 1}}, 258);
        Dinamico(b, l, {1});
        const Codigo c(l);
        c.Poe(b, 257);  // length 3
        b.Poe(1, 1);    // no distance code is 1
        c.Poe(b, 256);
        junta("distância de uma só palavra, pelo bit livre", b, "abcabc");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 2}, {256, 2}}), semDistancias);
        const Codigo c(lit({{'a', 2}, {256, 2}}));
        c.Poe(b, 'a');
        c.Poe(b, 256);
        junta("código incompleto", b, "a");
    }
    {
        Bits b;
        Guardado(b, abc);
        const auto l = lit({{'a', 2}, {256, 2}, {257, 1}}, 258);
        Dinamico(b, l, {2, 2});
        const Codigo c(l);
        c.Poe(b, 257);
        b.Poe(0, 2);  // distance 1
        c.Poe(b, 256);
        junta("código de distâncias incompleto", b, "abcccc");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 1}, {'b', 1}, {256, 1}}), semDistancias);
        b.Poe(0, 8);
        junta("código sobrecarregado", b, "a");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 1}, {256, 1}}, 287), semDistancias);
        const Codigo c(lit({{'a', 1}, {256, 1}}, 287));
        c.Poe(b, 'a');
        c.Poe(b, 256);
        junta("287 códigos de literal", b, "a");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 1}, {256, 1}}), std::vector<int>(32, 0));
        const Codigo c(lit({{'a', 1}, {256, 1}}));
        c.Poe(b, 'a');
        c.Poe(b, 256);
        junta("32 códigos de distância", b, "a");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 1}, {'b', 1}}), semDistancias);
        b.Poe(0, 8);
        junta("sem fim de bloco", b, "aaaaaaaa");
    }
    {
        Bits b;
        Dinamico(b, lit({{'a', 1}, {256, 1}}), semDistancias, true);
        b.Poe(0, 8);
        junta("repetição sem comprimento anterior", b, "a");
    }
    const Codigo fixo = Fixo();
    const Codigo distFixa(std::vector<int>(30, 5));
    auto fixoCom = [&](std::size_t simbolo, std::uint32_t distancia) {
        Bits b;
        b.Poe(1, 1);
        b.Poe(1, 2);
        for (char ch : abc) fixo.Poe(b, static_cast<std::size_t>(ch));
        fixo.Poe(b, simbolo);
        if (simbolo == 257) b.Codigo(distancia, 5);
        fixo.Poe(b, 256);
        return b;
    };
    junta("literal 286 no código fixo", fixoCom(286, 0), abc);
    junta("distância 30 no código fixo", fixoCom(257, 30), "abcabc");
    junta("distância para antes do início", fixoCom(257, 4), "abcabc");  // 5 back, 3 out
    {
        Bits b;
        b.Poe(1, 1);
        b.Poe(0, 2);
        b.Alinha();
        for (int v : {3, 0, 0xFC, 0xFE}) b.Byte(static_cast<std::uint8_t>(v));  // NLEN wrong
        for (char ch : abc) b.Byte(static_cast<std::uint8_t>(ch));
        junta("bloco guardado com NLEN errado", b, abc);
    }
    {
        Bits b;
        b.Poe(1, 1);
        b.Poe(3, 2);
        junta("bloco de tipo 3", b, "");
    }
    Bits bom;
    bom.Poe(1, 1);
    bom.Poe(1, 2);
    for (char ch : abc) fixo.Poe(bom, static_cast<std::size_t>(ch));
    fixo.Poe(bom, 256);
    junta("janela de 64 KiB", bom, abc, {0x88, 0x5A});
    junta("dicionário", bom, abc, {0x78, 0xBB});
    junta("método 7", bom, abc, {0x77, 0x85});
    junta("verificação do cabeçalho errada", bom, abc, {0x78, 0xDB});
    junta("janela de 256 bytes", bom, abc, {0x08, 0x1D});
    return r;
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

TEST(Adler, DaOValorDoZlibEmQualquerComprimentoEContinuacao) {
    Octetos o(70000);
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    std::fill(o.begin() + 30000, o.begin() + 40000, std::uint8_t{0xFF});
    for (const std::size_t n : {0u, 1u, 15u, 16u, 31u, 64u, 5551u, 5552u, 5553u, 65535u, 70000u}) {
        const uLong z = adler32(adler32(0, Z_NULL, 0), o.data(), static_cast<uInt>(n));
        EXPECT_EQ(Adler32(1, o.data(), n), z) << n;
        // Going on from a first run gives the value of the whole.
        const std::size_t k = n / 3;
        EXPECT_EQ(Adler32(Adler32(1, o.data(), k), o.data() + k, n - k), z) << n;
    }
}

// The check of a run's end, from the checks of the whole and of its start:
// around the modulus, with sums that wrap, and with either part empty.
TEST(Adler, ORestoTiraOInicioAoTodo) {
    Octetos o(300000);
    for (std::size_t i = 0; i < o.size(); ++i)
        o[i] = i % 3 == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(i * 131 + i / 7);
    for (const std::size_t antes : {0u, 1u, 5552u, 65521u, 100000u}) {
        for (const std::size_t n : {0u, 1u, 65520u, 65521u, 65522u, 200000u}) {
            const std::uint32_t inicio = Adler32(1, o.data(), antes);
            const std::uint32_t todo = Adler32(inicio, o.data() + antes, n);
            EXPECT_EQ(Adler32Resto(todo, inicio, static_cast<std::int64_t>(n)),
                      Adler32(1, o.data() + antes, n))
                << antes << " + " << n;
        }
    }
}

// The CRC-32 of the stream bytes, as zlib gives it, whole and as the rest of
// a longer run.
TEST(Crc, ORestoTiraOInicioAoTodo) {
    Octetos o(300000);
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    for (const std::size_t antes : {0u, 1u, 4u, 100000u}) {
        for (const std::size_t n : {0u, 1u, 3u, 65536u, 200000u}) {
            const std::uint32_t inicio = Crc32(0, o.data(), antes);
            EXPECT_EQ(inicio, crc32(0, o.data(), static_cast<uInt>(antes)));
            const std::uint32_t todo = Crc32(inicio, o.data() + antes, n);
            EXPECT_EQ(todo, crc32(0, o.data(), static_cast<uInt>(antes + n)));
            EXPECT_EQ(Crc32Resto(todo, inicio, static_cast<std::int64_t>(n)),
                      crc32(0, o.data() + antes, static_cast<uInt>(n)))
                << antes << " + " << n;
        }
    }
}

// The marker is found wherever it lies, and only whole: at the edges, after
// look-alikes, among runs of 0xFF.
TEST(Marcas, BuscaAchaAPrimeiraMarcaInteira) {
    const Octetos marca(std::begin(kMarcaPeca), std::end(kMarcaPeca));
    struct Caso {
        const char* nome;
        Octetos dados;
        std::ptrdiff_t esperado;  // -1: none
    };
    const auto junta = [](std::initializer_list<Octetos> partes) {
        Octetos o;
        for (const auto& p : partes) o.insert(o.end(), p.begin(), p.end());
        return o;
    };
    const Octetos ff(40, 0xFF), quase = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF};
    const Caso casos[] = {
        {"empty", {}, -1},
        {"only the marker", marca, 0},
        {"marker cut at its end", Octetos(marca.begin(), marca.end() - 1), -1},
        {"at the end", junta({Octetos(100, 0x17), marca}), 100},
        {"after a run of 0xFF", junta({ff, marca, ff}), 40},
        {"after a near miss", junta({quase, Octetos{0x12}, marca}), 9},
        {"overlapping a near miss", junta({Octetos{0x00, 0x00, 0xFF, 0xFF}, marca}), 4},
        {"two: the first", junta({Octetos{1, 2, 3}, marca, marca}), 3},
        {"sync flush alone", junta({Octetos(5, 0x33), Octetos{0x00, 0x00, 0xFF, 0xFF}}), -1},
    };
    for (const auto& c : casos) {
        const std::uint8_t* de = c.dados.data();
        const std::uint8_t* ate = de + c.dados.size();
        const std::uint8_t* p = BuscaMarcaPeca(de, ate);
        EXPECT_EQ(p == ate ? -1 : p - de, c.esperado) << c.nome;
    }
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

// Streams of the block writer's shape (sync flushes every kBlocoParalelo
// bytes of content) with one hand-made part spliced in after the first or
// the second block: where a reader checks such streams block by block, each
// part must get the verdict a whole inflate gives.
std::vector<std::pair<const char*, Octetos>> FluxosEmBlocos(const fs::path& pasta) {
    constexpr std::size_t B = kBlocoParalelo;
    const Octetos conteudo = Texto(3 * B + 1000);
    Compressao z;
    z.threads = 2;
    {
        EscritorEnvelope e((pasta / "blocos").string(), static_cast<std::int32_t>(conteudo.size()),
                           9, z);
        e.Escreve(conteudo.data(), conteudo.size());
        e.Conclui();
    }
    const Octetos e = Le(pasta / "blocos");
    fs::remove(pasta / "blocos");
    // Where each block's sync flush ends, in the deflate data.
    const Octetos deflate(e.begin() + kInicioDeflate, e.end() - kSomaZlib);
    const auto* marca = std::begin(kMarcaSincronia);
    std::vector<std::size_t> fins;
    for (auto i = deflate.begin();
         (i = std::search(i, deflate.end(), marca, std::end(kMarcaSincronia))) != deflate.end();
         ++i)
        fins.push_back(static_cast<std::size_t>(i - deflate.begin()) + sizeof kMarcaSincronia);
    EXPECT_EQ(fins.size(), 3u);
    if (fins.size() != 3) return {};

    std::vector<std::pair<const char*, Octetos>> r;
    auto envelope = [&](const char* nome, std::size_t blocos, const Bits& parte,
                        const std::string& resto) {
        Octetos d(deflate.begin(), deflate.begin() + static_cast<std::ptrdiff_t>(fins[blocos - 1]));
        d.insert(d.end(), parte.bytes().begin(), parte.bytes().end());
        std::string c(conteudo.begin(), conteudo.begin() + static_cast<std::ptrdiff_t>(blocos * B));
        c += resto;
        r.push_back({nome, ComComprimento(Zlib(d, c), static_cast<std::int32_t>(c.size()))});
    };
    // A whole block of 'a' through a literal/length code of 'a', the end of
    // block and length 258; incompleto leaves a quarter of its space unused.
    auto blocoDeAs = [&](bool incompleto) {
        std::vector<int> l(286, 0);
        l['a'] = 2, l[256] = 2, l[285] = incompleto ? 2 : 1;
        const Codigo c(l);
        Bits b;
        Dinamico(b, l, {1}, false, false);
        c.Poe(b, 'a');
        for (std::size_t i = 0; i < (B - 1) / 258; ++i) {
            c.Poe(b, 285);
            b.Poe(0, 1);  // distance 1
        }
        for (std::size_t i = 0; i < (B - 1) % 258; ++i) c.Poe(b, 'a');
        c.Poe(b, 256);
        Guardado(b, "");
        Guardado(b, "xyz", true);
        return b;
    };
    const std::string as(B, 'a');
    envelope("blocos: código completo no bloco do meio, são", 1, blocoDeAs(false), as + "xyz");
    envelope("blocos: código incompleto no bloco do meio", 1, blocoDeAs(true), as + "xyz");
    {
        Bits b;
        std::vector<int> l(257, 0);
        l['a'] = 2, l[256] = 2;
        const Codigo c(l);
        Dinamico(b, l, {0});
        c.Poe(b, 'a');
        c.Poe(b, 256);
        envelope("blocos: código incompleto no último bloco", 2, b, "a");
    }
    {
        // 00 00 FF FF as data just after a block's sync flush.
        const std::string falsa("\0\0\xff\xff", 4);
        Bits b;
        Guardado(b, falsa + "resto");
        Guardado(b, falsa, true);
        envelope("blocos: marca falsa logo a seguir, são", 1, b, falsa + "resto" + falsa);
    }
    return r;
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
    // Past the first output area, so that it grows while it is inflated.
    const Octetos conteudo = Misto(9 * 1024 * 1024);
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
    for (auto& c : FluxosFeitosAMao()) casos.push_back(std::move(c));
    for (auto& c : FluxosEmBlocos(pasta_)) casos.push_back(std::move(c));
    for (const auto& [nome, envelope] : casos) {
        teste::Escreve(pasta_ / "x", envelope);
        const std::int32_t L = static_cast<std::int32_t>(LeComprimento(envelope));
        Octetos esperado(static_cast<std::size_t>(Capacidade(L)) + 1);
        uLongf len = static_cast<uLongf>(Capacidade(L));
        const int rcEsperado = uncompress(esperado.data(), &len, envelope.data() + 4,
                                          static_cast<uLong>(envelope.size() - 4));
        Bytes obtido;
        const std::int32_t rc = DecompressFile(Caminho("x"), obtido);
        if (std::string_view(nome).find("incompleto") != std::string_view::npos) {
            EXPECT_EQ(rcEsperado, Z_DATA_ERROR) << nome;
        }
        EXPECT_EQ(rc, rcEsperado) << nome;
        if (std::string_view(nome).find("são") != std::string_view::npos ||
            std::string_view(nome).find("como deve") != std::string_view::npos) {
            EXPECT_EQ(rcEsperado, Z_OK) << nome;
        }
        // The streaming walk that list and test use gives the same verdict
        // and, from its last start, the same bytes.
        Octetos emFluxo;
        const std::int32_t rcFluxo = PercorreFicheiro(
            Caminho("x"),
            [&](std::int32_t, const std::uint8_t* p, std::size_t k) {
                emFluxo.insert(emFluxo.end(), p, p + k);
            },
            [&] { emFluxo.clear(); });
        EXPECT_EQ(rcFluxo, rcEsperado) << nome;
        if (rcEsperado == Z_OK) esperado.resize(len);
        // Recording resume points, close together, changes neither; each
        // point then gives the content from there.
        {
            DefineIntervaloDeRetomaDeTeste(65536);
            plataforma::FicheiroLeitura f(Caminho("x"));
            IndiceRetoma indice;
            Octetos visto;
            const std::int32_t rcIndice = PercorreFicheiro(
                f,
                [&](std::int32_t, const std::uint8_t* p, std::size_t k) {
                    visto.insert(visto.end(), p, p + k);
                },
                [&] { visto.clear(); }, indice);
            DefineIntervaloDeRetomaDeTeste(0);
            EXPECT_EQ(rcIndice, rcEsperado) << nome;
            if (rcIndice == Z_OK && rcEsperado == Z_OK) {
                EXPECT_TRUE(visto == esperado) << nome;
                for (const PontoRetoma& p : indice.pontos()) {
                    const auto de = static_cast<std::size_t>(p.conteudo);
                    const std::size_t k = std::min<std::size_t>(esperado.size() - de, 100000);
                    Octetos lido(k);
                    LeitorConteudo l(f, indice, p.conteudo, -1, 1);
                    l.Le(lido.data(), k);
                    EXPECT_TRUE(std::equal(lido.begin(), lido.end(),
                                           esperado.begin() + static_cast<std::ptrdiff_t>(de)))
                        << nome << " " << de;
                }
            }
        }
        if (rc == Z_OK && rcEsperado == Z_OK) {
            EXPECT_TRUE(Octetos(obtido.data(), obtido.data() + obtido.size()) == esperado) << nome;
        }
        if (rcFluxo == Z_OK && rcEsperado == Z_OK) {
            EXPECT_TRUE(emFluxo == esperado) << nome;
        }
    }
}

// What a receiver raises for a content it refuses.
// The envelope the block writer gives for conteudo, in pieces of peca bytes
// (0: the writer's own) of blocks of bloco bytes.
Octetos EmPecas(const fs::path& pasta, const Octetos& conteudo, std::size_t bloco,
                std::size_t peca) {
    Compressao z;
    z.bloco = bloco;
    z.peca = peca;
    const std::string p = (pasta / "pecas").string();
    EscritorEnvelope e(p, static_cast<std::int32_t>(conteudo.size()), 9, z);
    e.Escreve(conteudo.data(), conteudo.size());
    e.Conclui();
    return Le(p);
}

class Recusa : public Erro {
  public:
    using Erro::Erro;
};

// A receiver that refuses the content once it has seen more than corte bytes
// still gets a damaged stream's code, kept or streamed, and its own error only
// for a sound stream.
TEST_F(Ficheiros, ReceptorQueRecusaNaoEscondeODanoDoStream) {
    const Octetos pequeno = teste::Envelope(Texto(700));
    const Octetos grande = [&] {
        // Blocks on workers: where the build has ISA-L, its checked path.
        const Octetos conteudo = Misto(3 * kBlocoParalelo + 1000);
        EscritorEnvelope e(Caminho("blocos"), static_cast<std::int32_t>(conteudo.size()), 6, {});
        e.Escreve(conteudo.data(), conteudo.size());
        e.Conclui();
        return Le(pasta_ / "blocos");
    }();
    const Octetos pecas = EmPecas(pasta_, Misto(200000), 4096, 16384);
    auto mexe = [](Octetos e, std::size_t i) {
        e[i] ^= 0x04;
        return e;
    };
    const std::pair<const char*, Octetos> casos[] = {
        {"pequeno", pequeno},
        {"pequeno, soma trocada", mexe(pequeno, pequeno.size() - 1)},
        {"pequeno, byte trocado", mexe(pequeno, 20)},
        {"pequeno, cortado", Octetos(pequeno.begin(), pequeno.end() - 6)},
        {"pequeno, comprimento curto", teste::Envelope(Texto(700), 500)},
        {"grande", grande},
        {"grande, soma trocada", mexe(grande, grande.size() - 2)},
        {"grande, último bloco", mexe(grande, grande.size() - 300)},
        {"grande, primeiro bloco", mexe(grande, 5000)},
        {"em peças", pecas},
        {"em peças, soma trocada", mexe(pecas, pecas.size() - 2)},
        {"em peças, última peça", mexe(pecas, pecas.size() - 300)},
        {"em peças, segunda peça", mexe(pecas, 30000)},
    };
    for (const auto& [nome, envelope] : casos) {
        teste::Escreve(pasta_ / "x", envelope);
        const auto L = static_cast<std::int32_t>(LeComprimento(envelope));
        Octetos area(static_cast<std::size_t>(Capacidade(L)));
        uLongf len = static_cast<uLongf>(area.size());
        const int rcZlib = uncompress(area.data(), &len, envelope.data() + 4,
                                      static_cast<uLong>(envelope.size() - 4));
        for (std::size_t corte : {std::size_t{0}, std::size_t{600}, std::size_t{800000}}) {
            std::string esperado = std::to_string(rcZlib);
            if (rcZlib == Z_OK)
                esperado = len > corte ? "recusado" : std::string("0:") + std::to_string(len);
            std::size_t visto = 0;
            const Receptor recebe = [&](std::int32_t, const std::uint8_t*, std::size_t k) {
                visto += k;
                if (visto > corte) throw Recusa("recusado");
            };
            const std::function<void()> recomeca = [&] { visto = 0; };
            for (bool emFluxo : {false, true}) {
                SCOPED_TRACE(std::string(nome) + ", corte " + std::to_string(corte) +
                             (emFluxo ? ", em fluxo" : ""));
                visto = 0;
                std::string obtido;
                try {
                    Bytes conteudo;
                    const std::int32_t rc =
                        emFluxo ? PercorreFicheiro(Caminho("x"), recebe, recomeca)
                                : DecompressFile(Caminho("x"), conteudo, recebe, recomeca);
                    obtido = std::to_string(rc);
                    if (rc == Z_OK) obtido += std::string(":") + std::to_string(visto);
                } catch (const Recusa&) {
                    obtido = "recusado";
                }
                EXPECT_EQ(obtido, esperado);
            }
        }
    }

    // Once the receiver refuses, the rest of the stream is judged keeping
    // nothing of it.
    const Octetos longo = Texto(64 * 1024 * 1024);
    Octetos danificado = teste::Envelope(longo);
    danificado.back() ^= 1;
    teste::Escreve(pasta_ / "longo", danificado);
    const auto base = teste::PicoMemoriaFilho([] {});
    const auto pico = teste::PicoMemoriaFilho([&] {
        Bytes conteudo;
        const Receptor recusa = [](std::int32_t, const std::uint8_t*, std::size_t) {
            throw Recusa("recusado");
        };
        if (DecompressFile(Caminho("longo"), conteudo, recusa) != Z_DATA_ERROR) throw 1;
    });
    EXPECT_LT(pico, base + 16u * 1024 * 1024);
}

// The faults injected into ISA-L's inflation, where plain functions reach
// them: the file offset of a byte ISA-L reads changed, and the content offset
// of a byte it writes changed.
std::atomic<std::int64_t> bytePorLer{-1};
std::atomic<std::uint8_t> mascaraPorLer{0};
std::atomic<std::int64_t> bytePorEscrever{-1};

void LeMudado(std::int64_t de, std::uint8_t* dados, std::size_t n) {
    const std::int64_t i = bytePorLer.load();
    if (i >= de && i < de + static_cast<std::int64_t>(n))
        dados[i - de] = static_cast<std::uint8_t>(dados[i - de] ^ mascaraPorLer.load());
}
void EscreveMudado(std::size_t de, std::uint8_t* dados, std::size_t n) {
    const std::int64_t i = bytePorEscrever.load();
    if (i >= 0 && static_cast<std::size_t>(i) >= de && static_cast<std::size_t>(i) < de + n)
        dados[static_cast<std::size_t>(i) - de] ^= 0x20;
}

// Sets those faults for as long as it lives.
class FalhasNoIsal {
  public:
    FalhasNoIsal(std::int64_t ler, std::uint8_t mascara, std::int64_t escrever) {
        bytePorLer = ler;
        mascaraPorLer = mascara;
        bytePorEscrever = escrever;
        DefineFalhasIsalDeTeste(&kFalhas);
    }
    ~FalhasNoIsal() {
        DefineFalhasIsalDeTeste(nullptr);
        bytePorLer = -1;
        bytePorEscrever = -1;
    }
    FalhasNoIsal(const FalhasNoIsal&) = delete;
    FalhasNoIsal& operator=(const FalhasNoIsal&) = delete;

  private:
    static constexpr FalhasIsal kFalhas{LeMudado, EscreveMudado};
};

// A reading of the envelope at p, kept or streamed: its code, its content
// and whether it started over (zlib judging the stream again).
struct Leitura {
    std::int32_t rc;
    Octetos conteudo;
    bool recomecou;
};
Leitura LeEnvelope(const std::string& p, bool emFluxo, bool comIndice = false) {
    Leitura r{0, {}, false};
    const Receptor recebe = [&](std::int32_t, const std::uint8_t* d, std::size_t k) {
        if (emFluxo) r.conteudo.insert(r.conteudo.end(), d, d + k);
    };
    const std::function<void()> recomeca = [&] {
        r.recomecou = true;
        r.conteudo.clear();
    };
    Bytes conteudo;
    if (emFluxo && comIndice) {
        plataforma::FicheiroLeitura f(p);
        IndiceRetoma indice;
        r.rc = PercorreFicheiro(f, recebe, recomeca, indice);
        return r;
    }
    r.rc = emFluxo ? PercorreFicheiro(p, recebe, recomeca)
                   : DecompressFile(p, conteudo, recebe, recomeca);
    if (!emFluxo) r.conteudo.assign(conteudo.data(), conteudo.data() + conteudo.size());
    return r;
}

// Stored blocks holding texto, at most 65535 bytes each, the last one final
// when told.
void Guardados(Bits& b, const std::string& texto, bool ultimo) {
    for (std::size_t i = 0; i < texto.size(); i += 65535)
        Guardado(b, texto.substr(i, 65535), ultimo && i + 65535 >= texto.size());
}

// However ISA-L's inflation goes wrong, the reader gives zlib's bytes or
// zlib's verdict: the checked fast path trusts nothing ISA-L says alone.
TEST_F(Ficheiros, AGuardaDoLeitorDaOQueOZlibDa) {
#ifndef PACOTIM_COM_ISAL
    GTEST_SKIP() << "lido só com o zlib";
#endif
    constexpr std::size_t B = kBlocoParalelo;
    const std::string p = Caminho("e");
    // Wrong content from ISA-L in a segment checked on a worker, and in the
    // last one, checked at the end.
    const Octetos conteudo = Misto(3 * B + 1000);
    {
        EscritorEnvelope e(p, static_cast<std::int32_t>(conteudo.size()), 6, {});
        e.Escreve(conteudo.data(), conteudo.size());
        e.Conclui();
    }
    for (bool emFluxo : {false, true}) {
        const Leitura l = LeEnvelope(p, emFluxo);
        EXPECT_EQ(l.rc, Z_OK);
        EXPECT_TRUE(l.conteudo == conteudo);
        EXPECT_FALSE(l.recomecou) << "the fast path is not taken";
    }
    for (std::size_t byte : {std::size_t{10}, B + 5, 2 * B + B / 2, 3 * B, 3 * B + 999}) {
        const FalhasNoIsal falhas(-1, 0, static_cast<std::int64_t>(byte));
        for (bool emFluxo : {false, true}) {
            SCOPED_TRACE(std::string("conteúdo mudado no byte ") + std::to_string(byte) +
                         (emFluxo ? ", em fluxo" : ""));
            const Leitura l = LeEnvelope(p, emFluxo);
            EXPECT_EQ(l.rc, Z_OK);
            EXPECT_TRUE(l.conteudo == conteudo);
            EXPECT_TRUE(l.recomecou);
        }
    }
    {
        // A receiver that refuses ISA-L's wrong byte then judges zlib's bytes.
        const FalhasNoIsal falhas(-1, 0, static_cast<std::int64_t>(B + 5));
        for (bool emFluxo : {false, true}) {
            SCOPED_TRACE(emFluxo ? "receptor que confere, em fluxo" : "receptor que confere");
            std::size_t visto = 0;
            bool recomecou = false;
            const Receptor confere = [&](std::int32_t, const std::uint8_t* d, std::size_t k) {
                for (std::size_t i = 0; i < k; ++i, ++visto)
                    if (d[i] != conteudo[visto])
                        throw Recusa(std::string("byte ") + std::to_string(visto));
            };
            const std::function<void()> recomeca = [&] {
                visto = 0;
                recomecou = true;
            };
            Bytes c;
            EXPECT_EQ(emFluxo ? PercorreFicheiro(p, confere, recomeca)
                              : DecompressFile(p, c, confere, recomeca),
                      Z_OK);
            EXPECT_TRUE(recomecou);
            EXPECT_EQ(visto, conteudo.size());
        }
    }

    // Streams that zlib refuses, read by an ISA-L that sees one byte of them
    // otherwise and then accepts them.
    const Octetos texto = Texto(B);
    const std::string a(texto.begin(), texto.end());
    struct Caso {
        const char* nome;
        Octetos envelope;
        std::size_t byte;  // in the envelope
        std::uint8_t mascara;
    };
    std::vector<Caso> casos;
    {
        // zlib's stream ends at the segment's edge, just before a sync flush;
        // ISA-L takes that last block as not the last and reads on.
        Bits b;
        Guardados(b, a.substr(0, B - 4), false);
        const std::size_t final = b.bytes().size();
        Guardado(b, a.substr(B - 4), true);
        Guardado(b, "");
        Guardado(b, "xyz", true);
        casos.push_back(
            {"fim do stream antes do último segmento",
             ComComprimento(Zlib(b.bytes(), a + "xyz"), static_cast<std::int32_t>(B + 3)),
             kInicioDeflate + final, 0x01});
    }
    {
        // An empty dynamic block after the segment's content, whose end of
        // block is 15 one bits after 16 zero bits: it spells 00 00 FF FF and
        // ends one bit before the marker does. zlib reads that bit as the
        // next block's first, which makes that block the last; ISA-L sees it
        // clear, as the check of the next segment, which starts on the byte
        // edge, never reads it.
        Bits b;
        Guardados(b, a, false);
        b.Poe(0, 1);  // an empty fixed block, so that the end of block
        b.Poe(1, 2);  // starts on a byte edge
        b.Poe(0, 7);
        std::vector<int> l(257, 0);
        for (std::size_t i = 0; i < 14; ++i) l[i] = static_cast<int>(i) + 1;
        l[14] = 15, l[256] = 15;
        Dinamico(b, l, {0, 0, 0, 0}, false, false);
        Codigo(l).Poe(b, 256);
        const std::size_t sobra = b.bytes().size() - 1;
        Guardado(b, "xyz");
        b.Poe(1, 1);  // an empty fixed block, the last
        b.Poe(1, 2);
        b.Poe(0, 7);
        Octetos e = ComComprimento(Zlib(b.bytes(), a + "xyz"), static_cast<std::int32_t>(B + 3));
        e[kInicioDeflate + sobra] |= 0x80;
        EXPECT_TRUE(Octetos(e.begin() + static_cast<std::ptrdiff_t>(kInicioDeflate + sobra - 3),
                            e.begin() + static_cast<std::ptrdiff_t>(kInicioDeflate + sobra + 1)) ==
                    (Octetos{0x00, 0x00, 0xFF, 0xFF}));
        casos.push_back(
            {"bloco que acaba a meio do último byte da marca", e, kInicioDeflate + sobra, 0x80});
    }
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // As ISA-L sees it, a sound stream of that content.
        Octetos visto = c.envelope;
        visto[c.byte] ^= c.mascara;
        Octetos area(B + 3);
        uLongf n = static_cast<uLongf>(area.size());
        EXPECT_EQ(
            uncompress(area.data(), &n, visto.data() + 4, static_cast<uLong>(visto.size() - 4)),
            Z_OK);
        n = static_cast<uLongf>(area.size());
        ASSERT_EQ(uncompress(area.data(), &n, c.envelope.data() + 4,
                             static_cast<uLong>(c.envelope.size() - 4)),
                  Z_DATA_ERROR);
        teste::Escreve(p, c.envelope);
        const FalhasNoIsal falhas(static_cast<std::int64_t>(c.byte), c.mascara, -1);
        for (bool emFluxo : {false, true}) {
            SCOPED_TRACE(emFluxo ? "em fluxo" : "guardado");
            EXPECT_EQ(LeEnvelope(p, emFluxo).rc, Z_DATA_ERROR);
        }
    }
}

// Matches that reach 31 to 32 KiB back from a segment's first bytes, into the
// content before it: the check of each segment has all of it as dictionary,
// and the fast path stands.
TEST_F(Ficheiros, CopiasDeLongeNoInicioDosSegmentos) {
    constexpr std::size_t B = kBlocoParalelo;
    Octetos conteudo(3 * B + 1000);
    std::uint32_t x = 2463534242u;
    for (auto& c : conteudo) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<std::uint8_t>(x);
    }
    for (std::size_t k = 1; k <= 3; ++k) {
        for (std::size_t i = 0; i < 400; ++i) conteudo[k * B + i] = conteudo[k * B + i - 32300];
        for (std::size_t i = 400; i < 800; ++i) conteudo[k * B + i] = conteudo[k * B + i - 31800];
    }
    const std::string p = Caminho("e");
    {
        EscritorEnvelope e(p, static_cast<std::int32_t>(conteudo.size()), 9, {});
        e.Escreve(conteudo.data(), conteudo.size());
        e.Conclui();
    }
    // Random bytes do not compress: only those matches make it shorter, so
    // the writer reached back for them.
    EXPECT_LT(fs::file_size(pasta_ / "e"), conteudo.size() - 1000);
    for (bool emFluxo : {false, true}) {
        SCOPED_TRACE(emFluxo ? "em fluxo" : "guardado");
        const Leitura l = LeEnvelope(p, emFluxo);
        EXPECT_EQ(l.rc, Z_OK);
        EXPECT_TRUE(l.conteudo == conteudo);
        EXPECT_FALSE(l.recomecou);
    }
}

// uncompress's code and content for an envelope, with the capacity.
Leitura Uncompress(const Octetos& envelope) {
    const auto L = static_cast<std::int32_t>(LeComprimento(envelope));
    Octetos area(static_cast<std::size_t>(Capacidade(L)));
    uLongf len = static_cast<uLongf>(area.size());
    const int rc = uncompress(area.data(), &len, envelope.data() + 4,
                              static_cast<uLong>(envelope.size() - 4));
    area.resize(rc == Z_OK ? len : 0);
    return {rc, area, false};
}

// Sets the reader's thread count for as long as it lives.
class ThreadsDeLeitura {
  public:
    explicit ThreadsDeLeitura(unsigned n) { DefineThreadsDeLeitura(n); }
    ~ThreadsDeLeitura() { DefineThreadsDeLeitura(0); }
    ThreadsDeLeitura(const ThreadsDeLeitura&) = delete;
    ThreadsDeLeitura& operator=(const ThreadsDeLeitura&) = delete;
};

// The pieces of a stream the block writer wrote are inflated on their own,
// and every stream, sound, damaged or merely looking like one, gives
// uncompress's code and content.
TEST_F(Ficheiros, PecasLidasEmParaleloDaoOQueOUncompressDa) {
    const Octetos conteudo = Misto(200000);
    const Octetos pecas = EmPecas(pasta_, conteudo, 4096, 16384);
    const Octetos normal = EmPecas(pasta_, Misto(2 * kPeca + 777), 0, 0);
    const Octetos antigo = EmPecas(pasta_, Misto(2 * kPeca + 777), 0, std::size_t{1} << 40);
    // Pieces of other sizes than the reader expects to put in place.
    const Octetos metades = EmPecas(pasta_, Misto(3 * kPeca + 5), 0, kPeca / 2);
    std::vector<std::size_t> cortes;  // where each piece after the first starts
    for (auto p = pecas.begin(); (p = std::search(p, pecas.end(), std::begin(kMarcaPeca),
                                                  std::end(kMarcaPeca))) != pecas.end();
         ++p)
        cortes.push_back(static_cast<std::size_t>(p - pecas.begin()) + sizeof kMarcaPeca);
    ASSERT_EQ(cortes.size(), 200000u / 16384);
    auto mexe = [](Octetos e, std::size_t i, std::uint8_t mascara = 0x04) {
        e[i] ^= mascara;
        return e;
    };
    const std::size_t meio = cortes[4] + (cortes[5] - cortes[4]) / 2;
    // Pieces behind markers, but the last ends on a sync flush with no final
    // block, before the content's own Adler-32: each piece inflates and the
    // check agrees, and zlib refuses the stream.
    const Octetos semFinal = teste::EnvelopeComFlushes(Misto(100000), 16384, true, false);
    struct Caso {
        const char* nome;
        Octetos envelope;
        bool emPecas;  // read piece by piece, never starting over
    };
    const Caso casos[] = {
        {"peças pequenas", pecas, true},
        {"peças normais", normal, true},
        {"peças de meio tamanho", metades, true},
        {"peças normais, byte trocado na segunda", mexe(normal, normal.size() / 2), false},
        {"escrito sem peças", antigo, false},
        {"compress2", teste::Envelope(Misto(kPeca + 5000)), false},
        {"byte trocado na primeira peça", mexe(pecas, 100), false},
        {"byte trocado numa peça do meio", mexe(pecas, meio), false},
        {"byte trocado na última peça", mexe(pecas, pecas.size() - 100), false},
        {"marca trocada", mexe(pecas, cortes[3] - 3), false},
        {"bloco vazio da marca tornado final", mexe(pecas, cortes[3] - 5, 0x01), false},
        {"soma trocada", mexe(pecas, pecas.size() - 1), false},
        {"a última acaba numa sincronia, sem bloco final", semFinal, false},
        {"cortado numa peça", Octetos(pecas.begin(), pecas.begin() + static_cast<std::ptrdiff_t>(meio)), false},
        {"cortado depois de uma marca",
         Octetos(pecas.begin(), pecas.begin() + static_cast<std::ptrdiff_t>(cortes[6])), false},
        {"lixo depois da soma", [&] {
             Octetos e = pecas;
             e.insert(e.end(), std::begin(kMarcaPeca), std::end(kMarcaPeca));
             return e;
         }(), false},
        {"comprimento curto", [&] {
             Octetos e = pecas;
             EscreveInt32(e.data(), 150000);
             return e;
         }(), false},
    };
    for (unsigned threads : {1u, 4u}) {
        const ThreadsDeLeitura t(threads);
        for (const auto& c : casos) {
            teste::Escreve(pasta_ / "x", c.envelope);
            const Leitura esperada = Uncompress(c.envelope);
            for (int modo = 0; modo < 3; ++modo) {
                const bool emFluxo = modo > 0;
                SCOPED_TRACE(std::string(c.nome) + ", " + std::to_string(threads) + " threads" +
                             (emFluxo ? ", em fluxo" : "") + (modo == 2 ? ", com índice" : ""));
                // ISA-L's bytes are all wrong: only a reading that does not
                // use it keeps going without starting over.
                const FalhasNoIsal falhas(-1, 0, 10);
                const teste::ContaEstradas estradas;
                const Leitura l = LeEnvelope(Caminho("x"), emFluxo, modo == 2);
                EXPECT_EQ(l.rc, esperada.rc);
                if (l.rc == Z_OK) {
                    EXPECT_TRUE(l.conteudo == esperada.conteudo);
                }
                if (c.emPecas) {
                    EXPECT_FALSE(l.recomecou);
                    EXPECT_TRUE(estradas.SoPecas());
                } else {
                    EXPECT_EQ(estradas.Desde().pecas, 0u);
                }
            }
        }
    }
}

// Stream bytes that look like a marker but are data, or pieces that reach
// back past their start, send the stream to zlib from the start.
TEST_F(Ficheiros, MarcasQueNaoSeparamPecasVaoParaOZlib) {
    std::string texto;
    for (int i = 0; texto.size() < 40000; ++i) texto += "registo " + std::to_string(i) + " ";
    const std::string marca(std::begin(kMarcaPeca), std::end(kMarcaPeca));
    struct Caso {
        const char* nome;
        Octetos deflate;
        std::string conteudo;
        bool recomeca;
    };
    std::vector<Caso> casos;
    {
        // Inside one stored block.
        Bits b;
        const std::string c = texto + marca + texto;
        Guardados(b, c, true);
        casos.push_back({"dentro de um bloco guardado", b.bytes(), c, true});
    }
    {
        // A stored block ends exactly with it: a true block edge, so the
        // pieces stand.
        Bits b;
        Guardado(b, texto + marca);
        Guardado(b, texto, true);
        casos.push_back({"no fim de um bloco guardado", b.bytes(), texto + marca + texto, false});
    }
    {
        // An empty stored block after a sync flush, and then deflate goes
        // on copying from before it.
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Octetos out(200000);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        z.next_in = reinterpret_cast<Bytef*>(texto.data());
        z.avail_in = static_cast<uInt>(texto.size());
        ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
        const std::size_t antes = out.size() - z.avail_out;
        z.next_in = reinterpret_cast<Bytef*>(texto.data());
        z.avail_in = static_cast<uInt>(texto.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(antes), kMarcaPeca + 4,
                   kMarcaPeca + sizeof kMarcaPeca);
        casos.push_back({"a peça seguinte copia de antes dela", out, texto + texto, true});
    }
    {
        // A final stored block that holds the marker and then a final
        // deflate block: read as two pieces it would give texto, the
        // marker and "ola", and the Adler-32 is of that, so only the check
        // that the first piece ends on a block edge refuses it.
        Octetos ola(64);
        uLongf n = static_cast<uLongf>(ola.size());
        ASSERT_EQ(compress2(ola.data(), &n, reinterpret_cast<const Bytef*>("ola"), 3, 9), Z_OK);
        const std::string bloco(ola.begin() + 2, ola.begin() + static_cast<std::ptrdiff_t>(n) - 4);
        Bits b;
        Guardado(b, texto + marca + bloco, true);
        casos.push_back({"um bloco final guardado", b.bytes(), texto + marca + "ola", true});
    }
    for (const auto& c : casos) {
        const Octetos e =
            ComComprimento(Zlib(c.deflate, c.conteudo), static_cast<std::int32_t>(c.conteudo.size() + 100));
        ASSERT_NE(std::search(e.begin(), e.end(), std::begin(kMarcaPeca), std::end(kMarcaPeca)),
                  e.end());
        teste::Escreve(pasta_ / "x", e);
        const Leitura esperada = Uncompress(e);
        for (bool emFluxo : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (emFluxo ? ", em fluxo" : ""));
            const Leitura l = LeEnvelope(Caminho("x"), emFluxo);
            EXPECT_EQ(l.rc, esperada.rc);
            if (l.rc == Z_OK) {
                EXPECT_TRUE(l.conteudo == esperada.conteudo);
            }
            EXPECT_EQ(l.recomecou, c.recomeca);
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
    EXPECT_LT(pico, teste::PicoMemoriaFilho([] {}) + 64u * 1024 * 1024);
}

// A length of -12 gives an output area of 0 bytes, where uncompress inflates
// into a scratch byte of its own: the readers give its code, or, for a sound
// stream, say the file has no content; and they stream the file to see it.
TEST_F(Ficheiros, AreaDeZeroBytesDaOQueOUncompressDa) {
    constexpr std::int64_t kMenos12 = 0xFFFFFFF4;
    const Octetos um = teste::Envelope(DeTexto("a"), kMenos12);
    const auto mexe = [](Octetos e, std::size_t i) {
        e[i] ^= 0x01;
        return e;
    };
    const std::pair<const char*, Octetos> casos[] = {
        {"dez bytes", teste::Envelope(Texto(10), kMenos12)},
        {"um byte", um},
        {"um byte, soma trocada", mexe(um, um.size() - 1)},
        {"um byte, cortado", Octetos(um.begin(), um.end() - 2)},
        {"nenhum byte", teste::Envelope({}, kMenos12)},
        {"cabeçalho trocado", mexe(um, 4)},
        {"só o cabeçalho", Octetos(um.begin(), um.begin() + 6)},
    };
    for (const auto& [nome, envelope] : casos) {
        SCOPED_TRACE(nome);
        ASSERT_EQ(LeComprimento(envelope), kMenos12);
        teste::Escreve(pasta_ / "x", envelope);
        std::uint8_t b = 0;
        uLongf len = 0;
        const int esperado =
            uncompress(&b, &len, envelope.data() + 4, static_cast<uLong>(envelope.size() - 4));
        const auto nada = [](std::int32_t, const std::uint8_t*, std::size_t) {};
        const std::function<std::int32_t()> leituras[] = {
            [&] {
                Bytes c;
                return DecompressFile(Caminho("x"), c);
            },
            [&] { return PercorreFicheiro(Caminho("x"), nada, {}); },
            [&] {
                plataforma::FicheiroLeitura f(Caminho("x"));
                IndiceRetoma indice;
                return PercorreFicheiro(f, nada, {}, indice);
            },
        };
        for (const auto& l : leituras) {
            if (esperado != Z_OK) {
                EXPECT_EQ(l(), esperado);
                continue;
            }
            try {
                l();
                ADD_FAILURE() << "a content from an area of 0 bytes";
            } catch (const Erro& e) {
                EXPECT_NE(std::string(e.what()).find(Caminho("x")), std::string::npos);
                EXPECT_NE(std::string(e.what()).find("não tem conteúdo"), std::string::npos);
            }
        }
    }
    EXPECT_EQ(
        [&] {
            std::uint8_t b = 0;
            uLongf len = 0;
            return uncompress(&b, &len, um.data() + 4, static_cast<uLong>(um.size() - 4));
        }(),
        Z_OK);

    // 48 MiB of stored stream: reading it costs a few pieces of it.
    {
        Octetos c(48u << 20);
        std::uint32_t x = 2463534242u;
        for (auto& o : c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            o = static_cast<std::uint8_t>(x);
        }
        uLongf n = compressBound(static_cast<uLong>(c.size()));
        Octetos e(4 + n);
        EscreveInt32(e.data(), -12);
        ASSERT_EQ(compress2(e.data() + 4, &n, c.data(), static_cast<uLong>(c.size()), 0), Z_OK);
        e.resize(4 + n);
        teste::Escreve(pasta_ / "longo", e);
    }
    const auto base = teste::PicoMemoriaFilho([] {});
    for (const bool emFluxo : {false, true}) {
        SCOPED_TRACE(emFluxo);
        const auto pico = teste::PicoMemoriaFilho([&] {
            Bytes c;
            const std::int32_t rc =
                emFluxo ? PercorreFicheiro(
                              Caminho("longo"), [](std::int32_t, const std::uint8_t*, std::size_t) {},
                              {})
                        : DecompressFile(Caminho("longo"), c);
            if (rc != Z_DATA_ERROR) throw 1;
        });
        EXPECT_LT(pico, base + 16u * 1024 * 1024);
    }
}

}  // namespace
}  // namespace pacotim::modCompression
