// A progress line on standard error, drawn only when standard error is a
// terminal. It is redrawn in place and erased when the operation ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pacotim::cli {

class Progresso {
  public:
    Progresso();
    ~Progresso();
    Progresso(const Progresso&) = delete;
    Progresso& operator=(const Progresso&) = delete;

    bool Activo() const { return activo_; }
    // Shows texto. Redraws at most every 100 ms unless imediato is set.
    void Mostra(const std::string& texto, bool imediato = false);
    // Erases the line, if one was drawn.
    void Apaga();

  private:
    bool activo_;
    bool desenhado_ = false;
    std::chrono::steady_clock::time_point ultimo_{};
};

}  // namespace pacotim::cli
