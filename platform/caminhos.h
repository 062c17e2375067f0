// Path helpers shared by every front end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pacotim::plataforma {

#ifdef _WIN32
inline constexpr char kSeparador = '\\';
#else
inline constexpr char kSeparador = '/';
#endif

// The folder, then a separator only if the folder does not already end in
// one, then the name.
std::string JuntaCaminho(std::string_view pasta, std::string_view nome);

// std::filesystem paths from and to the program's UTF-8 text (on Windows a
// plain std::string would be taken in the ANSI code page).
std::filesystem::path CaminhoFs(const std::string& utf8);
std::string TextoFs(const std::filesystem::path& caminho);

// A key that is equal for two paths which a file system that ignores letter
// case takes for one file. On Windows, the system's own upper-casing of file
// names. Elsewhere, where only some folders ignore case (casefold, vfat,
// CIFS), every letter of Windows-1252 (all that entry names hold) in lower
// case, and "ß" as "ss" as casefolding does; other text is kept as it is.
std::string ChaveSemCaixa(std::string_view caminho);

}  // namespace pacotim::plataforma

namespace pacotim::PacotimMain {

// The last component of a path. Splits at "\" and, where the platform's
// separator is "/", at "/" too. Empty parts count: a trailing separator gives
// "". Raises ErroForaDeIntervalo for an empty path.
std::string NomeBase(std::string_view caminho);

// Where the entry nomeEntrada goes when extracted into pasta: the folder
// joined with the entry's last component, split at "\" and "/" on every
// system. Raises ErroNomeDestino, with the reason, when that component could
// not name a file inside the folder: empty, ".", "..", a control character;
// on Windows also a device name (CON, NUL, COM1... with or without an
// extension), a trailing dot or space, ":" (an alternate data stream) and the
// characters < > " | ? *.
std::string CaminhoDestino(std::string_view pasta, std::string_view nomeEntrada);

}  // namespace pacotim::PacotimMain
