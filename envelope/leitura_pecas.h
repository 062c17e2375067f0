// The pieces road: a stream that the block forms wrote, whose pieces start
// behind markers, inflated piece by piece on every core.
#pragma once

#include <cstdint>

#include "envelope/leitura_comum.h"

namespace pacotim::modCompression::leitura {

// How the pieces road ended.
enum class Pecas { Nenhuma, Feitas, Falharam };

// Inflates a stream that the block forms wrote piece by piece, on every
// core, handing the pieces to the output in order; at most threads + 2
// pieces, and never more than kMaxPecasEmVoo, each at most kMaxPeca bytes,
// are held at a time. Nenhuma when the stream has no marker near its start
// (an older or a foreign stream);
// Falharam when a piece is refused, the joined Adler-32 is not the
// trailer's, or the content passes the capacity: the marker was only data,
// or the stream is damaged, and zlib must read it from the start.
template <class S>
Pecas InflaPecas(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo);

}  // namespace pacotim::modCompression::leitura
