/*
 * Compresses content into envelopes and inflates them back, in memory or from files. The buffer
 * forms hand the work to compress2 and uncompress in one call. File readings open the envelope,
 * size the output from its declared length, then try the roads of Infla in order, with zlib from
 * the first byte as the last resort. zlib's faults come back as return codes, while empty input,
 * empty content and capacity overflows are raised. The road counters and the thread setting are
 * atomics shared by the whole process.
 */
#include "modCompression.h"

#include <zlib.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "envelope/escritor_envelope.h"
#include "envelope/fios.h"
#include "envelope/formato_envelope.h"
#include "envelope/leitura_comum.h"
#include "envelope/leitura_isal.h"
#include "envelope/leitura_pecas.h"
#include "envelope/leitura_zlib.h"
#include "envelope/retoma.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim::modCompression {
namespace {

using leitura::Entrada;
using leitura::FicheiroLeitura;
using leitura::Pecas;
using leitura::Registo;
using leitura::Saida;
using leitura::SaidaEmFluxo;

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// EstradasTomadas' counts.
std::atomic<std::uint64_t> pelasPecas{0}, peloIsal{0}, peloZlib{0}, recomecos{0};

// The output capacity for n bytes to compress, which must be 1 to 2^31 - 1.
std::int32_t CapacidadeParaComprimir(std::size_t n) {
    if (n == 0) throw Erro("Não há dados para comprimir");
    if (n > static_cast<std::size_t>(kMax32))
        throw ErroTransbordo("Os dados a comprimir excedem 2147483647 bytes");
    // Passing the test above is not enough: the extra 1% + 12 makes Capacidade raise from roughly
    // 2126 million bytes on.
    return Capacidade(static_cast<std::int64_t>(n));
}

// Compresses n bytes into a fresh output area; on success *out holds the
// stream (trimmed to zlib's length).
std::int32_t Comprime(const std::uint8_t* in, std::size_t n, std::int16_t level, Bytes& out) {
    const std::int32_t cap = CapacidadeParaComprimir(n);
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    // Goes in as the room available and comes back as the stream's length, which Encolhe then
    // trims to.
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = compress2(area.data(), &destLen, in, static_cast<uLong>(n), level);
    if (rc == Z_OK) {
        area.Encolhe(destLen);
        out = std::move(area);
    }
    return rc;
}

// Inflates n stream bytes into out, which changes only on success. contentLength sizes the area
// and is not compared with the real length: 100 gives room for 113 bytes, so a stream of 105 is
// accepted.
std::int32_t Descomprime(const std::uint8_t* in, std::size_t n, std::int32_t contentLength,
                         Bytes& out, const std::string& origem) {
    const std::int32_t cap = Capacidade(contentLength);
    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = uncompress(area.data(), &destLen, in, static_cast<uLong>(n));
    if (rc != Z_OK) return rc;
    // Tested after rc, so a damaged stream gives its code and only a sound, empty one raises.
    if (destLen == 0)
        throw Erro(origem.empty() ? std::string("O conteúdo comprimido não tem nenhum byte")
                                  : "O ficheiro " + Aspas(origem) + " não tem conteúdo");
    area.Encolhe(destLen);
    out = std::move(area);
    return rc;
}

// The length of a source file, which must hold 1 to 2^31 - 1 bytes.
std::int64_t TamanhoFonte(FicheiroLeitura& f) {
    const std::int64_t n = f.Tamanho();
    if (n == 0) throw ErroFicheiro(f.caminho(), "O ficheiro " + Aspas(f.caminho()) + " está vazio");
    if (n > kMax32)
        throw ErroFicheiro(f.caminho(),
                           "O ficheiro " + Aspas(f.caminho()) + " excede 2147483647 bytes");
    return n;
}

// Reads a whole source file.
Bytes LeFonte(const std::string& source) {
    FicheiroLeitura f(source);
    const std::int64_t n = TamanhoFonte(f);
    Bytes b = Bytes::PorIniciar(static_cast<std::size_t>(n));
    f.LeEm(0, b.data(), b.size());
    return b;
}

std::atomic<unsigned> threadsDeLeitura{0};

}  // namespace

// Worked cases: 50 gives 62.5, a tie that goes to the even 62; 150 gives 163.5, which goes to 164.
// A slightly negative m still fits: -1 gives 10.99, so 11, and -12 gives -0.12, which rounds to
// zero. From -13 down it raises.
std::int32_t Capacidade(std::int64_t m) {
    const double c = static_cast<double>(m) + static_cast<double>(m) * 0.01 + 12.0;
    // Round half to even, whatever the current rounding mode is.
    const int modo = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(c);
    // Restored before the range test, so the caller's rounding mode survives the throw too.
    std::fesetround(modo);
    // The range is judged on the double, since converting one that does not fit an int32_t is
    // undefined. Negative zero is not below 0 and passes as capacity 0.
    if (r < 0 || r > static_cast<double>(kMax32))
        throw ErroTransbordo("A capacidade para " + std::to_string(m) +
                             " bytes não cabe num inteiro de 32 bits");
    return static_cast<std::int32_t>(r);
}

