// Texts the tool prints.
#pragma once

#include <string>
#include <string_view>

#include "platform/erros.h"

namespace pacotim::cli {

// Control characters shown as "?", as in every message of the core.
using pacotim::Visivel;

// The full help, for --help.
std::string_view Ajuda();

// The one-line reminder printed after a usage error.
std::string_view LinhaUso();

}  // namespace pacotim::cli
