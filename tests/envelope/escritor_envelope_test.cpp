/*
 * Drives the envelope writer through real files and compares what it leaves on disk with zlib's
 * compress2 and uncompress, with the project's own readers and with pinned hashes. Faults and
 * delays enter through a replaceable deflate function steered by shared atomics, which the derived
 * fixture resets before each test. The copying tests save twice: they write one stream, take its
 * table of segments, and hand those to a second writer that copies what still fits the edited
 * content. The failure tests check that the folder holds just what it held before.
 */
#include "envelope/escritor_envelope.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "envelope/modCompression.h"
#include "envelope/retoma.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/estradas_teste.h"
#include "tests/comum/ficheiros_teste.h"
#include "tests/comum/segmentos_teste.h"
#include "tests/comum/sha256.h"

namespace pacotim::modCompression {
namespace {

namespace fs = std::filesystem;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

constexpr std::size_t B = kBlocoParalelo;

// A xorshift generator with a fixed start, so runs repeat the same bytes and a shorter result is a
// prefix of a longer one. The start x must not be 0: shifts and xors of 0 stay 0, and the noise
// would be all zeros.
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
        // Zones of 50000 bytes take turns and start over after 200000: byte 10000 is shuffled
        // text, 60000 noise, 120000 zero and 170000 plain text. The shuffled zone steps through
        // the 54 characters by 7, which shares no factor with 54, so it still visits each of them.
        const std::size_t zona = i / 50000 % 4;
        o[i] = zona == 0   ? static_cast<std::uint8_t>(palavras[i * 7 % palavras.size()])
               : zona == 1 ? ruido[i]
               : zona == 2 ? 0
                           : static_cast<std::uint8_t>(palavras[i % palavras.size()]);
    }
    return o;
}

// Fixture around a temporary folder. Escreve uses the one name e.trf, so a later call replaces the
// file of an earlier one, and a test that compares two streams has to hold their bytes.
class Escritor : public teste::PastaTemporaria {
  protected:
    std::optional<plataforma::BombaActiva> bomba_;  // the pump handler a test installs
    void TearDown() override {
        // The handler may refer to locals of the test body, which are gone by now, so it is
        // dropped before anything else runs.
        bomba_.reset();
        PastaTemporaria::TearDown();
    }
    // The envelope the writer gives for c, fed in pieces of `pedaco` bytes.
    Octetos Escreve(const Octetos& c, const Compressao& z, std::size_t pedaco = 100000) {
        const std::string p = Caminho("e.trf");
        EscritorEnvelope e(p, static_cast<std::int32_t>(c.size()), 9, z);
        // The pieces need not match the blocks; the last is cut to what is left, and empty content
        // feeds nothing. Conclui must come before Le, since the finished file is what gets
        // compared.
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
        // The 4 bytes in front are the content length and no part of the zlib stream. The spare
        // byte lets content one byte too long come back longer and fail the caller's comparison.
        // Errors give an empty result, which differs from the non-empty contents tested here.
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
        // A single block has no boundary to flush at, so the parallel form has to give compress2's
        // bytes exactly.
        if (c.comoCompress2) {
            EXPECT_TRUE(e == teste::Envelope(c.conteudo));
        }
        // At level 9 the blocks cost next to nothing over one compress2
        // call: a few bytes per block for the flush and the new codes.
        const double blocos = static_cast<double>(c.conteudo.size() / B + 1);
        // The bound is 0.2 % plus 24 bytes per block. For 9 * B repeated letters blocos is 10, so
        // 240 bytes are allowed on top; there the fixed part matters, because the compress2 stream
        // itself is tiny.
        EXPECT_LE(static_cast<double>(e.size()),
                  1.002 * static_cast<double>(teste::Envelope(c.conteudo).size()) + 24 * blocos);
        Bytes lido;
        ASSERT_EQ(DecompressFile(Caminho("e.trf"), lido), Z_OK);
        EXPECT_TRUE(Octetos(lido.data(), lido.data() + lido.size()) == c.conteudo);
    }
}

// The stream must depend on the content and settings alone, not on which worker finishes first.
// One thread fed 100000 bytes at a time gives the reference; then the thread count and the feeding
// pieces vary.
TEST_F(Escritor, OsBytesNaoDependemDoNumeroDeThreadsNemDosPedacos) {
    const Octetos c = Misto(9 * B + 999);
    const Octetos um = Escreve(c, Paralela(1));
    for (unsigned t : {2u, 3u, 8u}) EXPECT_TRUE(Escreve(c, Paralela(t)) == um) << t;
    EXPECT_TRUE(Escreve(c, Paralela(3), 7777) == um);
    EXPECT_TRUE(Escreve(c, Paralela(5), c.size()) == um);

    // Blocks smaller than the 32 KiB dictionary still give a sound stream.
    const Octetos miudo = Escreve(c, Paralela(3, 1000), 4096);
    // With blocks of 1000 bytes a 32 KiB history covers the 32 blocks before and 768 bytes of a
    // 33rd, so it has to be gathered from more than the previous block.
    EXPECT_TRUE(Uncompress(miudo, c.size()) == c);
    EXPECT_TRUE(Escreve(c, Paralela(1, 1000)) == miudo);
}

TEST_F(Escritor, AFormaExactaEOStreamDoCompress2) {
    const Octetos c = Misto(3 * 1024 * 1024);
    Compressao exacta;
    exacta.forma = Forma::Exacta;
    EXPECT_TRUE(Escreve(c, exacta, 65537) == teste::Envelope(c));
}

