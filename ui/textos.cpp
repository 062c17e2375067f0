/*
 * Builds the counted phrases shown in the window; every count passes through Numero, so sign and
 * grouping are settled in one place.
 */
#include "ui/textos.h"

#include "platform/erros.h"

namespace pacotim::ui {

std::string Numero(std::int64_t n) {
    const std::string sinal = n < 0 ? "-" : "";
    // Negated as unsigned: the lowest int64 has no positive counterpart, so -n would overflow.
    const std::string digitos = std::to_string(n < 0 ? -static_cast<std::uint64_t>(n)
                                                     : static_cast<std::uint64_t>(n));
    if (digitos.size() <= 4) return sinal + digitos;
    std::string r = sinal;
    for (std::size_t i = 0; i < digitos.size(); ++i) {
        // A break goes before a digit when a multiple of three is left to write: "32767" gets one
        // at i = 2, with 3 left.
        if (i > 0 && (digitos.size() - i) % 3 == 0) r += "\u00a0";
        r += digitos[i];
    }
    return r;
}

std::string Contagem(std::int64_t n, std::string_view singular, std::string_view plural) {
    return Numero(n) + " " + std::string(n == 1 ? singular : plural);
}

std::string ContagemProcura(std::int64_t visiveis, std::int64_t total) {
    return Numero(visiveis) + " de " + Numero(total);
}

std::string PainelExtraidos(std::int64_t n, const std::string& destino) {
    return Contagem(n, "ficheiro extraído", "ficheiros extraídos") + " para " + Aspas(destino);
}

std::string PainelExtraccaoInterrompida(std::int64_t extraidos) {
    if (extraidos == 0) return "Extracção interrompida; nada extraído.";
    return "Extracção interrompida; " + Contagem(extraidos, "já extraído", "já extraídos") + ".";
}

}  // namespace pacotim::ui
