#include "bomba.h"

#include <utility>

namespace pacotim::plataforma {
namespace {
BombaEventos& Bomba() {
    static BombaEventos bomba;
    return bomba;
}
}  // namespace

void DefineBombaEventos(BombaEventos bomba) {
    Bomba() = std::move(bomba);
}

void CorreEventosPendentes() {
    if (auto& b = Bomba()) b();
}

}  // namespace pacotim::plataforma