// A writer that fails or is abandoned must leave the earlier file as it was and no temporary file
// beside it. Five ways of going wrong run for both forms, each in its own scope, so the writer is
// destroyed before the folder is looked at.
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
        {
            // The limit is declared before the writer and so outlives it: the writer also cleans
            // up while writes are still limited. The error may come from either call, depending on
            // when blocks reach the disk, so both stand inside the check.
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

// The pump handler must run on the thread that calls the writer, not on a worker. The test checks
// where it ran and not how often, since that depends on timing.
TEST_F(Escritor, AsEsperasBombeiamSoNaThreadQueEscreve) {
    const auto eu = std::this_thread::get_id();
    int bombas = 0;
    int fora = 0;
    bomba_.emplace([&] {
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


// ---- Faults injected into deflate on the workers.

std::atomic<int> chamadas{0};
std::atomic<int> falhaNaChamada{-1};  // -1: never
std::atomic<bool> falhaComExcecao{false};

int DeflateQueFalha(z_stream_s* s, int flush) {
    // fetch_add returns the count before adding, so 0 hits the first call and 7 the eighth, while
    // the other calls go on to zlib. Which block the failing call belongs to depends on how the
    // threads are scheduled.
    if (chamadas.fetch_add(1) == falhaNaChamada.load()) {
        if (falhaComExcecao.load()) throw std::bad_alloc();
        return Z_STREAM_ERROR;
    }
    return deflate(s, flush);
}

int DeflateLento(z_stream_s* s, int flush) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return deflate(s, flush);
}

// Released once the feeding thread has pumped this many times.
std::atomic<int> bombasVistas{0};
std::atomic<bool> libertadoPelaBomba{false};

int DeflateQueEsperaPelaBomba(z_stream_s* s, int flush) {
    // The wait is bounded: 20000 sleeps of at least 1 ms, some 20 seconds. If the pump does not
    // run, deflate goes on without setting libertadoPelaBomba and the test fails instead of
    // hanging.
    for (int i = 0; i < 20000 && bombasVistas.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (bombasVistas.load() >= 5) libertadoPelaBomba = true;
    return deflate(s, flush);
}

// Fixture for the substitute deflate functions above. They and their atomics are global, so both
// are put back around each test; a leftover would change what the next test in the same process
// sees.
class EscritorComFalhas : public Escritor {
  protected:
    void SetUp() override {
        Escritor::SetUp();
        chamadas = 0;
        falhaNaChamada = -1;
        falhaComExcecao = false;
        bombasVistas = 0;
        libertadoPelaBomba = false;
    }
    void TearDown() override {
        // Done here and not at the end of a test body, because a failed ASSERT or an exception
        // would skip it there.
        DefineDeflateDeTeste(nullptr);
        Escritor::TearDown();
    }
};

// An exception that leaves a thread's function ends the process, so a worker's error has to be
// caught, carried over and raised again in the thread that feeds. Error codes have to arrive as
// ErroZlib with the file's path, and exhausted memory as bad_alloc.
TEST_F(EscritorComFalhas, UmaFalhaNumaThreadChegaAQuemEscreveSemTerminarOProcesso) {
    teste::Escreve(pasta_ / "e.trf", "anterior");
    const Octetos c = Misto(12 * B + 5);
    DefineDeflateDeTeste(DeflateQueFalha);
    struct Caso {
        const char* nome;
        Forma forma;
        bool excecao;
    };
    const Caso casos[] = {
        {"deflate falha em paralelo", Forma::Paralela, false},
        {"memória esgotada em paralelo", Forma::Paralela, true},
        {"deflate falha na forma exacta", Forma::Exacta, false},
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(k.nome);
        for (int n : {0, 7}) {  // the first block, and one in the middle
            // The counter runs on from save to save, so it goes back to 0 before each one;
            // otherwise it could already be past the call that should fail.
            chamadas = 0;
            falhaNaChamada = n;
            falhaComExcecao = k.excecao;
            Compressao z = Paralela(3);
            z.forma = k.forma;
            auto grava = [&] {
                EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, z);
                e.Escreve(c.data(), c.size());
                e.Conclui();
            };
            if (k.excecao) {
                EXPECT_THROW(grava(), std::bad_alloc);
            } else {
                try {
                    grava();
                    ADD_FAILURE() << "the save succeeded";
                } catch (const ErroZlib& erro) {
                    EXPECT_EQ(erro.codigo(), Z_STREAM_ERROR);
                    EXPECT_NE(std::string(erro.what()).find(Caminho("e.trf")), std::string::npos);
                }
            }
            EXPECT_EQ(Le(pasta_ / "e.trf"), teste::DeTexto("anterior"));
            EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"e.trf"});
        }
    }
}

// Here the error starts on the feeding side, in the pump handler or in the callback that reads
// content, and passes up through the writer while workers still hold blocks. The caller must see
// the very message that was thrown.
TEST_F(EscritorComFalhas, UmErroDeQuemAlimentaTerminaAsThreadsENaoDeixaNada) {
    teste::Escreve(pasta_ / "e.trf", "anterior");
    const Octetos c = Misto(20 * B);
    // Slow workers, so that blocks are still in flight when the error comes.
    DefineDeflateDeTeste(DeflateLento);
    for (bool daBomba : {false, true}) {
        SCOPED_TRACE(daBomba ? "a bomba interrompe" : "a leitura falha");
        int bombas = 0;
        if (daBomba)
            bomba_.emplace([&] {
                // The sixth call throws out of the writer. The interval of 0 ms given to Ritmo
                // below keeps time from holding the pump back, so six calls are reached within the
                // 20 blocks.
                if (++bombas == 6) throw Erro("interrompido");
            });
        Ritmo ritmo(std::chrono::milliseconds(0));
        try {
            EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9,
                               Paralela(4), &ritmo);
            std::size_t feito = 0;
            e.EscreveCom(c.size(), [&](std::uint8_t* destino, std::size_t k) {
                // The failure comes once more than 10 of the 20 blocks have been read, so
                // compression is well under way. EscreveCom picks destino and k; the callback has
                // to fill exactly k bytes.
                if (!daBomba && feito > 10 * B) throw ErroFicheiro("f", "leitura falhou");
                std::memcpy(destino, c.data() + feito, k);
                feito += k;
            });
            e.Conclui();
            ADD_FAILURE() << "the save succeeded";
        } catch (const Erro& erro) {
            EXPECT_STREQ(erro.what(), daBomba ? "interrompido" : "leitura falhou");
        }
        // The handler refers to bombas, a local of this round, so it has to go first.
        bomba_.reset();
        EXPECT_EQ(Le(pasta_ / "e.trf"), teste::DeTexto("anterior"));
        EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"e.trf"});
    }
}

