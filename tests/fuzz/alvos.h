// The entry points the fuzz targets drive, shared with the regression test
// that runs every saved input through them. Each takes any bytes; expected
// failures (the core's errors) are caught, anything else is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pacotim::fuzz {

// An envelope: decompressed in memory and from a file. Raises
// std::logic_error when the file reader's code or content is not the one
// uncompress gives.
void Envelope(const std::uint8_t* dados, std::size_t n);

// A container: checked and walked, every name through the code page.
void Contentor(const std::uint8_t* dados, std::size_t n);

// A container stored as an archive in a sandbox folder, opened, and every
// entry extracted into the sandbox under its destination name. Raises
// std::logic_error if anything appears outside the extraction folder.
void AbreEExtrai(const std::uint8_t* dados, std::size_t n);

}  // namespace pacotim::fuzz
