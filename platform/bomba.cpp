#include "bomba.h"

#include <utility>

namespace pacotim::plataforma {
namespace {
BombaEventos& Bomba() {
    thread_local BombaEventos bomba;
    return bomba;
}
}  // namespace

BombaActiva::BombaActiva(BombaEventos bomba)
    : anterior_(std::exchange(Bomba(), std::move(bomba))) {}

BombaActiva::~BombaActiva() {
    Bomba() = std::move(anterior_);
}

void CorreEventosPendentes() {
    if (auto& b = Bomba()) b();
}

}  // namespace pacotim::plataforma
