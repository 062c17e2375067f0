// The layout of an envelope's stream, as the writer lays it out and the
// reader relies on it. See docs/format.md.
//
// An envelope is the content length (int32 LE) and then one zlib stream: its
// 2-byte header, the deflate data, and the Adler-32 of the content (4 bytes,
// big-endian). The block forms cut the content into segments of a fixed size
// (kBlocoParalelo, or kBlocoMaximo in the maximum form), deflate each with
// the kDicionario bytes of content before it as preset dictionary, and end
// every segment but the last with a sync flush: an empty stored block, whose
// last bytes are kMarcaSincronia, on a byte edge. Every kPeca bytes of
// content the history starts afresh: the segment there has no dictionary, and
// the one before it ends with a second empty stored block after its sync
// flush, so that the stream holds kMarcaPeca there; each piece between two
// such points inflates on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pacotim::modCompression {

// The content length field, before the stream.
inline constexpr std::size_t kCampoComprimento = 4;
// The zlib header, before the deflate data.
inline constexpr std::size_t kCabecalhoZlib = 2;
// Where the deflate data starts in the envelope.
inline constexpr std::size_t kInicioDeflate = kCampoComprimento + kCabecalhoZlib;
// The Adler-32 after the deflate data.
inline constexpr std::size_t kSomaZlib = 4;

// The segment sizes of the parallel and the maximum forms.
inline constexpr std::size_t kBlocoParalelo = 256 * 1024;
inline constexpr std::size_t kBlocoMaximo = 1024 * 1024;
// The content before a segment that it may copy from: deflate's window.
inline constexpr std::size_t kDicionario = 32 * 1024;
// How a sync flush ends: the length and its complement of an empty stored
// block.
inline constexpr std::uint8_t kMarcaSincronia[4] = {0x00, 0x00, 0xFF, 0xFF};

// How often the block forms start a fresh history, in content bytes.
inline constexpr std::size_t kPeca = 4 * 1024 * 1024;
// The longest piece, in content bytes, that a writer starting a fresh
// history every peca bytes may make: a piece runs on past peca to the next
// block edge, and copied segments may take it further, up to this.
inline constexpr std::size_t MaiorPeca(std::size_t peca) {
    return peca + peca / 4;
}
// The longest piece a reader takes, every one the block forms write.
inline constexpr std::size_t kMaxPeca = MaiorPeca(kPeca);
// The stream bytes of a piece at most: deflate's stored blocks add 5 bytes
// in 65535, the flushes a little more.
inline constexpr std::size_t kMaxFluxoPeca = kMaxPeca + 64 * 1024;
// The most pieces a reader holds at a time, whatever the thread count.
inline constexpr std::size_t kMaxPecasEmVoo = 10;
// A sync flush and then another empty stored block (three zero bits, the
// rest of the byte, 00 00 FF FF): where a piece ends and the next begins.
inline constexpr std::uint8_t kMarcaPeca[9] = {0x00, 0x00, 0xFF, 0xFF, 0x00,
                                               0x00, 0x00, 0xFF, 0xFF};
// The bytes the writer adds after a sync flush to make kMarcaPeca.
inline constexpr std::size_t kBlocoVazio = sizeof kMarcaPeca - sizeof kMarcaSincronia;

// The first kMarcaPeca wholly in [de, ate), or ate. memchr finds its first
// 0xFF at vector speed; in deflate data that byte comes about every 256.
inline const std::uint8_t* BuscaMarcaPeca(const std::uint8_t* de, const std::uint8_t* ate) {
    constexpr std::ptrdiff_t kAntes = 2, kDepois = sizeof kMarcaPeca - kAntes;
    static_assert(kMarcaPeca[kAntes] == 0xFF && kMarcaPeca[0] != 0xFF && kMarcaPeca[1] != 0xFF);
    if (ate - de < static_cast<std::ptrdiff_t>(sizeof kMarcaPeca)) return ate;
    for (const std::uint8_t* q = de + kAntes;;) {
        const auto* ff = static_cast<const std::uint8_t*>(
            std::memchr(q, 0xFF, static_cast<std::size_t>(ate - q)));
        if (ff == nullptr || ate - ff < kDepois) return ate;
        if (std::memcmp(ff - kAntes, kMarcaPeca, sizeof kMarcaPeca) == 0) return ff - kAntes;
        q = ff + 1;
    }
}

// The end of the first kMarcaSincronia wholly in [de, ate), or nullptr.
inline const std::uint8_t* BuscaSincronia(const std::uint8_t* de, const std::uint8_t* ate) {
    constexpr std::ptrdiff_t kAntes = 2, kDepois = sizeof kMarcaSincronia - kAntes;
    static_assert(kMarcaSincronia[kAntes] == 0xFF && kMarcaSincronia[0] != 0xFF &&
                  kMarcaSincronia[1] != 0xFF);
    if (ate - de < static_cast<std::ptrdiff_t>(sizeof kMarcaSincronia)) return nullptr;
    for (const std::uint8_t* q = de + kAntes;;) {
        const auto* ff = static_cast<const std::uint8_t*>(
            std::memchr(q, 0xFF, static_cast<std::size_t>(ate - q)));
        if (ff == nullptr || ate - ff < kDepois) return nullptr;
        if (std::memcmp(ff - kAntes, kMarcaSincronia, sizeof kMarcaSincronia) == 0)
            return ff + kDepois;
        q = ff + 1;
    }
}

// An empty final block with the fixed codes: what ends a stream whose last
// block was not final.
inline constexpr std::uint8_t kBlocoFinalVazio[2] = {0x03, 0x00};

// The longest content an envelope can hold: the output capacity of a longer
// one does not fit a signed 32-bit integer.
inline constexpr std::int32_t kMaxConteudo = 2126221421;

}  // namespace pacotim::modCompression
