/*
 * Holds each thread's current handler and gate, which a scoped object swaps in and later restores,
 * and the gate's locking.
 */
#include "bomba.h"

#include <utility>

namespace pacotim::plataforma {
namespace {
BombaEventos& Bomba() {
    thread_local BombaEventos bomba;
    return bomba;
}
Portao*& PortaoActual() {
    thread_local Portao* portao = nullptr;
    return portao;
}
}  // namespace

void Portao::Fecha() {
    // Waits out a job being taken, since Passa runs toma under this lock.
    std::lock_guard l(m_);
    fechado_ = true;
}

void Portao::Abre() {
    {
        std::lock_guard l(m_);
        fechado_ = false;
    }
    abriu_.notify_all();
}

void Portao::Acorda() {
    // Under the lock, so that a worker between its check and its wait sees it.
    { std::lock_guard l(m_); }
    abriu_.notify_all();
}

BombaActiva::BombaActiva(BombaEventos bomba, Portao* portao)
    : anterior_(std::exchange(Bomba(), std::move(bomba))),
      portaoAnterior_(std::exchange(PortaoActual(), portao)) {}

// Nested objects must go in reverse order, on the thread that made them, or a stale handler comes
// back.
BombaActiva::~BombaActiva() {
    Bomba() = std::move(anterior_);
    PortaoActual() = portaoAnterior_;
}

Portao* PortaoDaBomba() {
    return PortaoActual();
}

void CorreEventosPendentes() {
    if (auto& b = Bomba()) b();
}

}  // namespace pacotim::plataforma
