// The event pump seam: long operations call CorreEventosPendentes() at fixed
// points so a front end can keep its window alive. No-op until a front end
// installs a handler, for as long as it runs an operation.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace pacotim::plataforma {

// Raised by a front end's handler to stop the operation that pumped, at that
// point. It is not an Erro, so the core never turns it into another error:
// it leaves like any failure (a save leaves the stored archive as it was).
class Interrupcao : public std::exception {
  public:
    const char* what() const noexcept override { return "operação interrompida"; }
};

using BombaEventos = std::function<void()>;

// A gate that a front end closes while its handler waits for the user (the
// question whether to stop), and keeps closed once the user chose to stop:
// the workers of the operation that pumps take no new job (a file, a block)
// while it is closed; the job each one holds may finish. It is closed only
// from the handler, on the thread that runs the operation.
class Portao {
  public:
    // Runs toma, the taking of one job, once the gate is open, and returns
    // what it returns; returns a value-initialised result (no job) instead
    // once desiste() holds while the gate is closed, so that an operation
    // that stops can join its workers. toma and desiste run under the
    // gate's lock: they must be short and wait for nothing the gate holds up.
    template <class Toma, class Desiste>
    auto Atravessa(Toma&& toma, Desiste&& desiste) -> decltype(toma()) {
        std::unique_lock l(m_);
        abriu_.wait(l, [&] { return !fechado_ || desiste(); });
        if (fechado_) return {};
        return toma();
    }
    // From its return on, no job is taken until Abre.
    void Fecha();
    void Abre();
    // Has the workers waiting at the gate check desiste again: an operation
    // calls it once it has set what its desiste reads.
    void Acorda();

  private:
    std::mutex m_;
    std::condition_variable abriu_;
    bool fechado_ = false;
};

// Installs a handler on the calling thread while the object lives, with the
// gate (if any) that the operation's workers pass; what was there before
// comes back when it goes. Pump points on other threads (a writer's
// workers) never see the handler.
class BombaActiva {
  public:
    explicit BombaActiva(BombaEventos bomba, Portao* portao = nullptr);
    ~BombaActiva();
    BombaActiva(const BombaActiva&) = delete;
    BombaActiva& operator=(const BombaActiva&) = delete;

  private:
    BombaEventos anterior_;
    Portao* portaoAnterior_;
};

// Runs the front end's pending events, if it installed a handler on this thread.
void CorreEventosPendentes();

// The gate installed with this thread's handler, or null. An operation
// takes it on the thread that pumps and hands it to its workers.
Portao* PortaoDaBomba();

// toma() through the gate p (see Portao::Atravessa), or at once when there is none.
template <class Toma, class Desiste>
auto Atravessa(Portao* p, Toma&& toma, Desiste&& desiste) -> decltype(toma()) {
    if (!p) return toma();
    return p->Atravessa(std::forward<Toma>(toma), std::forward<Desiste>(desiste));
}
// Portao::Acorda on p, if there is one.
inline void AcordaPortao(Portao* p) {
    if (p) p->Acorda();
}

}  // namespace pacotim::plataforma