// Memory has to stay bounded by the number of threads and not by the content. Slow workers let the
// feeder run ahead until the window stops it: for 1, 2 and 4 threads the limits are 5, 7 and 11
// blocks, against the 40 in the content.
TEST_F(EscritorComFalhas, OsBlocosEmVooNuncaPassamAJanela) {
    DefineDeflateDeTeste(DeflateLento);
    const Octetos c = Misto(40 * 16384);
    for (unsigned t : {1u, 2u, 4u}) {
        SCOPED_TRACE(t);
        EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9,
                           Paralela(t, 16384));
        e.Escreve(c.data(), c.size());
        e.Conclui();
        // The window of 2 per thread plus 2, and the block being filled.
        EXPECT_LE(e.BlocosAlocados(), 2 * t + 3);
        EXPECT_TRUE(Uncompress(Le(pasta_ / "e.trf"), c.size()) == c);
    }
}

TEST_F(EscritorComFalhas, AsEsperasPelasThreadsBombeiam) {
    // One block: its worker stays in deflate until the feeding thread has
    // pumped several times, which it can only do while it waits.
    DefineDeflateDeTeste(DeflateQueEsperaPelaBomba);
    bomba_.emplace([] { ++bombasVistas; });
    Ritmo ritmo(std::chrono::milliseconds(0));
    const Octetos c = Misto(B / 2);
    EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, Paralela(2),
                       &ritmo);
    e.Escreve(c.data(), c.size());
    e.Conclui();
    EXPECT_TRUE(libertadoPelaBomba.load());
    // One block, so the stream is still compress2's: the substitute delays deflate without
    // changing its output.
    EXPECT_TRUE(Le(pasta_ / "e.trf") == teste::Envelope(c));
}

// The pump must also run while the exact form compresses. Its count is read after the first half
// and again after the second, both before Conclui, so pumping just at the end would not pass. The
// halves use the two ways of feeding and must still join into compress2's stream.
TEST_F(Escritor, AFormaExactaBombeiaEnquantoComprime) {
    int bombas = 0;
    bomba_.emplace([&] { ++bombas; });
    Ritmo ritmo(std::chrono::milliseconds(0));
    const Octetos c = Misto(1024 * 1024);
    Compressao exacta;
    exacta.forma = Forma::Exacta;
    EscritorEnvelope e(Caminho("e.trf"), static_cast<std::int32_t>(c.size()), 9, exacta, &ritmo);
    e.Escreve(c.data(), c.size() / 2);
    const int aMeio = bombas;
    e.EscreveCom(c.size() - c.size() / 2, [&, p = c.data() + c.size() / 2](
                                               std::uint8_t* destino, std::size_t k) mutable {
        std::memcpy(destino, p, k);
        p += k;
    });
    EXPECT_GT(aMeio, 0);
    EXPECT_GT(bombas, aMeio);
    e.Conclui();
    EXPECT_TRUE(Le(pasta_ / "e.trf") == teste::Envelope(c));
}

TEST_F(Escritor, OsBytesDeUmFluxoDeVariosBlocosEstaoFixados) {
    // Deflate's output at a level is stable within a zlib release.
    if (std::string(zlibVersion()) != "1.2.13") GTEST_SKIP() << "zlib " << zlibVersion();
    const Octetos c = Misto(5 * B + 4321);
    // Five whole blocks and a tail bring the flushes and the history between blocks into the hash,
    // so a change in how blocks are cut or joined shows even if the content still inflates.
    const Octetos e = Escreve(c, Paralela(3));
    EXPECT_EQ(teste::Sha256(e.data(), e.size()),
              "435d73b5c03f3861e1ba034965de7de4ec26c991a49789d7d82d16c5f0361790");
}

// Raw-inflates stream bytes [de, ate) of an envelope with no dictionary: its
// content, or nothing unless it ends exactly at ate on a block edge with no
// bit left (or with the final block, for the last piece).
std::optional<Octetos> InflaSozinha(const Octetos& e, std::size_t de, std::size_t ate,
                                    bool ultima) {
    // Negative window bits mean raw deflate, without header or checksum, so a range cut from the
    // middle can be read. The window starts empty: a match that reaches before de makes inflate
    // fail, which is what proves the history is fresh. A piece with more than kPeca + 1 bytes of
    // content does not fit and is refused too.
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    Octetos out(kPeca + 1);
    z.next_in = const_cast<Bytef*>(e.data() + de);
    z.avail_in = static_cast<uInt>(ate - de);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    // In data_type, 128 says inflate stopped right after a block, 64 would mark the final block,
    // and the low bits count unused bits of the last byte. Exactly 128 therefore means a block
    // edge on a byte edge, not yet final.
    const bool ok = ultima ? rc == Z_STREAM_END && z.avail_in == 0
                           : rc == Z_OK && z.avail_in == 0 && (z.data_type & 0xff) == 128;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!ok) return std::nullopt;
    return out;
}

