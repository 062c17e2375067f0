#include "modCompression.h"

#include <zlib.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "envelope/escritor_envelope.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

#ifdef PACOTIM_COM_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pacotim::modCompression {
namespace {

using plataforma::FicheiroLeitura;

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The output capacity for n bytes to compress, which must be 1 to 2^31 - 1.
std::int32_t CapacidadeParaComprimir(std::size_t n) {
    if (n == 0) throw Erro("Não há dados para comprimir");
    if (n > static_cast<std::size_t>(kMax32))
        throw ErroTransbordo("Os dados a comprimir excedem 2147483647 bytes");
    return Capacidade(static_cast<std::int64_t>(n));
}

// Compresses n bytes into a fresh output area; on success *out holds the
// stream (trimmed to zlib's length).
std::int32_t Comprime(const std::uint8_t* in, std::size_t n, std::int16_t level, Bytes& out) {
    const std::int32_t cap = CapacidadeParaComprimir(n);
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = compress2(area.data(), &destLen, in, static_cast<uLong>(n), level);
    if (rc == Z_OK) {
        area.Encolhe(destLen);
        out = std::move(area);
    }
    return rc;
}

constexpr std::size_t kPedaco = 256 * 1024;

// A deflate or inflate stream that is always ended.
struct FluxoZlib {
    enum Tipo { Deflate, Inflate };
    explicit FluxoZlib(Tipo t, int level = 0) : tipo(t) {
        rc = t == Deflate ? deflateInit(&s, level) : inflateInit(&s);
    }
    ~FluxoZlib() {
        if (rc != Z_OK) return;
        if (tipo == Deflate)
            deflateEnd(&s);
        else
            inflateEnd(&s);
    }
    FluxoZlib(const FluxoZlib&) = delete;
    FluxoZlib& operator=(const FluxoZlib&) = delete;
    int codigo() const { return rc; }

