// The kinds of stream an envelope can hold, written as the tests need them.
#pragma once

#include <string>
#include <vector>

#include "tests/comum/ficheiros_teste.h"

namespace pacotim::teste {

enum class Fluxo {
    Paralelo,          // the parallel writer, with fresh-history pieces
    ParaleloSemPecas,  // the parallel writer before pieces: one history throughout
    Exacto,            // --exact: compress2's stream
    Compress2,         // a foreign stream, from compress2 itself
};

struct TipoDeFluxo {
    Fluxo fluxo;
    const char* nome;
};

// One row per kind, for a parameterised suite.
const std::vector<TipoDeFluxo>& TiposDeFluxo();

// Writes the envelope of c at p as a stream of that kind (three threads for
// the parallel writer).
void EscreveFluxo(const std::string& p, Fluxo fluxo, const Octetos& c);

// The envelope of c as zlib's deflate writes it (level 6) with a sync flush
// after every cada bytes, and where pecas a full flush after each as well (an
// empty stored block after the sync flush: a piece marker). Where final is
// false the stream ends on the last sync flush, with no final block, and
// the content's Adler-32 after it.
Octetos EnvelopeComFlushes(const Octetos& c, std::size_t cada, bool pecas, bool final = true);

}  // namespace pacotim::teste