TEST_F(Escritor, APartirDeCadaPecaOHistoricoRecomecaAtrasDeUmaMarca) {
    struct Caso {
        const char* nome;
        Octetos conteudo;
        Forma forma;
        std::size_t bloco, peca;
        std::vector<std::size_t> inicios;  // content offsets of the pieces
    };
    const std::size_t K = kPeca;
    // A piece starts at the first block that begins at or past a multiple of peca. With blocks of
    // 5000 and pieces of 16384 the multiples 16384, 32768, 49152, 65536 and 81920 give 20000,
    // 35000, 50000, 70000 and 85000. Content that ends exactly on a multiple starts no empty piece
    // there, as the 2 * 16384 case shows. Sizes of 0 stand for the writer's defaults.
    const Caso casos[] = {
        {"peças de blocos inteiros", Misto(4 * 16384 + 123), Forma::Paralela, 4096, 16384,
         {0, 16384, 32768, 49152, 65536}},
        {"peça que não é múltipla do bloco", Misto(90007), Forma::Paralela, 5000, 16384,
         {0, 20000, 35000, 50000, 70000, 85000}},
        {"a última peça é uma peça inteira", Misto(2 * 16384), Forma::Paralela, 4096, 16384,
         {0, 16384}},
        {"incompressível", Aleatorio(3 * 16384 + 9), Forma::Paralela, 4096, 16384,
         {0, 16384, 32768, 49152}},
        {"o tamanho normal", Misto(2 * K + 5), Forma::Paralela, 0, 0, {0, K, 2 * K}},
        {"uma peça só", Misto(K), Forma::Paralela, 0, 0, {0}},
        {"forma máxima", Misto(3 * 16384 + 1), Forma::Maxima, 8192, 16384,
         {0, 16384, 32768, 49152}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.forma == Forma::Maxima && !MaximaDisponivel()) continue;
        Compressao z = Paralela(4, c.bloco);
        z.forma = c.forma;
        z.peca = c.peca;
        const Octetos e = Escreve(c.conteudo, z);
        EXPECT_TRUE(Uncompress(e, c.conteudo.size()) == c.conteudo);
        z.threads = 1;
        EXPECT_TRUE(Escreve(c.conteudo, z, 7777) == e);
        EXPECT_EQ(e[5] & 0x20, 0);  // no preset dictionary in the header

        // Each marker ends a piece, which inflates alone to its content.
        std::vector<std::size_t> cortes{kInicioDeflate};
        // The first piece has no marker before it, so the list starts with the first deflate byte;
        // each hit adds the offset just after its marker. The equal counts asserted next keep the
        // index into inicios within range.
        for (auto p = e.begin() + kInicioDeflate;
             (p = std::search(p, e.end(), std::begin(kMarcaPeca), std::end(kMarcaPeca))) !=
             e.end();
             ++p)
            cortes.push_back(static_cast<std::size_t>(p - e.begin()) + sizeof kMarcaPeca);
        ASSERT_EQ(cortes.size(), c.inicios.size());
        for (std::size_t i = 0; i < cortes.size(); ++i) {
            SCOPED_TRACE(i);
            const bool ultima = i + 1 == cortes.size();
            const auto peca =
                InflaSozinha(e, cortes[i], ultima ? e.size() - kSomaZlib : cortes[i + 1], ultima);
            ASSERT_TRUE(peca);
            const std::size_t fim = ultima ? c.conteudo.size() : c.inicios[i + 1];
            EXPECT_TRUE(*peca == Octetos(c.conteudo.begin() + static_cast<std::ptrdiff_t>(c.inicios[i]),
                                         c.conteudo.begin() + static_cast<std::ptrdiff_t>(fim)));
        }
    }
}

