// Counts in the window's texts, written one way on every face: European
// Portuguese, the noun agreeing with the count, the digits grouped in
// threes by a no-break space from 10 000 up ("9999", "32 767").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pacotim::ui {

// n's digits, grouped as above.
std::string Numero(std::int64_t n);

// n and its noun, singular for 1 only: "1 ficheiro", "0 ficheiros", "32 767 ficheiros".
std::string Contagem(std::int64_t n, std::string_view singular, std::string_view plural);

// Panel 1 after an extraction, and after an interrupted one.
std::string PainelExtraidos(std::int64_t n, const std::string& destino);
std::string PainelExtraccaoInterrompida(std::int64_t extraidos);

}  // namespace pacotim::ui
