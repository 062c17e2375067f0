#include "modCompression.h"

#include <zlib.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "platform/erros.h"
#include "platform/ficheiros.h"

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
    const std::int32_t cap = CapacidadeParaComprimir(n);

    // The same deflate calls as compress2, so the same stream, but written
    // out in pieces instead of into one output area the size of the input.
    FluxoZlib z(FluxoZlib::Deflate, level);
    if (z.codigo() != Z_OK) return z.codigo();
    plataforma::EscritaAtomica escrita(destination, plataforma::Sincronia::Sim,
                                       plataforma::Ligacao::Segue);
    std::uint8_t cabecalho[4];
    EscreveInt32(cabecalho, static_cast<std::int32_t>(n));
    escrita.Escreve(cabecalho, sizeof cabecalho);

    z_stream& s = z.s;
    s.next_in = const_cast<Bytef*>(content);
    s.avail_in = static_cast<uInt>(n);
    std::vector<std::uint8_t> pedaco(kPedaco);
    int rc;
    do {
        s.next_out = pedaco.data();
        s.avail_out = static_cast<uInt>(pedaco.size());
        rc = deflate(&s, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) return rc;
        // compress2 would have run out of room here.
        if (s.total_out > static_cast<uLong>(cap)) return Z_BUF_ERROR;
        escrita.Escreve(pedaco.data(), pedaco.size() - s.avail_out);
    } while (rc != Z_STREAM_END);
    escrita.Conclui();
    return Z_OK;
}

std::int32_t DecompressFile(const std::string& source, Bytes& content) {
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
        throw ErroTransbordo("O ficheiro " + Aspas(source) + " declara um conteúdo de " +
                             std::to_string(contentLength) + " bytes, que não pode ser lido");
    }
    if (cap == 0) {
        // uncompress treats an output area of 0 bytes specially; let it.
        Bytes stream = Bytes::PorIniciar(static_cast<std::size_t>(n - 4));
        f.LeEm(4, stream.data(), stream.size());
        return Descomprime(stream.data(), stream.size(), contentLength, content, source);
    }

    // The same inflate calls as uncompress, fed from the file in pieces.
    FluxoZlib z(FluxoZlib::Inflate);
    if (z.codigo() != Z_OK) return z.codigo();
    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    z_stream& s = z.s;
    s.next_out = area.data();
    s.avail_out = static_cast<uInt>(cap);
    std::vector<std::uint8_t> pedaco(kPedaco);
    std::int64_t offset = 4;
    int rc;
    do {
        if (s.avail_in == 0 && offset < n) {
            const auto k = static_cast<std::size_t>(std::min<std::int64_t>(kPedaco, n - offset));
            f.LeEm(offset, pedaco.data(), k);
            offset += static_cast<std::int64_t>(k);
            s.next_in = pedaco.data();
            s.avail_in = static_cast<uInt>(k);
        }
        rc = inflate(&s, Z_NO_FLUSH);
    } while (rc == Z_OK);
    f.Fecha();
    rc = CodigoUncompress(rc, s.avail_out);
    if (rc != Z_OK) return rc;
    if (s.total_out == 0) throw Erro("O ficheiro " + Aspas(source) + " não tem conteúdo");
    area.Encolhe(s.total_out);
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
