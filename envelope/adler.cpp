#include "envelope/adler.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#ifdef PACOTIM_COM_ISAL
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

}  // namespace pacotim::modCompression
