// The Adler-32 of a run of content and the CRC-32 of a run of stream bytes,
// on the fastest code the build has: ISA-L's vector code where it is linked,
// zlib's otherwise. Both give zlib's value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pacotim::modCompression {

// The Adler-32 of n bytes at p, going on from inicio (1 for a first run).
std::uint32_t Adler32(std::uint32_t inicio, const std::uint8_t* p, std::size_t n);

// The Adler-32 of the last n bytes of a run whose Adler-32 is todo, when
// that of the bytes before them is antes: adler32_combine undone.
std::uint32_t Adler32Resto(std::uint32_t todo, std::uint32_t antes, std::int64_t n);

// The CRC-32 of n bytes at p, going on from inicio (0 for a first run).
std::uint32_t Crc32(std::uint32_t inicio, const std::uint8_t* p, std::size_t n);

// The CRC-32 of the last n bytes of a run whose CRC-32 is todo, when that
// of the bytes before them is antes: crc32_combine undone.
std::uint32_t Crc32Resto(std::uint32_t todo, std::uint32_t antes, std::int64_t n);

}  // namespace pacotim::modCompression