// The stream does not carry the content's length, so the caller must keep data.size() from before
// the call to give it to DecompressBuffer.
std::int32_t CompressBuffer(std::vector<std::uint8_t>& data, std::int16_t level) {
    Bytes out;
    const std::int32_t rc = Comprime(data.data(), data.size(), level, out);
    if (rc == Z_OK) data.assign(out.data(), out.data() + out.size());
    return rc;
}

std::int32_t DecompressBuffer(std::vector<std::uint8_t>& data, std::int32_t contentLength) {
    Bytes out;
    const std::int32_t rc = Descomprime(data.data(), data.size(), contentLength, out, "");
    if (rc == Z_OK) data.assign(out.data(), out.data() + out.size());
    return rc;
}

std::int32_t CompressToFile(const std::uint8_t* content, std::size_t n,
                            const std::string& destination, std::int16_t level) {
    // Called for its checks alone: it raises before the destination is touched, and makes the
    // narrowing of n below lossless.
    CapacidadeParaComprimir(n);
    const auto comprimento = static_cast<std::int32_t>(n);
    try {
        Compressao exacta;
        exacta.forma = Forma::Exacta;
        EscritorEnvelope e(destination, comprimento, level, exacta);
        e.Escreve(content, n);
        e.Conclui();
    } catch (const ErroZlib& erro) {
        return erro.codigo();
    }
    return Z_OK;
}

namespace {
// The declared content length of an envelope of n bytes, and its capacity.
std::pair<std::int32_t, std::int32_t> Declarado(FicheiroLeitura& f, const std::string& source) {
    std::uint8_t campo[kCampoComprimento];
    f.LeEm(0, campo, kCampoComprimento);
    // The field is signed: the bytes F4 FF FF FF read as -12. Lengths from -12 to -1 still have a
    // capacity, 0 to 11, and are not refused here.
    const std::int32_t contentLength = LeInt32(campo);
    try {
        return {contentLength, Capacidade(contentLength)};
    } catch (const ErroTransbordo&) {
        throw ErroTransbordo("O ficheiro " + Aspas(source) +
                             (contentLength < 0
                                  ? " declara um conteúdo de tamanho negativo (" +
                                        std::to_string(contentLength) + ")"
                                  : " declara um conteúdo de " + std::to_string(contentLength) +
                                        " bytes, que não pode ser lido"));
    }
}

// Inflates the stream of f into saida: ISA-L, checked by zlib segment by
// segment, where the build has it; otherwise, or on any disagreement, zlib
// from the start. uncompress's code.
template <class S>
std::int32_t Infla(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    // Output and index go back together: the abandoned road may already have delivered content and
    // recorded points, and zlib will produce both again from the first byte.
    const auto recomeca = [&] {
        recomecos.fetch_add(1, std::memory_order_relaxed);
        saida.Recomeca();
        registo.Recomeca();
    };
    switch (leitura::InflaPecas(f, n, saida, registo)) {
        case Pecas::Feitas:
            pelasPecas.fetch_add(1, std::memory_order_relaxed);
            // The pieces road can end well although the receiver raised. The stream is now known
            // to be sound, so the receiver's error may surface.
            if (saida.defeito()) std::rethrow_exception(saida.defeito());
            return Z_OK;
        case Pecas::Falharam:
            // A failed pieces road goes straight to zlib, without trying ISA-L.
            recomeca();
            break;
        // No restart is needed before the next road here, unlike after Falharam.
        case Pecas::Nenhuma:
#ifdef PACOTIM_COM_ISAL
            if (leitura::InflaIsalVerificado(f, n, saida, registo)) {
                peloIsal.fetch_add(1, std::memory_order_relaxed);
                return Z_OK;
            }
            recomeca();
#endif
            break;
    }
    // Counted before the result is known, so streams that zlib refuses count too; the other two
    // roads count only when they succeed.
    peloZlib.fetch_add(1, std::memory_order_relaxed);
    return leitura::InflaZlib(Entrada(f, n), saida, registo);
}

// Callers check the stream's code first, so that a damaged stream is reported by its code and not
// as empty.
[[noreturn]] void SemConteudo(const std::string& source) {
    throw Erro("O ficheiro " + Aspas(source) + " não tem conteúdo");
}

// An envelope about to be inflated: the file's length, the declared content
// length and its output capacity.
struct Envelope {
    std::int64_t n = 0;
    std::int32_t declarado = 0, cap = 0;
};

// Reads what precedes the stream of the envelope in f. uncompress's code
// for a file too short to hold a stream; a capacity of 0 is judged here,
// where even a sound stream gives no content.
std::int32_t AbreEnvelope(FicheiroLeitura& f, Envelope& e) {
    e.n = TamanhoFonte(f);
    // A file of 1 to 4 bytes has no stream byte after the length field; an empty one has already
    // raised in TamanhoFonte.
    if (e.n <= static_cast<std::int64_t>(kCampoComprimento)) return Z_DATA_ERROR;
    std::tie(e.declarado, e.cap) = Declarado(f, f.caminho());
    // Only a declared length of -12 rounds to this. InflaSemEspaco still reads the stream, so
    // damage is told apart from a sound stream without content.
    if (e.cap == 0) {
        const std::int32_t rc = leitura::InflaSemEspaco(f, e.n);
        if (rc != Z_OK) return rc;
        SemConteudo(f.caminho());
    }
    return Z_OK;
}
}  // namespace

