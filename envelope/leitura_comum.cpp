/*
 * Picks how far inflate may run before it must stop at block edges, confirms the sync mark there,
 * and checks the zlib header.
 */
#include "envelope/leitura_comum.h"

namespace pacotim::modCompression::leitura {

std::pair<std::int64_t, int> Alcance(const std::uint8_t* buf, std::int64_t de, std::size_t n,
                                     std::int64_t consumido) {
    constexpr std::int64_t kMargem = 16;
    constexpr auto k = static_cast<std::int64_t>(sizeof kMarcaSincronia);
    const std::int64_t fim = de + static_cast<std::int64_t>(n);
    std::int64_t proxima = fim + k - 1;
    if (consumido < de + k - 1) {
        proxima = de + k - 1;
    } else {
        // Starting 3 bytes back finds a mark that ends at consumido + 1 but not one ending at
        // consumido, so the limit moves forward.
        const std::uint8_t* q = BuscaSincronia(buf + (consumido - k + 1 - de), buf + n);
        if (q) proxima = de + (q - buf);
    }
    // With consumido 100 and a mark ending at 500, inflate runs freely to 484, then edge by edge
    // to 500.
    if (consumido < proxima - kMargem) return {std::min(fim, proxima - kMargem), Z_NO_FLUSH};
    return {std::min(fim, proxima), Z_BLOCK};
}

bool Sincronia(FicheiroLeitura& f, std::int64_t byte, const std::uint8_t* buf, std::int64_t de,
               std::size_t n) {
    constexpr auto k = static_cast<std::int64_t>(sizeof kMarcaSincronia);
    std::uint8_t lidos[sizeof kMarcaSincronia];
    const std::uint8_t* p = lidos;
    if (byte - k >= de && byte <= de + static_cast<std::int64_t>(n)) {
        p = buf + (byte - k - de);
    } else {
        if (byte < k) return false;
        // A mark split between two pieces is not whole in buf.
        f.LeEm(byte - k, lidos, sizeof lidos);
    }
    return std::memcmp(p, kMarcaSincronia, sizeof kMarcaSincronia) == 0;
}

bool CabecalhoComum(const std::uint8_t* h) {
    // 78 9C passes: 0x789C is 31 * 996.
    return (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && (h[1] & 0x20) == 0 &&
           (static_cast<unsigned>(h[0]) << 8 | h[1]) % 31 == 0;
}

}  // namespace pacotim::modCompression::leitura
