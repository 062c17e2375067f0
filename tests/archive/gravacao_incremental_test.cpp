// Saves that copy the unchanged segments of the stored stream: every kind of
// stream, every kind of edit, each against a fresh save of the same
// catalogue; and the save's failures, which leave the stored archive as it
// was.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "platform/bomba.h"
#include "platform/bytes.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
namespace mc = modCompression;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

// Small segments and pieces keep the table fast; the rules do not depend on
// their size.
constexpr std::size_t kBloco = 16 * 1024;
constexpr std::size_t kPecaTeste = 256 * 1024;

enum class Tipo { Paralelo, SemPecas, Maxima, Exacto, Compress2 };

struct TipoTeste {
    Tipo tipo;
    const char* nome;
    bool reusa;  // a save keeps its segments
};

const TipoTeste kTipos[] = {
    {Tipo::Paralelo, "Paralelo", true},   {Tipo::SemPecas, "SemPecas", true},
    {Tipo::Maxima, "Maxima", true},       {Tipo::Exacto, "Exacto", false},
    {Tipo::Compress2, "Compress2", false},
};

mc::Compressao CompressaoDe(Tipo t) {
    mc::Compressao z;
    z.threads = 3;
    z.bloco = kBloco;
    z.peca = kPecaTeste;
    if (t == Tipo::SemPecas) z.peca = std::size_t{1} << 40;
    if (t == Tipo::Maxima) {
        z.forma = mc::Forma::Maxima;
        z.bloco = 64 * 1024;
    }
    if (t == Tipo::Exacto) z.forma = mc::Forma::Exacta;
    return z;
}

// How the edited archive is saved: in its own form, the default one for an
// exact or a foreign stream.
mc::Compressao DaGravacao(Tipo t) {
    return CompressaoDe(t == Tipo::Exacto || t == Tipo::Compress2 ? Tipo::Paralelo : t);
}

void EscreveEnvelope(const fs::path& p, const mc::Compressao& z, const Octetos& c) {
    mc::EscritorEnvelope e(p.string(), static_cast<std::int32_t>(c.size()), 9, z);
    e.Escreve(c.data(), c.size());
    e.Conclui();
}

// Bytes that compress somewhat and differ from record to record.
Octetos Dados(std::size_t n, std::uint32_t semente) {
    Octetos o(n);
    std::uint32_t x = semente * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        o[i] = (i / 2048) % 3 == 0 ? static_cast<std::uint8_t>(x)
                                   : static_cast<std::uint8_t>('a' + (i * semente) % 19);
    }
    return o;
}

// Records of varied lengths over many segments and pieces, with one smaller
// than deflate's window and one longer than a piece.
std::vector<teste::RegistoTeste> Registos(int n) {
    std::vector<teste::RegistoTeste> r;
    r.push_back({"primeiro", Dados(40000, 1)});
    for (int i = 0; i < n; ++i) {
        r.push_back({teste::Numerado("m", i),
                     Dados(30000 + static_cast<std::size_t>(i) * 997, static_cast<std::uint32_t>(i + 2))});
        if (i == n / 3) r.push_back({"pequeno", Dados(9000, 77)});
        if (i == n / 2) r.push_back({"grande", Dados(kPecaTeste + 3 * kBloco + 5, 88)});
    }
    r.push_back({"ultimo", Dados(25000, 99)});
    return r;
}

Octetos Descomprime(const Octetos& e) {
    Octetos out(static_cast<std::size_t>(LeInt32(e.data())));
    auto len = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &len, e.data() + 4, static_cast<uLong>(e.size() - 4)), Z_OK);
    out.resize(len);
    return out;
}

class GravacaoIncremental : public teste::PastaTemporaria {
  protected:
    void TearDown() override {
        bomba_.reset();
        PastaTemporaria::TearDown();
    }