// A stored stream's segments copied into the stream of an edited content:
// a stretch taken out, one put in front, one added at the end. Each result
// is the new content for zlib, keeps most of the stored bytes, and its
// pieces still inflate on their own; a copy put where its content is not is
// refused and leaves nothing.
TEST_F(Escritor, CopiarSegmentosDaOConteudoNovoEGuardaAsPecas) {
    Compressao z = Paralela(3, 16 * 1024);
    z.peca = 256 * 1024;
    const Octetos c = Misto(1500000);
    const Octetos a = Escreve(c, z);
    // The table comes from zlib and not from the project's walk, so an error in the walk cannot
    // hide one in the writer.
    const auto segmentos = teste::SegmentosPorZlib(a);
    ASSERT_GT(segmentos.size(), 60u);
    const auto le = [&a](std::int64_t de, std::uint8_t* p, std::size_t n) {
        std::memcpy(p, a.data() + de, n);
    };
    struct Caso {
        const char* nome;
        std::size_t corte, tirados;  // the stretch taken out
        Octetos antes, depois;       // put in front and at the end
    };
    const Caso casos[] = {
        {"a stretch out of the middle", 700000, 123457, {}, {}},
        {"a stretch over a piece start", 500000, 300000, {}, {}},
        {"a little in front", 0, 0, Aleatorio(1000, 5), {}},
        {"more at the end", c.size(), 0, {}, Misto(70000)},
        {"the first bytes out", 0, 5000, {}, {}},
    };
    for (const auto& [k, verifica] :
         [&] {
             std::vector<std::pair<const Caso&, bool>> v;
             for (const Caso& caso : casos)
                 for (const bool b : {false, true}) v.emplace_back(caso, b);
             return v;
         }()) {
        SCOPED_TRACE(std::string(k.nome) + (verifica ? ", checked" : ""));
        z.verificaCopias = verifica;
        Octetos novo = k.antes;
        novo.insert(novo.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k.corte));
        novo.insert(novo.end(), c.begin() + static_cast<std::ptrdiff_t>(k.corte + k.tirados),
                    c.end());
        novo.insert(novo.end(), k.depois.begin(), k.depois.end());
        // The segments whose content and history come whole on one side
        // of the cut, at their new places.
        std::vector<SegmentoACopiar> copias;
        const auto fim = static_cast<std::int64_t>(k.corte);
        for (const auto& g : segmentos) {
            // A segment with history is usable if the 32 KiB before it survive as well, so its
            // needed range starts that much earlier. With 123457 bytes cut at 700000 the tail
            // begins at 823457: a segment at 868352 needs bytes from 835584 on and moves to
            // 744895, while one at 851968 would need 819200, which is gone.
            const std::int64_t de =
                g.conteudo - (g.semHistoria ? 0 : static_cast<std::int64_t>(kDicionario));
            const std::int64_t ate = g.conteudo + g.comprimento;
            const auto desvio = static_cast<std::int64_t>(k.antes.size());
            if (de >= 0 && ate <= fim)
                copias.push_back({g.conteudo + desvio, g});
            else if (de >= fim + static_cast<std::int64_t>(k.tirados))
                copias.push_back({g.conteudo + desvio - static_cast<std::int64_t>(k.tirados), g});
        }
        EscritorEnvelope e(Caminho("b.trf"), static_cast<std::int32_t>(novo.size()), 9, z);
        // The copies are announced before any content is fed. le serves the old bytes from memory
        // by file offset; the path names the stored file, and no a.trf exists in this test.
        e.CopiaSegmentos(copias, le, Caminho("a.trf"));
        // Fed as a save feeds it, passing over what the writer skips.
        std::size_t lidos = 0, saltados = 0;
        for (std::size_t i = 0; i < novo.size(); i += 100000) {
            const std::size_t n = std::min<std::size_t>(100000, novo.size() - i);
            std::size_t feito = i;
            // The first callback supplies bytes; the second is told of bytes the writer does not
            // want because a copy covers them. Both must advance feito, or the next read would
            // take content from the wrong place.
            e.EscreveCom(
                n,
                [&](std::uint8_t* p, std::size_t j) {
                    std::memcpy(p, novo.data() + feito, j);
                    feito += j;
                    lidos += j;
                },
                [&](std::size_t j) {
                    feito += j;
                    saltados += j;
                });
        }
        e.Conclui();
        // A checked copy is compared with the content, so the writer asks for every byte and skips
        // none.
        if (verifica)
            EXPECT_EQ(saltados, 0u);
        else
            EXPECT_GT(saltados, novo.size() / 2);
        const Octetos b = Le(pasta_ / "b.trf");
        EXPECT_EQ(Uncompress(b, novo.size()), novo);
        EXPECT_GT(e.ConteudoCopiado(), static_cast<std::int64_t>(novo.size() / 2));
        // The stream still splits into pieces behind markers, each of which
        // inflates on its own, about one per 256 KiB of content.
        std::vector<std::size_t> inicios = {kInicioDeflate};
        for (const auto& g : teste::SegmentosPorZlib(b)) {
            const auto f = static_cast<std::size_t>(g.fluxo);
            if (f >= kInicioDeflate + sizeof kMarcaPeca &&
                std::memcmp(b.data() + f - sizeof kMarcaPeca, kMarcaPeca, sizeof kMarcaPeca) == 0)
                inicios.push_back(f);
        }
        // One piece fewer than the whole division is allowed: 1376543 bytes over 262144 give 5, so
        // 4 pieces are enough.
        EXPECT_GE(inicios.size() + 1, novo.size() / z.peca);
        Octetos juntas;
        for (std::size_t i = 0; i < inicios.size(); ++i) {
            const bool ultima = i + 1 == inicios.size();
            const auto p = InflaSozinha(b, inicios[i], ultima ? b.size() - kSomaZlib : inicios[i + 1],
                                        ultima);
            ASSERT_TRUE(p.has_value()) << "piece " << i;
            juntas.insert(juntas.end(), p->begin(), p->end());
        }
        EXPECT_EQ(juntas, novo);
        // Made just before the reading, so that it counts the roads that reading takes. The last
        // callback empties lido, so a reading that starts over does not leave its first bytes
        // there twice.
        const teste::ContaEstradas estradas;
        Octetos lido;
        ASSERT_EQ(PercorreFicheiro(
                      Caminho("b.trf"),
                      [&](std::int32_t, const std::uint8_t* p, std::size_t n) {
                          lido.insert(lido.end(), p, p + n);
                      },
                      [&] { lido.clear(); }),
                  Z_OK);
        EXPECT_EQ(lido, novo);
        EXPECT_TRUE(estradas.SoPecas());
    }

    // A copy one segment off: its check fails the write.
    std::vector<SegmentoACopiar> errada = {{segmentos[5].conteudo, segmentos[6]}};
    // Segment 6 is announced at the place of segment 5 and given its length, so the entry fits the
    // layout and it is the content that is wrong.
    errada[0].segmento.comprimento = segmentos[5].comprimento;
    z.verificaCopias = true;
    EscritorEnvelope e(Caminho("c.trf"), static_cast<std::int32_t>(c.size()), 9, z);
    e.CopiaSegmentos(errada, le, Caminho("a.trf"));
    EXPECT_THROW(
        {
            e.Escreve(c.data(), c.size());
            e.Conclui();
        },
        Erro);
    // The writer still exists here, so the name must be free even before its destructor has run.
    EXPECT_FALSE(fs::exists(pasta_ / "c.trf"));
}

