// The event pump seam: long operations call CorreEventosPendentes() at fixed
// points so a front end can keep its window alive. No-op until one is set.
#pragma once

#include <exception>
#include <functional>

namespace pacotim::plataforma {

// Raised by a front end's handler to stop the operation that pumped, at that
// point. It is not an Erro, so the core never turns it into another error:
// it leaves like any failure (a save leaves the stored archive as it was).
class Interrupcao : public std::exception {
  public:
    const char* what() const noexcept override { return "operação interrompida"; }
};

using BombaEventos = std::function<void()>;

// Sets the handler; an empty one restores the no-op.
void DefineBombaEventos(BombaEventos bomba);

// Runs the front end's pending events, if it registered a handler.
void CorreEventosPendentes();

}  // namespace pacotim::plataforma
