// The compressed envelope: a 4-byte little-endian content length followed by
// the zlib stream that compress2 gives for the content. See docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace pacotim::modCompression {

// Output capacity for a length m: m + m * 0.01 + 12 in double precision,
// rounded half to even. Raises ErroTransbordo when it is negative or does not
// fit a signed 32-bit integer.
std::int32_t Capacidade(std::int64_t m);

// Replaces data by its zlib stream; returns compress2's code (0 on success,
// data untouched otherwise). Raises for empty data or a capacity overflow.
std::int32_t CompressBuffer(std::vector<std::uint8_t>& data, std::int16_t level);

// Replaces data by its decompressed content, sizing the output area from
// contentLength; returns uncompress's code (0 on success, data untouched
// otherwise). Raises for a capacity overflow and for a stream with no content.
std::int32_t DecompressBuffer(std::vector<std::uint8_t>& data, std::int32_t contentLength);

// Replaces destination by the envelope of the source file. Returns 0, or the
// zlib code with the destination untouched. Source and destination may be
// the same file. The destination is synced to disk.
std::int32_t CompressFileTo(const std::string& source, const std::string& destination,
                            std::int16_t level);

// Replaces destination by the content of the envelope at source. Returns 0,
// or the zlib code with the destination untouched.
std::int32_t DecompressFileTo(const std::string& source, const std::string& destination);

// The in-memory forms, which hold the whole content.

// Writes the envelope of content to destination (atomically, synced).
// Returns 0, or the zlib code with the destination untouched.
std::int32_t CompressToFile(const std::uint8_t* content, std::size_t n,
                            const std::string& destination, std::int16_t level);

// Receives the content of an envelope as it is inflated, piece by piece, in
// order: the declared content length and the next n bytes (at most 1 MiB).
// It may raise an Erro for a fault it finds in the content: it then gets no
// more pieces, the rest of the stream is inflated keeping nothing, and its
// error reaches the caller only if the stream itself is sound; a damaged
// stream's code is the result instead. When the reading starts over from the
// first byte (zlib judging a stream again), recomeca is called first and the
// content comes again from its first byte.
using Receptor =
    std::function<void(std::int32_t declarado, const std::uint8_t* dados, std::size_t n)>;

// Reads the envelope at source and decompresses it into content. Returns 0,
// or uncompress's code for that envelope with content untouched. The stream
// is read from the file in pieces into an output area that grows with the
// content, up to the capacity of the declared length, so memory follows the
// real content. A stream that the block forms wrote in pieces is inflated
// piece by piece on every core, each piece checked; otherwise, where the
// build has ISA-L, it inflates first. On any fault zlib reads the stream
// again and its code is the result.
std::int32_t DecompressFile(const std::string& source, Bytes& content, const Receptor& recebe = {},
                            const std::function<void()>& recomeca = {});

// Inflates the envelope at source as DecompressFile does, with the same
// result, but keeps none of its content: each piece goes to recebe, through
// a window of about 1 MiB.
std::int32_t PercorreFicheiro(const std::string& source, const Receptor& recebe,
                              const std::function<void()>& recomeca);

// Faults injected into ISA-L's inflation in tests, on every thread, for as
// long as they are set (nullptr: none; a member may be nullptr). le may
// change each piece of the stream that ISA-L is handed, from file offset de;
// escreve each run of content that ISA-L has just written, from content
// offset de, before the reader takes it. zlib's check still reads the file.
// Builds without ISA-L ignore them.
struct FalhasIsal {
    void (*le)(std::int64_t de, std::uint8_t* dados, std::size_t n);
    void (*escreve)(std::size_t de, std::uint8_t* dados, std::size_t n);
};
void DefineFalhasIsalDeTeste(const FalhasIsal* falhas);

// How many readings of a whole stream took each road since the process
// started: the pieces on every core, ISA-L checked by zlib, zlib alone; and
// how many of those started over on zlib after the first road gave up.
// Tests and benchmarks compare two counts to see the road one reading took.
struct Estradas {
    std::uint64_t pecas = 0, isal = 0, zlib = 0, recomecos = 0;
};
Estradas EstradasTomadas();

// The worker threads that inflate the pieces of a stream the block forms
// wrote (0: ThreadsDaMaquina()), for every reading from now on.
void DefineThreadsDeLeitura(unsigned threads);

}  // namespace pacotim::modCompression
