/*
 * Runs the pending events, then counts the interval from their end.
 */
#include "ritmo.h"

#include "platform/bomba.h"

namespace pacotim {

void Ritmo::Bombeia() {
    plataforma::CorreEventosPendentes();
    ultima_ = Relogio::now();
}

}  // namespace pacotim