// A save of a stream written before pieces, with the real piece size: every
// segment is copied that may stand, so its pieces reach the longest a writer
// makes, and every later reading still takes them piece by piece.
TEST_F(Escritor, AsPecasMaisLongasQueUmaGravacaoFazSaoLidasPecaAPeca) {
    Compressao antiga = Paralela(4);
    // A piece size of 2^40 bytes is beyond any content that the 32-bit length can declare, so no
    // second piece starts and the whole stream shares one history.
    antiga.peca = std::size_t{1} << 40;
    const Octetos c = Misto(2 * kMaxPeca + 3 * B + 777);
    const Octetos a = Escreve(c, antiga);
    IndiceRetoma indice;
    {
        plataforma::FicheiroLeitura f(Caminho("e.trf"));
        ASSERT_EQ(PercorreFicheiro(
                      f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, [] {}, indice),
                  Z_OK);
    }
    std::vector<SegmentoACopiar> copias;
    // The content does not change, so each segment is offered at its own place. Which of them can
    // stand is left to the writer, which has to break the history to start pieces.
    for (const auto& g : indice.segmentos()) copias.push_back({g.conteudo, g});
    ASSERT_GT(copias.size(), 40u);
    {
        EscritorEnvelope e(Caminho("b.trf"), static_cast<std::int32_t>(c.size()), 9, Paralela(4));
        e.CopiaSegmentos(
            copias,
            [&a](std::int64_t de, std::uint8_t* p, std::size_t n) {
                std::memcpy(p, a.data() + de, n);
            },
            Caminho("e.trf"));
        e.EscreveCom(
            c.size(), [&, feito = std::size_t{0}](std::uint8_t* p, std::size_t j) mutable {
                std::memcpy(p, c.data() + feito, j);
                feito += j;
            });
        e.Conclui();
        EXPECT_GT(e.ConteudoCopiado(), static_cast<std::int64_t>(c.size() / 2));
    }
    ASSERT_EQ(Uncompress(Le(pasta_ / "b.trf"), c.size()), c);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        DefineThreadsDeLeitura(threads);
        const teste::ContaEstradas estradas;
        plataforma::FicheiroLeitura f(Caminho("b.trf"));
        IndiceRetoma novo;
        Octetos lido;
        const std::int32_t rc = PercorreFicheiro(
            f,
            [&](std::int32_t, const std::uint8_t* p, std::size_t n) {
                lido.insert(lido.end(), p, p + n);
            },
            [&] { lido.clear(); }, novo);
        Bytes guardado;
        const std::int32_t rc2 = DecompressFile(Caminho("b.trf"), guardado);
        // Put back before the assertions: a failed ASSERT returns at once and would leave the
        // thread count set for later tests. That is why both results are held in variables first.
        DefineThreadsDeLeitura(0);
        ASSERT_EQ(rc, Z_OK);
        ASSERT_EQ(rc2, Z_OK);
        EXPECT_EQ(lido, c);
        EXPECT_TRUE(Octetos(guardado.data(), guardado.data() + guardado.size()) == c);
        EXPECT_TRUE(estradas.SoPecas());
        EXPECT_EQ(estradas.Desde().pecas, 2u);
        // The pieces, from the walk's piece starts: the first two as long
        // as a writer makes them.
        std::vector<std::int64_t> inicios;
        // A segment without history is a piece start. The content length is added as the end of
        // the last piece, so neighbouring differences give the lengths; three entries are needed
        // for the first two.
        for (const auto& g : novo.segmentos())
            if (g.semHistoria) inicios.push_back(g.conteudo);
        inicios.push_back(static_cast<std::int64_t>(c.size()));
        ASSERT_GE(inicios.size(), 3u);
        EXPECT_EQ(inicios[1] - inicios[0], static_cast<std::int64_t>(kMaxPeca));
        EXPECT_EQ(inicios[2] - inicios[1], static_cast<std::int64_t>(kMaxPeca));
    }
}

