// The segments of an envelope's stream found the slow, plain way: zlib
// inflates it block by block, and every empty stored block that ends on a
// byte edge ends one. An oracle for the walk's own table and for the writer.
#pragma once

#include <vector>

#include "envelope/retoma.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::teste {

// The segments of the envelope e (its file bytes), with file offsets, each
// semHistoria when its bytes inflate alone to its content.
std::vector<modCompression::SegmentoFluxo> SegmentosPorZlib(const Octetos& e);

}  // namespace pacotim::teste
