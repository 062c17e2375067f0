// zlib's own road: the stream inflated from its first byte on one core, as
// uncompress inflates it, which every other road falls back on.
#pragma once

#include <cstdint>

#include "envelope/leitura_comum.h"

namespace pacotim::modCompression::leitura {

// The same inflate calls as uncompress, fed in pieces; returns uncompress's
// code for the stream. Once the receiver has raised, the rest of the stream
// is inflated into a scratch area and dropped: the stream's code stands when
// it is not Z_OK, the receiver's error otherwise. Where the walk keeps an
// index, inflate also stops at block edges (Z_BLOCK), which changes no code:
// where a point falls due, up to the next edge, where it is recorded, and
// near each kMarcaSincronia (Alcance), to cut the stream into its segments,
// each one's Adler-32 taken from zlib's running check.
template <class S>
std::int32_t InflaZlib(Entrada entrada, S& saida, Registo& registo);

// uncompress's code for a stream given an output area of 0 bytes: it then
// inflates into a scratch byte of its own, and keeps no content. The stream
// is read from the file in pieces.
std::int32_t InflaSemEspaco(FicheiroLeitura& f, std::int64_t n);

}  // namespace pacotim::modCompression::leitura