// A small stream (one piece, no marker) saved after an edit: the copied
// segments no longer end at multiples of the block, and every later reading
// still takes the first road there is, ISA-L's where the build has it, with
// no second reading.
TEST_F(Escritor, UmFluxoPequenoEditadoELidoPelaPrimeiraEstrada) {
    const Octetos c = Misto(6 * B + 777);
    const Octetos a = Escreve(c, Paralela(3));
    IndiceRetoma indice;
    {
        plataforma::FicheiroLeitura f(Caminho("e.trf"));
        ASSERT_EQ(PercorreFicheiro(
                      f, [](std::int32_t, const std::uint8_t*, std::size_t) {}, [] {}, indice),
                  Z_OK);
    }
    struct Caso {
        const char* nome;
        std::size_t corte, tirados;  // the stretch taken out
    };
    // Taking B + 3 bytes out in the second case moves a segment from 4 * B to 3 * B - 3, so its
    // end no longer falls on a multiple of the block.
    const Caso casos[] = {
        {"a stretch out of the first block", 1000, 70001},
        {"a stretch over two blocks", B + B / 2, B + 3},
        {"almost a block out of the third", 2 * B + 10, B - 4000},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        Octetos novo(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(k.corte));
        novo.insert(novo.end(), c.begin() + static_cast<std::ptrdiff_t>(k.corte + k.tirados),
                    c.end());
        std::vector<SegmentoACopiar> copias;
        for (const auto& g : indice.segmentos()) {
            const std::int64_t de =
                g.conteudo - (g.semHistoria ? 0 : static_cast<std::int64_t>(kDicionario));
            // Segments before the cut keep their place; those whose content and history lie past
            // it move back by tirados. What straddles the cut, or has lost part of its history, is
            // compressed anew.
            if (g.conteudo + g.comprimento <= static_cast<std::int64_t>(k.corte) && de >= 0)
                copias.push_back({g.conteudo, g});
            else if (de >= static_cast<std::int64_t>(k.corte + k.tirados))
                copias.push_back({g.conteudo - static_cast<std::int64_t>(k.tirados), g});
        }
        EscritorEnvelope e(Caminho("b.trf"), static_cast<std::int32_t>(novo.size()), 9,
                           Paralela(3));
        e.CopiaSegmentos(
            copias,
            [&a](std::int64_t de, std::uint8_t* p, std::size_t n) {
                std::memcpy(p, a.data() + de, n);
            },
            Caminho("e.trf"));
        e.EscreveCom(novo.size(),
                     [&, feito = std::size_t{0}](std::uint8_t* p, std::size_t j) mutable {
                         std::memcpy(p, novo.data() + feito, j);
                         feito += j;
                     });
        e.Conclui();
        ASSERT_GT(e.ConteudoCopiado(), static_cast<std::int64_t>(2 * B));
        ASSERT_EQ(Uncompress(Le(pasta_ / "b.trf"), novo.size()), novo);
        // The layout the reader meets: blocks that end off the multiples.
        bool foraDoMultiplo = false;
        for (const auto& g : teste::SegmentosPorZlib(Le(pasta_ / "b.trf")))
            foraDoMultiplo = foraDoMultiplo || (g.conteudo + g.comprimento) % static_cast<std::int64_t>(B) != 0;
        ASSERT_TRUE(foraDoMultiplo);
        for (const bool comIndice : {false, true}) {
            SCOPED_TRACE(comIndice ? "with an index" : "kept");
            const teste::ContaEstradas estradas;
            Octetos lido;
            std::int32_t rc;
            if (comIndice) {
                plataforma::FicheiroLeitura f(Caminho("b.trf"));
                IndiceRetoma outro;
                rc = PercorreFicheiro(
                    f,
                    [&](std::int32_t, const std::uint8_t* p, std::size_t n) {
                        lido.insert(lido.end(), p, p + n);
                    },
                    [&] { lido.clear(); }, outro);
            } else {
                Bytes b;
                rc = DecompressFile(Caminho("b.trf"), b);
                lido.assign(b.data(), b.data() + b.size());
            }
            ASSERT_EQ(rc, Z_OK);
            EXPECT_EQ(lido, novo);
            const Estradas d = estradas.Desde();
            // A road that gave up part of the way would show as a restart. The road expected
            // depends on how the tests were built, and the count of 1 says that one reading was
            // enough.
            EXPECT_EQ(d.recomecos, 0u);
#ifdef PACOTIM_COM_ISAL
            EXPECT_EQ(d.isal, 1u);
#else
            EXPECT_EQ(d.zlib, 1u);
#endif
        }
    }
}

// The stored file gives other bytes than the walk read, in a copy the writer
// passes over (a byte in its middle) or takes its history from (its last):
// the write fails naming the stored file, checked or not, and leaves nothing.
TEST_F(Escritor, UmaCopiaCujosBytesMudaramFalhaAGravacao) {
    Compressao z = Paralela(3, 16 * 1024);
    z.peca = 256 * 1024;
    const Octetos c = Misto(600000);
    const Octetos a = Escreve(c, z);
    const auto segmentos = teste::SegmentosPorZlib(a);
    ASSERT_GT(segmentos.size(), 20u);
    std::vector<SegmentoACopiar> copias;
    // Segments that begin within the first 32 KiB are left out, so the first two are compressed
    // anew and the copies start with the one at 32768.
    for (const auto& g : segmentos)
        if (g.conteudo >= static_cast<std::int64_t>(kDicionario)) copias.push_back({g.conteudo, g});
    const SegmentoFluxo& alvo = segmentos[10];
    for (const std::int64_t onde : {alvo.fluxo + alvo.bytes / 2, alvo.fluxo + alvo.bytes - 6}) {
        for (const bool verifica : {false, true}) {
            SCOPED_TRACE(std::to_string(onde) + (verifica ? ", checked" : ""));
            Octetos mudado = a;
            // One flipped bit keeps the length and the offsets. The entries in copias still carry
            // the checksums of the old bytes, so the two no longer agree.
            mudado[static_cast<std::size_t>(onde)] ^= 0x01;
            z.verificaCopias = verifica;
            EscritorEnvelope e(Caminho("b.trf"), static_cast<std::int32_t>(c.size()), 9, z);
            e.CopiaSegmentos(
                copias,
                [&](std::int64_t de, std::uint8_t* p, std::size_t n) {
                    std::memcpy(p, mudado.data() + de, n);
                },
                Caminho("a.trf"));
            try {
                e.Escreve(c.data(), c.size());
                e.Conclui();
                ADD_FAILURE() << "the write went through";
            } catch (const ErroArquivoAlterado& erro) {
                EXPECT_EQ(erro.caminho(), Caminho("a.trf"));
                EXPECT_NE(std::string(erro.what()).find("foi alterado no disco"),
                          std::string::npos)
                    << erro.what();
            }
            EXPECT_FALSE(fs::exists(pasta_ / "b.trf"));
        }
    }
}

