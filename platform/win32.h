// Text at the Win32 boundary: UTF-8 inside the program, UTF-16 for the
// system's wide-character calls. Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace pacotim::plataforma {

// Raises ErroCodePage for text that is not UTF-8.
std::wstring ParaUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string DeUtf16(std::wstring_view utf16);

// The path in the form for CreateFileW and the other wide calls: made
// absolute and normalised as Win32 does, and given the \\?\ prefix when it
// is too long for MAX_PATH.
std::wstring CaminhoSistema(const std::string& caminho);

}  // namespace pacotim::plataforma

#endif
