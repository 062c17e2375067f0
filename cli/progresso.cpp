/*
 * Redraws one status line on standard error, with desenhado_ tying together the throttling and the
 * erasing.
 */
#include "progresso.h"

#include <unistd.h>

#include <cstdio>

namespace pacotim::cli {

namespace {
constexpr auto kIntervalo = std::chrono::milliseconds(100);
}

Progresso::Progresso() : activo_(::isatty(STDERR_FILENO) == 1) {}

Progresso::~Progresso() {
    Apaga();
}

void Progresso::Mostra(const std::string& texto, bool imediato) {
    if (!activo_) return;
    const auto agora = std::chrono::steady_clock::now();
    // A text arriving 40 ms after the last draw is dropped, not queued; the first after Apaga is
    // drawn at once.
    if (desenhado_ && !imediato && agora - ultimo_ < kIntervalo) return;
    ultimo_ = agora;
    desenhado_ = true;
    // Clearing first keeps a shorter text from leaving the old tail.
    std::fprintf(stderr, "\r\033[K%s", texto.c_str());
    std::fflush(stderr);
}

void Progresso::Apaga() {
    if (!desenhado_) return;
    desenhado_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace pacotim::cli