TEST_F(Escritor, UmFluxoParaleloQuePassaACapacidadeFalhaComoOCompress2) {
    teste::Escreve(pasta_ / "e.trf", "anterior");
    // Random bytes in tiny blocks: every block costs its flush on top.
    const Octetos c = Aleatorio(20000);
    // 20000 bytes in blocks of 64 make 313 blocks. Their sync markers alone take more than 1200
    // bytes, and noise saves nothing to pay for them, so the stream outgrows the small margin
    // compress2 has for content that does not compress.
    std::vector<Compressao> formas = {Paralela(2, 64)};
    if (MaximaDisponivel()) {
        formas.push_back(Paralela(2, 64));
        formas.back().forma = Forma::Maxima;
    }
    for (const auto& z : formas) {
        try {
            Escreve(c, z);
            ADD_FAILURE() << "a stream past the capacity was written";
        } catch (const ErroZlib& erro) {
            EXPECT_EQ(erro.codigo(), Z_BUF_ERROR);
        }
        EXPECT_EQ(Le(pasta_ / "e.trf"), teste::DeTexto("anterior"));
        EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"e.trf"});
    }
}

// The limit is below the largest 32-bit value, 2147483647, so kMaxConteudo + 1 is still a positive
// length and the refusal comes from the writer's own check. The folder stays empty because the
// constructor refuses before leaving a file.
TEST_F(Escritor, UmConteudoMaiorDoQueOMaximoERecusadoComONomeDoArquivo) {
    try {
        EscritorEnvelope e(Caminho("e.trf"), kMaxConteudo + 1, 9, Paralela(1));
        ADD_FAILURE() << "accepted";
    } catch (const ErroTransbordo& erro) {
        EXPECT_EQ(erro.what(),
                  "Não é possível gravar \"" + Caminho("e.trf") +
                      "\": o conteúdo excederia o máximo de 2126221421 bytes (2,0 GB)");
    }
    EXPECT_TRUE(Listagem(pasta_).empty());
}

// ---- The maximum form.

TEST_F(Escritor, SemZopfliAFormaMaximaERecusada) {
    // The opposite condition of the Maxima fixture below: without zopfli the constructor has to
    // refuse the form, naming the file and what is missing, and not fall back to another form.
    if (MaximaDisponivel()) GTEST_SKIP() << "com zopfli";
    Compressao z;
    z.forma = Forma::Maxima;
    try {
        EscritorEnvelope e(Caminho("e.trf"), 10, 9, z);
        ADD_FAILURE() << "accepted";
    } catch (const Erro& erro) {
        EXPECT_NE(std::string(erro.what()).find(Caminho("e.trf")), std::string::npos);
        EXPECT_NE(std::string(erro.what()).find("zopfli"), std::string::npos);
    }
    EXPECT_TRUE(Listagem(pasta_).empty());
}

// Fixture for builds with zopfli. A skip in SetUp keeps the test body from running, while TearDown
// still runs.
class Maxima : public Escritor {
  protected:
    void SetUp() override {
        Escritor::SetUp();
        if (!MaximaDisponivel()) GTEST_SKIP() << "sem zopfli";
    }
    static Compressao Max(unsigned threads, std::size_t bloco = 0) {
        Compressao z = Paralela(threads, bloco);
        z.forma = Forma::Maxima;
        return z;
    }
};

TEST_F(Maxima, UncompressDevolveOConteudoEOsBytesNaoDependemDasThreads) {
    constexpr std::size_t M = 64 * 1024;  // zopfli is slow: small blocks
    struct Caso {
        const char* nome;
        Octetos conteudo;
        std::size_t bloco;
    };
    // Blocks of 4096 bytes make the 32 KiB history span eight blocks; 90 of them and 7 bytes leave
    // a short last one.
    const Caso casos[] = {
        {"um byte", {42}, M},
        {"um bloco exacto", Misto(M), M},
        {"um bloco e um byte", Misto(M + 1), M},
        {"muitos blocos", Misto(9 * M + 4321), M},
        {"blocos menores do que o histórico", Misto(90 * 4096 + 7), 4096},
        {"incompressível", Aleatorio(3 * M + 17), M},
        {"muito repetitivo", Octetos(9 * M, 'a'), M},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const Octetos e = Escreve(c.conteudo, Max(4, c.bloco));
        ASSERT_GE(e.size(), 6u);
        EXPECT_EQ(LeInt32(e.data()), static_cast<std::int32_t>(c.conteudo.size()));
        EXPECT_EQ(e[4], 0x78);
        EXPECT_EQ(e[5], 0xDA);  // the level-9 header
        EXPECT_TRUE(Uncompress(e, c.conteudo.size()) == c.conteudo);
        EXPECT_TRUE(Escreve(c.conteudo, Max(2, c.bloco), 7777) == e);
    }
    // Smaller than the default form where there is something to gain.
    const Octetos misto = Misto(8 * M);
    const Octetos e = Escreve(misto, Max(3, M));
    // Both streams hold the same content, so the smaller size is what the slower form gains; the
    // parallel one uses its usual blocks of B bytes.
    EXPECT_LT(e.size(), Escreve(misto, Paralela(3)).size());
    EXPECT_TRUE(Escreve(misto, Max(8, M), misto.size()) == e);
    // Each block reaches back into the whole 32 KiB before it: one byte less
    // of history changes the bytes (zlib never reaches that far).
    EXPECT_EQ(teste::Sha256(e.data(), e.size()),
              "9e3cb25a7aa2968610dfad019aee61223fa7e8f990d58e95d61b459c98e01ece");
}

}  // namespace
}  // namespace pacotim::modCompression
