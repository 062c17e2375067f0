// The event pump seam: long operations call CorreEventosPendentes() at fixed
// points so a front end can keep its window alive. No-op until one is set.
#pragma once

#include <functional>

namespace pacotim::plataforma {

using BombaEventos = std::function<void()>;

// Sets the handler; an empty one restores the no-op.
void DefineBombaEventos(BombaEventos bomba);

// Runs the front end's pending events, if it registered a handler.
void CorreEventosPendentes();

}  // namespace pacotim::plataforma