    // The stored archive a.trf of the kind, holding registos.
    void EscreveArquivo(Tipo t, const std::vector<teste::RegistoTeste>& registos) {
        const Octetos c = teste::Contentor(registos);
        if (t == Tipo::Compress2)
            teste::Escreve(pasta_ / "a.trf", teste::Envelope(c));
        else
            EscreveEnvelope(pasta_ / "a.trf", CompressaoDe(t), c);
    }

    // What the archive at p must hold: zlib and the program's own reader
    // give exactly esperado, and its stream is within the bound of a fresh
    // save of the same container in the form z.
    void Confere(const fs::path& p, const std::vector<teste::RegistoTeste>& esperado,
                 const mc::Compressao& z) {
        const Octetos c = teste::Contentor(esperado);
        const Octetos e = Le(p);
        EXPECT_EQ(Descomprime(e), c);
        EscreveEnvelope(pasta_ / "fresco.trf", z, c);
        const auto fresco = static_cast<double>(fs::file_size(pasta_ / "fresco.trf"));
        fs::remove(pasta_ / "fresco.trf");
        EXPECT_LE(static_cast<double>(e.size()),
                  fresco * 1.001 + 24.0 * static_cast<double>(c.size() / mc::kBlocoParalelo + 1))
            << "stream of " << e.size() << " bytes against " << fresco;

        TrfBuilder r;
        r.AbreTrf(p.string());
        ASSERT_EQ(r.ficheiros().size(), esperado.size());
        for (std::size_t i = 0; i < esperado.size(); ++i) {
            ASSERT_EQ(r.ficheiros()[i].nome, esperado[i].nome);
            if (i % 7 != 0 && i + 1 != esperado.size()) continue;
            r.ExtrairFicheiro(esperado[i].nome, Caminho("lido"));
            EXPECT_EQ(Le(pasta_ / "lido"), esperado[i].dados) << esperado[i].nome;
        }
        fs::remove(pasta_ / "lido");
    }

    std::optional<plataforma::BombaActiva> bomba_;
};

struct Edicao {
    const char* nome;
    // Changes the open archive and the records it must then hold.
    std::function<void(TrfBuilder&, std::vector<teste::RegistoTeste>&)> faz;
    bool reusa;  // most of the stream is kept
};

TEST_F(GravacaoIncremental, CadaEdicaoDaOQueUmaGravacaoNovaDa) {
    teste::Escreve(pasta_ / "novo", Dados(5000, 500));
    const std::string novo = Caminho("novo");
    const auto remove = [](std::vector<std::string> nomes) {
        return [nomes](TrfBuilder& t, std::vector<teste::RegistoTeste>& r) {
            t.RemoveFicheiros(nomes);
            std::erase_if(r, [&](const teste::RegistoTeste& x) {
                return std::find(nomes.begin(), nomes.end(), x.nome) != nomes.end();
            });
        };
    };
    const auto acrescenta = [&](TrfBuilder& t, std::vector<teste::RegistoTeste>& r) {
        t.AdicionaFicheiro(novo);
        r.push_back({novo, Le(pasta_ / "novo")});
    };
    const Edicao edicoes[] = {
        {"append at the end", acrescenta, true},
        {"remove the first", remove({"primeiro"}), true},
        {"remove one in the middle", remove({"m15"}), true},
        {"remove the last", remove({"ultimo"}), true},
        {"remove one smaller than the window", remove({"pequeno"}), true},
        {"remove one longer than a piece", remove({"grande"}), true},
        {"several at once",
         [&](TrfBuilder& t, std::vector<teste::RegistoTeste>& r) {
             remove({"m3", "m20", "m21"})(t, r);
             acrescenta(t, r);
         },
         true},
        {"leave it empty",
         [](TrfBuilder& t, std::vector<teste::RegistoTeste>& r) {
             while (t.nFicheiros() > 0) t.RemovePosicoes({1});
             r.clear();
         },
         false},
    };
    for (const TipoTeste& tipo : kTipos) {
        // zopfli is slow: fewer records, and the rows that differ most.
        const bool maxima = tipo.tipo == Tipo::Maxima;
        if (maxima && !mc::MaximaDisponivel()) continue;
        const std::vector<teste::RegistoTeste> registos = Registos(maxima ? 12 : 36);
        EscreveArquivo(tipo.tipo, registos);
        const Octetos c = teste::Contentor(registos);
        for (const Edicao& ed : edicoes) {
            if (maxima && ed.nome != edicoes[0].nome && ed.nome != edicoes[2].nome &&
                ed.nome != edicoes[6].nome)
                continue;
            SCOPED_TRACE(std::string(tipo.nome) + ": " + ed.nome);
            TrfBuilder t;
            t.DefineCompressao(DaGravacao(tipo.tipo));
            t.AbreTrf(Caminho("a.trf"));
            std::vector<teste::RegistoTeste> esperado = registos;
            ed.faz(t, esperado);
            t.GravaTrfEm(Caminho("b.trf"));
            Confere(pasta_ / "b.trf", esperado, DaGravacao(tipo.tipo));
            if (tipo.reusa && ed.reusa)
                EXPECT_GT(t.ConteudoCopiado(), static_cast<std::int64_t>(c.size() / 2));
            else
                EXPECT_EQ(t.ConteudoCopiado(), 0);

            // An edited archive is edited again: its segments no longer lie
            // where a fresh save puts them.
            if (ed.nome != edicoes[2].nome) continue;
            t.RemoveFicheiros({"m5"});
            std::erase_if(esperado, [](const teste::RegistoTeste& x) { return x.nome == "m5"; });
            acrescenta(t, esperado);
            t.GravaTrf();
            Confere(pasta_ / "b.trf", esperado, DaGravacao(tipo.tipo));
            if (tipo.reusa) {
                EXPECT_GT(t.ConteudoCopiado(), static_cast<std::int64_t>(c.size() / 2));
            }
        }
    }
}

