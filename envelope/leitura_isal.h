// ISA-L's road: the stream inflated with ISA-L, which is faster than zlib,
// and held to zlib's verdict segment by segment.
#pragma once

#include <cstdint>

#include "envelope/leitura_comum.h"

namespace pacotim::modCompression::leitura {

// Inflates with ISA-L into a kept content and holds zlib's verdict on it:
// true only when zlib agrees on every segment. Once a segment holds
// kBlocoParalelo bytes of content, ISA-L is handed the stream only up to
// each next 00 00 FF FF: first up to its first byte, then through it. Where
// ISA-L then stands on a block edge, having made no content of those 4
// bytes, an empty stored block ended there, whatever the content before it,
// and the segment ends. A stream with no such edge in kSemCorte bytes of
// content is left to zlib.
template <class S>
bool InflaIsalVerificado(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo);

// The faults DefineFalhasIsalDeTeste sets.
void DefineFalhasIsal(const FalhasIsal* falhas);

}  // namespace pacotim::modCompression::leitura
