// Texts the tool prints.
#pragma once

#include <string>
#include <string_view>

namespace pacotim::cli {

// The text with every control character (C0, DEL, C1) shown as "?", so that
// a hostile entry name cannot move the cursor or split a line.
std::string Visivel(std::string_view texto);

// The full help, for --help.
std::string_view Ajuda();

// The one-line reminder printed after a usage error.
std::string_view LinhaUso();

}  // namespace pacotim::cli