std::int32_t DecompressFile(const std::string& source, Bytes& content, const Receptor& recebe,
                            const std::function<void()>& recomeca) {
    FicheiroLeitura f(source);
    Envelope e;
    if (const std::int32_t rc = AbreEnvelope(f, e); rc != Z_OK) return rc;
    // The area grows with the content, so a length that lies costs nothing.
    Saida saida(static_cast<std::size_t>(e.cap), e.declarado, recebe, recomeca);
    // With no index to fill, InflaZlib has no reason to stop at block edges.
    Registo nenhum(nullptr, e.cap);
    const std::int32_t rc = Infla(f, e.n, saida, nenhum);
    f.Fecha();
    if (rc != Z_OK) return rc;
    if (saida.produzidos() == 0) SemConteudo(source);
    // The only place that changes content, so every earlier return or throw leaves it as it was.
    content = std::move(saida).Conteudo();
    return Z_OK;
}

namespace {
// The reading shared by both PercorreFicheiro forms. indice may be null; f stays open and belongs
// to the caller.
std::int32_t Percorre(FicheiroLeitura& f, const Receptor& recebe,
                      const std::function<void()>& recomeca, IndiceRetoma* indice) {
    Envelope e;
    if (const std::int32_t rc = AbreEnvelope(f, e); rc != Z_OK) return rc;
    SaidaEmFluxo saida(static_cast<std::size_t>(e.cap), e.declarado, recebe, recomeca);
    Registo registo(indice, e.cap);
    const std::int32_t rc = Infla(f, e.n, saida, registo);
    if (rc != Z_OK) return rc;
    if (saida.produzidos() == 0) SemConteudo(f.caminho());
    // The length is the count really produced, not the declared one, and is set only once the
    // stream has ended well. LeitorConteudo takes it as its limit when it is given no end.
    if (indice) indice->DefineComprimento(static_cast<std::int64_t>(saida.produzidos()));
    return Z_OK;
}
}  // namespace

std::int32_t PercorreFicheiro(const std::string& source, const Receptor& recebe,
                              const std::function<void()>& recomeca) {
    FicheiroLeitura f(source);
    const std::int32_t rc = Percorre(f, recebe, recomeca, nullptr);
    f.Fecha();
    return rc;
}

// Leaves f open, so the caller can go on to read from the points in indice through the same file.
std::int32_t PercorreFicheiro(FicheiroLeitura& f, const Receptor& recebe,
                              const std::function<void()>& recomeca, IndiceRetoma& indice) {
    return Percorre(f, recebe, recomeca, &indice);
}

void DefineFalhasIsalDeTeste(const FalhasIsal* falhas) {
    leitura::DefineFalhasIsal(falhas);
}

// The four counts are loaded one by one, so a reading that ends meanwhile may show in some and not
// in others.
Estradas EstradasTomadas() {
    return {pelasPecas.load(), peloIsal.load(), peloZlib.load(), recomecos.load()};
}

void DefineThreadsDeLeitura(unsigned threads) {
    threadsDeLeitura.store(threads);
}

// Asked afresh on each call. LeitorConteudo also falls back on it when it is given 0 threads.
unsigned ThreadsDeLeitura() {
    const unsigned n = threadsDeLeitura.load();
    return n > 0 ? n : ThreadsDaMaquina();
}

std::int32_t CompressFileTo(const std::string& source, const std::string& destination,
                            std::int16_t level) {
    // The source is in memory in full before the destination is written, which is what lets both
    // be the same file.
    Bytes content = LeFonte(source);
    return CompressToFile(content.data(), content.size(), destination, level);
}

std::int32_t DecompressFileTo(const std::string& source, const std::string& destination) {
    Bytes content;
    const std::int32_t rc = DecompressFile(source, content);
    if (rc != Z_OK) return rc;
    // Reached only with the whole content in hand, so a refused stream never touches the
    // destination. Unlike CompressFileTo, this write asks for no sync.
    plataforma::EscreveFicheiro(destination, content.data(), content.size(),
                                plataforma::Sincronia::Nao);
    return rc;
}

}  // namespace pacotim::modCompression