    z_stream s{};
    Tipo tipo;
    int rc;
};

// The code uncompress gives for inflate's last result.
std::int32_t CodigoUncompress(int rc, uInt avail_out) {
    if (rc == Z_STREAM_END) return Z_OK;
    if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
    if (rc == Z_BUF_ERROR && avail_out > 0) return Z_DATA_ERROR;  // input ran out
    return rc;
}

std::int32_t Descomprime(const std::uint8_t* in, std::size_t n, std::int32_t contentLength,
                         Bytes& out, const std::string& origem) {
    const std::int32_t cap = Capacidade(contentLength);
    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = uncompress(area.data(), &destLen, in, static_cast<uLong>(n));
    if (rc != Z_OK) return rc;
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

// Asks for huge pages for a large area that is about to be filled front to
// back: far fewer page faults. Only touched pages are ever made resident.
void PaginasGrandes(void* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto pagina = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto inicio = (reinterpret_cast<std::uintptr_t>(p) + pagina - 1) / pagina * pagina;
    const auto fim = (reinterpret_cast<std::uintptr_t>(p) + n) / pagina * pagina;
    if (fim > inicio + (2u << 20))
        (void)::madvise(reinterpret_cast<void*>(inicio), fim - inicio, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// The observer of an inflation, with what it needs besides the byte count.
struct Observacao {
    const Observador& observa;
    std::int32_t declarado;
    const std::uint8_t* area;
    void operator()(std::size_t n) const {
        if (observa) observa(declarado, area, n);
    }
};

// Inflation steps: the observer sees the output at least every kPasso bytes.
constexpr std::size_t kPasso = 1024 * 1024;
// What the fast road first inflates with zlib, under the observer's eye.
constexpr std::size_t kPrefixo = 256 * 1024;
// The largest content-to-stream ratio that the fast road takes.
constexpr std::int64_t kRazaoPlausivel = 64;
// The memory the fast road may take beyond 1.1 times the content.
constexpr std::int64_t kFolgaMemoria = 64 * 1024 * 1024;
// InflaDoFicheiro stopped at its output limit, before the stream's end.
constexpr std::int32_t kPorAcabar = 1;

// The same inflate calls as uncompress, fed from the file in pieces, with the
// output in steps. Stops with kPorAcabar once limite bytes are out and the
// stream goes on; otherwise returns uncompress's code. produzidos receives
// the bytes inflated.
std::int32_t InflaDoFicheiro(FicheiroLeitura& f, std::int64_t n, Bytes& area, std::size_t cap,
                             std::size_t limite, const Observacao& observacao,
                             std::size_t& produzidos) {
    FluxoZlib z(FluxoZlib::Inflate);
    if (z.codigo() != Z_OK) return z.codigo();
    z_stream& s = z.s;
    std::vector<std::uint8_t> pedaco(kPedaco);
    std::int64_t offset = 4;
    produzidos = 0;
    int rc;
    for (;;) {
        if (s.avail_in == 0 && offset < n) {
            const auto k = static_cast<std::size_t>(std::min<std::int64_t>(kPedaco, n - offset));
            f.LeEm(offset, pedaco.data(), k);
            offset += static_cast<std::int64_t>(k);
            s.next_in = pedaco.data();
            s.avail_in = static_cast<uInt>(k);
        }
        s.next_out = area.data() + produzidos;
        s.avail_out = static_cast<uInt>(std::min(kPasso, cap - produzidos));
        rc = inflate(&s, Z_NO_FLUSH);
        produzidos = static_cast<std::size_t>(s.total_out);
        observacao(produzidos);
        if (rc == Z_OK && produzidos >= limite && produzidos < cap) return kPorAcabar;
        if (rc != Z_OK) break;
    }
    return CodigoUncompress(rc, static_cast<uInt>(cap - produzidos));
}

#ifdef PACOTIM_COM_LIBDEFLATE
// The whole stream at once with libdeflate, the file read whole and freed
// before returning. False when it does not succeed.
bool InflaInteiro(FicheiroLeitura& f, std::int64_t n, Bytes& area, std::size_t cap,
                  std::size_t& produzidos) {
    Bytes stream = Bytes::PorIniciar(static_cast<std::size_t>(n - 4));
    PaginasGrandes(stream.data(), stream.size());
    f.LeEm(4, stream.data(), stream.size());
    struct Liberta {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Liberta> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    std::size_t lidos = 0;
    std::size_t saida = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(
        d.get(), stream.data(), stream.size(), area.data(), cap, &lidos, &saida);
    if (r != LIBDEFLATE_SUCCESS) return false;
    produzidos = saida;
    return true;
}
#endif

}  // namespace

std::int32_t Capacidade(std::int64_t m) {
    const double c = static_cast<double>(m) + static_cast<double>(m) * 0.01 + 12.0;
    // Round half to even, whatever the current rounding mode is.
    const int modo = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(c);
    std::fesetround(modo);
    if (r < 0 || r > static_cast<double>(kMax32))
        throw ErroTransbordo("A capacidade para " + std::to_string(m) +
                             " bytes não cabe num inteiro de 32 bits");
    return static_cast<std::int32_t>(r);
}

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

std::int32_t DecompressFile(const std::string& source, Bytes& content,
                            const Observador& observa) {
    FicheiroLeitura f(source);
    const std::int64_t n = TamanhoFonte(f);
    if (n <= 4) return Z_DATA_ERROR;
    std::uint8_t campo[4];
    f.LeEm(0, campo, 4);
    const std::int32_t contentLength = LeInt32(campo);
    std::int32_t cap;
    try {
        cap = Capacidade(contentLength);
    } catch (const ErroTransbordo& e) {
        throw ErroTransbordo(
            "O ficheiro " + Aspas(source) +
            (contentLength < 0
                 ? " declara um conteúdo de tamanho negativo (" + std::to_string(contentLength) + ")"
                 : " declara um conteúdo de " + std::to_string(contentLength) +
                       " bytes, que não pode ser lido"));
    }
    if (cap == 0) {
        // uncompress treats an output area of 0 bytes specially; let it.
        Bytes stream = Bytes::PorIniciar(static_cast<std::size_t>(n - 4));
        f.LeEm(4, stream.data(), stream.size());
        return Descomprime(stream.data(), stream.size(), contentLength, content, source);
    }

    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    PaginasGrandes(area.data(), area.size());
    const Observacao observacao{observa, contentLength, area.data()};
    std::size_t produzidos = 0;
    std::int32_t rc = Z_OK;
    bool rapido = false;
#ifdef PACOTIM_COM_LIBDEFLATE
    // A content far larger than its stream could be made of is read with
    // zlib to the end, so that the observer can stop it early.
    // It also holds the whole stream beside the content while it inflates:
    // only while that keeps within 1.1 times the content plus 64 MiB.
    rapido = contentLength > static_cast<std::int32_t>(kPrefixo) &&
             contentLength <= kRazaoPlausivel * (n - 4) &&
             n - 4 <= contentLength / 10 + kFolgaMemoria;
#endif
    rc = InflaDoFicheiro(f, n, area, static_cast<std::size_t>(cap),
                         rapido ? kPrefixo : static_cast<std::size_t>(cap), observacao, produzidos);
#ifdef PACOTIM_COM_LIBDEFLATE
    if (rc == kPorAcabar) {
        if (InflaInteiro(f, n, area, static_cast<std::size_t>(cap), produzidos)) {
            observacao(produzidos);
            rc = Z_OK;
        } else {
            // Damaged or too long: zlib from the start gives uncompress's code.
            rc = InflaDoFicheiro(f, n, area, static_cast<std::size_t>(cap),
                                 static_cast<std::size_t>(cap), observacao, produzidos);
        }
    }
#endif
    f.Fecha();
    if (rc != Z_OK) return rc;
    if (produzidos == 0) throw Erro("O ficheiro " + Aspas(source) + " não tem conteúdo");
    area.Encolhe(produzidos);
    content = std::move(area);
    return Z_OK;
}

std::int32_t CompressFileTo(const std::string& source, const std::string& destination,
                            std::int16_t level) {
    Bytes content = LeFonte(source);
    return CompressToFile(content.data(), content.size(), destination, level);
}

std::int32_t DecompressFileTo(const std::string& source, const std::string& destination) {
    Bytes content;
    const std::int32_t rc = DecompressFile(source, content);
    if (rc != Z_OK) return rc;
    plataforma::EscreveFicheiro(destination, content.data(), content.size(),
                                plataforma::Sincronia::Nao);
    return rc;
}

}  // namespace pacotim::modCompression
