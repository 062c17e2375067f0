// The archive code page: Windows-1252 on every platform, so archives move
// between systems. Texts inside the program are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pacotim::plataforma {

// UTF-8 to Windows-1252, one byte per character. Raises ErroCodePage for a
// character with no Windows-1252 form and for text that is not UTF-8.
std::string ParaAnsi(std::string_view utf8);

// Windows-1252 to UTF-8. Every byte has a character; the five bytes that
// Windows-1252 leaves undefined map to the C1 controls of the same value.
std::string DeAnsi(std::string_view ansi);

}  // namespace pacotim::plataforma