// The edited archive of the default form reads as a fresh one does: its
// pieces still inflate on their own, so the walk finds them all.
TEST_F(GravacaoIncremental, AsPecasDeUmArquivoEditadoLeemSeSozinhas) {
    const std::vector<teste::RegistoTeste> registos = Registos(36);
    EscreveArquivo(Tipo::Paralelo, registos);
    TrfBuilder t;
    t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
    t.AbreTrf(Caminho("a.trf"));
    const auto pecas = [](const mc::IndiceRetoma& i) {
        return std::count_if(i.segmentos().begin(), i.segmentos().end(),
                             [](const mc::SegmentoFluxo& s) { return s.semHistoria; });
    };
    const auto antes = pecas(t.Guardado()->indice());
    ASSERT_GT(antes, 3);
    t.RemoveFicheiros({"m4", "grande", "m30"});
    t.GravaTrf();
    ASSERT_GT(t.ConteudoCopiado(), 0);
    const auto depois = pecas(t.Guardado()->indice());
    // The content lost a little over a piece.
    EXPECT_GE(depois, antes - 2);
}

// Disk full at several points of a save that copies segments, and an
// interruption from the pump: the stored archive stays byte for byte, and no
// temporary file is left.
TEST_F(GravacaoIncremental, FalhasAMeioDeixamOArquivoComoEstava) {
    const std::vector<teste::RegistoTeste> registos = Registos(36);
    EscreveArquivo(Tipo::Paralelo, registos);
    teste::Escreve(pasta_ / "novo", Dados(5000, 500));
    const Octetos antes = Le(pasta_ / "a.trf");
    const std::vector<std::string> ficheiros = Listagem(pasta_);
    const auto edita = [&](TrfBuilder& t) {
        t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
        t.AbreTrf(Caminho("a.trf"));
        t.RemoveFicheiros({"m7"});
        t.AdicionaFicheiro(Caminho("novo"));
    };
    for (const double fraccao : {0.0, 0.3, 0.9}) {
        SCOPED_TRACE(fraccao);
        TrfBuilder t;
        edita(t);
        {
            teste::LimiteEscrita limite(
                static_cast<std::uint64_t>(fraccao * static_cast<double>(antes.size())) + 100);
            EXPECT_THROW(t.GravaTrf(), ErroFicheiro);
        }
        EXPECT_EQ(Le(pasta_ / "a.trf"), antes);
        EXPECT_EQ(Listagem(pasta_), ficheiros);
    }
    for (int em : {1, 3, 20}) {
        SCOPED_TRACE(em);
        TrfBuilder t;
        edita(t);
        int chamadas = 0;
        bomba_.emplace([&] {
            if (++chamadas == em) throw plataforma::Interrupcao();
        });
        EXPECT_THROW(t.GravaTrf(), plataforma::Interrupcao);
        bomba_.reset();
        EXPECT_EQ(Le(pasta_ / "a.trf"), antes);
        EXPECT_EQ(Listagem(pasta_), ficheiros);
        // The object is as it was: the next save goes through, and copies.
        t.GravaTrf();
        EXPECT_GT(t.ConteudoCopiado(), 0);
        std::vector<teste::RegistoTeste> esperado = registos;
        std::erase_if(esperado, [](const teste::RegistoTeste& x) { return x.nome == "m7"; });
        esperado.push_back({Caminho("novo"), Le(pasta_ / "novo")});
        Confere(pasta_ / "a.trf", esperado, CompressaoDe(Tipo::Paralelo));
        EscreveArquivo(Tipo::Paralelo, registos);
    }
}

