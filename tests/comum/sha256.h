// SHA-256 of a byte range, as lowercase hex, for pinning exact outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pacotim::teste {

std::string Sha256(const std::uint8_t* dados, std::size_t n);

}  // namespace pacotim::teste
