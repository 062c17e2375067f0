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

// Compresses n bytes into a fresh output area; on success *out holds the
// stream (trimmed to zlib's length).
std::int32_t Comprime(const std::uint8_t* in, std::size_t n, std::int16_t level, Bytes& out) {
    if (n == 0) throw Erro("Não há dados para comprimir");
    if (n > static_cast<std::size_t>(kMax32))
        throw ErroTransbordo("Os dados a comprimir excedem 2147483647 bytes");
    const std::int32_t cap = Capacidade(static_cast<std::int64_t>(n));
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = compress2(area.data(), &destLen, in, static_cast<uLong>(n), level);
    if (rc == Z_OK) {
        area.Encolhe(destLen);
        out = std::move(area);
    }
    return rc;
}

std::int32_t Descomprime(const std::uint8_t* in, std::size_t n, std::int32_t contentLength,
                         Bytes& out) {
    const std::int32_t cap = Capacidade(contentLength);
    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = uncompress(area.data(), &destLen, in, static_cast<uLong>(n));
    if (rc != Z_OK) return rc;
    if (destLen == 0) throw Erro("O conteúdo comprimido não tem nenhum byte");
    area.Encolhe(destLen);
    out = std::move(area);
    return rc;
}

std::int32_t LeInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                     static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads a whole source file of at most 2^31 - 1 bytes; an empty one raises.
Bytes LeFonte(const std::string& source) {
    FicheiroLeitura f(source);
    const std::int64_t n = f.Tamanho();
    if (n == 0) throw ErroFicheiro(source, "O ficheiro " + Aspas(source) + " está vazio");
    if (n > kMax32)
        throw ErroFicheiro(source, "O ficheiro " + Aspas(source) + " excede 2147483647 bytes");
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
    const std::int32_t rc = Descomprime(data.data(), data.size(), contentLength, out);
    if (rc == Z_OK) data.assign(out.data(), out.data() + out.size());
    return rc;
}

std::int32_t CompressToFile(const std::uint8_t* content, std::size_t n,
                            const std::string& destination, std::int16_t level) {
    Bytes stream;
    const std::int32_t rc = Comprime(content, n, level, stream);
    if (rc != Z_OK) return rc;
    const auto len = static_cast<std::uint32_t>(n);
    const std::uint8_t cabecalho[4] = {
        static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
        static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
    plataforma::EscritaAtomica escrita(destination, plataforma::Sincronia::Sim);
    escrita.Escreve(cabecalho, sizeof cabecalho);
    escrita.Escreve(stream.data(), stream.size());
    escrita.Conclui();
    return rc;
}

std::int32_t DecompressFile(const std::string& source, Bytes& content) {
    Bytes envelope = LeFonte(source);
    if (envelope.size() <= 4) return Z_DATA_ERROR;
    return Descomprime(envelope.data() + 4, envelope.size() - 4, LeInt32(envelope.data()),
                       content);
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
