// Which segments of the stored stream a save copies rather than deflating
// again: those whose content, and the history they reach back into, come
// unchanged in the new container.
#pragma once

#include <cstdint>
#include <vector>

#include "envelope/escritor_envelope.h"
#include "envelope/retoma.h"

namespace pacotim {

// A stretch of the stored container that comes whole, and unchanged, at
// content byte novo of the new one: a kept record, header, name and data.
struct TrechoMantido {
    std::int64_t antigo = 0;  // where it starts in the stored container
    std::int64_t novo = 0;    // where it starts in the new one
    std::int64_t comprimento = 0;
};

// The segments of indice (the stored stream's) of at least minimo content
// bytes that lie, with the kDicionario bytes before them unless they need no
// history, inside one run of stretches that are as adjacent in the new
// container as in the stored one, at their new places, in content order. The
// exact form keeps none.
std::vector<modCompression::SegmentoACopiar> SegmentosQueFicam(
    const modCompression::IndiceRetoma& indice, const std::vector<TrechoMantido>& trechos,
    modCompression::Forma forma, std::int64_t minimo = 1);

}  // namespace pacotim
