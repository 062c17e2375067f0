// The event pump seam: long operations call CorreEventosPendentes() at fixed
// points so a front end can keep its window alive. No-op until a front end
// installs a handler, for as long as it runs an operation.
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

// Installs a handler on the calling thread while the object lives; the
// handler that was there before comes back when it goes. Pump points on
// other threads (a writer's workers) never see it.
class BombaActiva {
  public:
    explicit BombaActiva(BombaEventos bomba);
    ~BombaActiva();
    BombaActiva(const BombaActiva&) = delete;
    BombaActiva& operator=(const BombaActiva&) = delete;

  private:
    BombaEventos anterior_;
};

// Runs the front end's pending events, if it installed a handler on this thread.
void CorreEventosPendentes();

}  // namespace pacotim::plataforma
