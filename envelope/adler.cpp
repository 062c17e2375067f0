#include "envelope/adler.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#ifdef PACOTIM_COM_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace pacotim::modCompression {

std::uint32_t Adler32(std::uint32_t inicio, const std::uint8_t* p, std::size_t n) {
#ifdef PACOTIM_COM_ISAL
    return isal_adler32(inicio, p, n);
#else
    uLong a = inicio;
    while (n > 0) {
        const std::size_t k = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
        a = adler32(a, p, static_cast<uInt>(k));
        p += k;
        n -= k;
    }
    return static_cast<std::uint32_t>(a);
#endif
}

std::uint32_t Adler32Resto(std::uint32_t todo, std::uint32_t antes, std::int64_t n) {
    // With A the sum of the bytes plus 1 and B the sum of the A's, the
    // whole run has A = A1 + A2 - 1 and B = B1 + B2 + n (A1 - 1).
    constexpr std::uint64_t kBase = 65521;
    const std::uint64_t a1 = antes & 0xffff, b1 = antes >> 16;
    const std::uint64_t a = todo & 0xffff, b = todo >> 16;
    const std::uint64_t r = static_cast<std::uint64_t>(n) % kBase;
    const std::uint64_t a2 = (a + kBase + 1 - a1) % kBase;
    const std::uint64_t b2 = (b + 2 * kBase * kBase - b1 - r * ((a1 + kBase - 1) % kBase)) % kBase;
    return static_cast<std::uint32_t>(b2 << 16 | a2);
}

std::uint32_t Crc32(std::uint32_t inicio, const std::uint8_t* p, std::size_t n) {
#ifdef PACOTIM_COM_ISAL
    return crc32_gzip_refl(inicio, p, n);
#else
    uLong c = inicio;
    while (n > 0) {
        const std::size_t k = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
        c = crc32(c, p, static_cast<uInt>(k));
        p += k;
        n -= k;
    }
    return static_cast<std::uint32_t>(c);
#endif
}

std::uint32_t Crc32Resto(std::uint32_t todo, std::uint32_t antes, std::int64_t n) {
    // crc32_combine(a, b, n) is a's CRC carried over n zero bytes, then
    // xored with b's.
    return todo ^ static_cast<std::uint32_t>(crc32_combine(antes, 0, static_cast<z_off_t>(n)));
}

}  // namespace pacotim::modCompression