// Bytes that do not compress.
Octetos Ruido(std::size_t n, std::uint32_t x) {
    Octetos o(n);
    for (auto& b : o) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return o;
}

// The envelope of c as a foreign writer may give it: one zlib stream, with a
// sync flush after every cada bytes of content.
Octetos EnvelopeComDescargas(const Octetos& c, std::size_t cada) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    Octetos e(4);
    EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
    std::uint8_t saida[4096];
    for (std::size_t de = 0;;) {
        const std::size_t n = std::min(cada, c.size() - de);
        z.next_in = const_cast<Bytef*>(c.data() + de);
        z.avail_in = static_cast<uInt>(n);
        de += n;
        const int flush = de == c.size() ? Z_FINISH : Z_SYNC_FLUSH;
        int rc;
        do {
            z.next_out = saida;
            z.avail_out = sizeof saida;
            rc = deflate(&z, flush);
            e.insert(e.end(), saida, saida + (sizeof saida - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return e;
}

// A stream of tiny segments, each costing more stream bytes than its
// content: copying them all would pass the capacity a fresh save keeps
// within. Every edit still saves, and what it saves zlib reads.
TEST_F(GravacaoIncremental, UmFluxoDeSegmentosMinusculosEditaSe) {
    // Bytes that do not compress: their tiny segments cost the most.
    std::vector<teste::RegistoTeste> registos;
    for (int i = 0; i < 6; ++i)
        registos.push_back({teste::Numerado("r", i),
                            Ruido(30000 + static_cast<std::size_t>(i) * 20011,
                                  static_cast<std::uint32_t>(i + 3))});
    teste::Escreve(pasta_ / "novo", Dados(3000, 500));
    for (const std::size_t cada : {std::size_t{1}, std::size_t{63}, std::size_t{64 * 1024 - 7}}) {
        for (const bool acrescenta : {true, false}) {
            SCOPED_TRACE(std::to_string(cada) + (acrescenta ? ", add" : ", remove"));
            teste::Escreve(pasta_ / "a.trf",
                           EnvelopeComDescargas(teste::Contentor(registos), cada));
            TrfBuilder t;
            t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
            t.AbreTrf(Caminho("a.trf"));
            std::vector<teste::RegistoTeste> esperado = registos;
            if (acrescenta) {
                t.AdicionaFicheiro(Caminho("novo"));
                esperado.push_back({Caminho("novo"), Le(pasta_ / "novo")});
            } else {
                t.RemoveFicheiros({"r2"});
                esperado.erase(esperado.begin() + 2);
            }
            ASSERT_NO_THROW(t.GravaTrf());
            EXPECT_EQ(Descomprime(Le(pasta_ / "a.trf")), teste::Contentor(esperado));
            // Segments as long as a block are still copied.
            if (cada > kBloco) {
                EXPECT_GT(t.ConteudoCopiado(), 0);
            }
        }
    }
}

// The stored archive changed in place after it was opened: the save that
// would copy from it is refused, and writes nothing.
TEST_F(GravacaoIncremental, ArquivoAlteradoNoLugarNaoECopiado) {
    const std::vector<teste::RegistoTeste> registos = Registos(12);
    EscreveArquivo(Tipo::Paralelo, registos);
    TrfBuilder t;
    t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
    t.AbreTrf(Caminho("a.trf"));
    t.RemoveFicheiros({"m2"});
    Octetos outro = Le(pasta_ / "a.trf");
    outro[outro.size() / 2] ^= 0x10;
    if (!teste::EscreveNoLugar(pasta_ / "a.trf", outro))
        GTEST_SKIP() << "the system keeps an open archive from being changed";
    EXPECT_THROW(t.GravaTrfEm(Caminho("b.trf")), ErroArquivoAlterado);
    EXPECT_FALSE(fs::exists(pasta_ / "b.trf"));
    EXPECT_EQ(Le(pasta_ / "a.trf"), outro);
}

// A segment copies from as far as 32 KiB before it: one whose content
// repeats what lies 30,000 bytes back, in a record that goes, is deflated
// again even though the 16 KiB before it come unchanged.
TEST_F(GravacaoIncremental, UmaCopiaPrecisaDos32KiBAntesDela) {
    const Octetos x = Ruido(30000, 7);
    Octetos c = x;
    const Octetos resto = Dados(40000, 8);
    c.insert(c.end(), resto.begin(), resto.end());
    // The third record's header 1,000 bytes before a segment edge, so that
    // the next edge lies 17,384 bytes into it, inside the repeat.
    const std::size_t h3 = 4 * kBloco - 1000;
    const std::vector<teste::RegistoTeste> registos = {
        {"a", Dados(h3 - 7 - 6 - 6 - x.size(), 1)},
        {"b", x},
        {"c", c},
        {"d", Dados(20000, 9)},
    };
    ASSERT_EQ(teste::Contentor({registos[0], registos[1]}).size(), h3);
    EscreveArquivo(Tipo::SemPecas, registos);
    TrfBuilder t;
    t.DefineCompressao(CompressaoDe(Tipo::SemPecas));
    t.AbreTrf(Caminho("a.trf"));
    t.RemoveFicheiros({"b"});
    t.GravaTrfEm(Caminho("b.trf"));
    const std::vector<teste::RegistoTeste> esperado = {registos[0], registos[2], registos[3]};
    EXPECT_EQ(Descomprime(Le(pasta_ / "b.trf")), teste::Contentor(esperado));
    EXPECT_GT(t.ConteudoCopiado(), 0);
}

// Deflate data written bit by bit, the first bit in the lowest place.
struct Bits {
    Octetos o;
    unsigned acc = 0, n = 0;
    void Poe(unsigned v, unsigned k) {
        acc |= v << n;
        n += k;
        for (; n >= 8; n -= 8, acc >>= 8) o.push_back(static_cast<std::uint8_t>(acc));
    }
    // A Huffman code goes in from its highest bit.
    void Codigo(unsigned c, unsigned k) {
        for (unsigned i = k; i-- > 0;) Poe((c >> i) & 1, 1);
    }
    void Alinha() {
        if (n > 0) Poe(0, 8 - n);
    }
    void Armazenado(bool final, const std::uint8_t* p, std::size_t k) {
        Poe(final ? 1 : 0, 1);
        Poe(0, 2);
        Alinha();
        const auto len = static_cast<unsigned>(k);
        for (const unsigned v : {len & 0xff, len >> 8, ~len & 0xff, (~len >> 8) & 0xff})
            o.push_back(static_cast<std::uint8_t>(v));
        o.insert(o.end(), p, p + k);
    }
    void Sincronia() { Armazenado(false, nullptr, 0); }
};

// The container's header holds its length: with another length, a segment
// whose history reaches into the header is deflated again. A foreign stream
// flushed at 32 KiB, whose second segment repeats the container's first
// 7,998 bytes from 32,768 bytes back (which zlib's own deflate never
// reaches, and other encoders do), so it starts with the header.
TEST_F(GravacaoIncremental, OCabecalhoComOutroComprimentoNaoServeDeHistoria) {
    constexpr std::size_t kJanela = 32768, kRepete = 31 * 258;
    std::vector<teste::RegistoTeste> registos = {{"p", Dados(60000, 3)}, {"q", Dados(3000, 4)}};
    Octetos c = teste::Contentor(registos);
    const std::size_t dados = 13;  // the first record's data
    std::copy(c.begin(), c.begin() + kRepete, registos[0].dados.begin() + (kJanela - dados));
    c = teste::Contentor(registos);
    ASSERT_TRUE(std::equal(c.begin(), c.begin() + kRepete, c.begin() + kJanela));

    // The first segment deflated by zlib and flushed, the rest by hand.
    Octetos e(4);
    EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    Octetos saida(2 * kJanela);
    z.next_in = c.data();
    z.avail_in = kJanela;
    z.next_out = saida.data();
    z.avail_out = static_cast<uInt>(saida.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    e.insert(e.end(), saida.begin(), saida.end() - z.avail_out);
    deflateEnd(&z);
    Bits b;
    // Fixed codes: matches of 258 (code 285) from 32,768 back (code 29 and
    // 13 extra bits), then the end of the block.
    b.Poe(0, 1);
    b.Poe(1, 2);
    for (std::size_t k = 0; k < kRepete / 258; ++k) {
        b.Codigo(0xC5, 8);
        b.Codigo(29, 5);
        b.Poe(kJanela - 24577, 13);
    }
    b.Codigo(0, 7);
    b.Sincronia();
    const std::size_t terceiro = kJanela + kRepete, quarto = terceiro + 20000;
    b.Armazenado(false, c.data() + terceiro, quarto - terceiro);
    b.Sincronia();
    b.Armazenado(true, c.data() + quarto, c.size() - quarto);
    e.insert(e.end(), b.o.begin(), b.o.end());
    const uLong a = adler32(1, c.data(), static_cast<uInt>(c.size()));
    for (int k = 3; k >= 0; --k) e.push_back(static_cast<std::uint8_t>(a >> (8 * k)));
    ASSERT_EQ(Descomprime(e), c);
    teste::Escreve(pasta_ / "a.trf", e);

    teste::Escreve(pasta_ / "novo", Dados(3000, 500));
    TrfBuilder t;
    t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
    t.AbreTrf(Caminho("a.trf"));
    t.AdicionaFicheiro(Caminho("novo"));
    t.GravaTrf();
    std::vector<teste::RegistoTeste> esperado = registos;
    esperado.push_back({Caminho("novo"), Le(pasta_ / "novo")});
    EXPECT_EQ(Descomprime(Le(pasta_ / "a.trf")), teste::Contentor(esperado));
    // The stored third segment, long enough to be an entry of its own, is
    // copied.
    EXPECT_GE(t.ConteudoCopiado(), 20000);
}

// A stream written before pieces, saved with them: the save starts a fresh
// piece where a copy would make its piece too long, and copies nothing that
// reaches back past a piece start it made. The result opens on the pieces'
// road (a point at every piece start), each piece within what a reader
// takes as one.
TEST_F(GravacaoIncremental, UmArquivoSemPecasGanhaPecasQueSeLeemSozinhas) {
    // Half of every record repeats what lies 20,000 bytes back in it, so
    // that a copy just after a piece start reaches back past it.
    std::vector<teste::RegistoTeste> registos = {{"primeiro", Dados(40000, 1)}};
    for (int i = 0; i < 30; ++i) {
        Octetos o = Ruido(60000 + static_cast<std::size_t>(i) * 997, static_cast<std::uint32_t>(i + 2));
        for (std::size_t j = 20000; j < o.size(); ++j)
            if ((j / 1000) % 2 == 0) o[j] = o[j - 20000];
        registos.push_back({teste::Numerado("r", i), std::move(o)});
    }
    EscreveArquivo(Tipo::SemPecas, registos);
    TrfBuilder t;
    t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
    t.AbreTrf(Caminho("a.trf"));
    t.RemoveFicheiros({"primeiro"});
    t.GravaTrf();
    ASSERT_GT(t.ConteudoCopiado(), 0);
    std::vector<teste::RegistoTeste> esperado(registos.begin() + 1, registos.end());
    const Octetos c = teste::Contentor(esperado);
    EXPECT_EQ(Descomprime(Le(pasta_ / "a.trf")), c);
    std::vector<std::int64_t> pecas;
    for (const mc::PontoRetoma& p : t.Guardado()->indice().pontos())
        if (!p.historia) pecas.push_back(p.conteudo);
    pecas.push_back(static_cast<std::int64_t>(c.size()));
    EXPECT_GE(pecas.size(), c.size() / (kPecaTeste + kPecaTeste / 4) + 1);
    for (std::size_t i = 1; i < pecas.size(); ++i)
        EXPECT_LE(pecas[i] - pecas[i - 1], static_cast<std::int64_t>(kPecaTeste + kPecaTeste / 4))
            << "piece " << i;
}

// A byte of the stored archive changed in place with its modification time
// set back (a restore tool), or only its status changed: the file's identity
// still tells, so a save over it is refused and writes nothing. Saved
// elsewhere, the open file's bytes are what matter: the copied segment's
// CRC-32 tells, and nothing is written either.
TEST_F(GravacaoIncremental, UmByteMudadoComAHoraReposta) {
    const std::vector<teste::RegistoTeste> registos = Registos(12);
    struct Caso {
        const char* nome;
        bool byte;         // a byte changes; otherwise only the status
        bool noutroSitio;  // saved to b.trf
    };
    const Caso casos[] = {
        {"a byte, saved over it", true, false},
        {"the status only, saved over it", false, false},
        {"a byte, saved elsewhere", true, true},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        EscreveArquivo(Tipo::Paralelo, registos);
        const fs::path arquivo = pasta_ / "a.trf";
        TrfBuilder t;
        t.DefineCompressao(CompressaoDe(Tipo::Paralelo));
        t.AbreTrf(Caminho("a.trf"));
        t.RemoveFicheiros({"m2"});
        // In the middle of a segment the save copies and passes over.
        const auto& segmentos = t.Guardado()->indice().segmentos();
        const mc::SegmentoFluxo& s = segmentos[segmentos.size() / 2];
        const auto hora = fs::last_write_time(arquivo);
        Octetos outro = Le(arquivo);
        if (k.byte) outro[static_cast<std::size_t>(s.fluxo + s.bytes / 2)] ^= 0x10;
        if (!teste::EscreveNoLugar(arquivo, outro))
            GTEST_SKIP() << "the system keeps an open archive from being changed";
        fs::last_write_time(arquivo, hora);
        const std::vector<std::string> ficheiros = Listagem(pasta_);
        try {
            if (k.noutroSitio)
                t.GravaTrfEm(Caminho("b.trf"));
            else
                t.GravaTrf();
            ADD_FAILURE() << "the save went through";
        } catch (const ErroArquivoAlterado& e) {
            EXPECT_EQ(e.caminho(), Caminho("a.trf"));
        }
        EXPECT_EQ(Le(arquivo), outro);
        EXPECT_EQ(Listagem(pasta_), ficheiros);
    }
}

}  // namespace
}  // namespace pacotim
