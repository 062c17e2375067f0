/*
 * Turns given content into compressed envelopes of different shapes. EscreveFluxo writes one kind
 * to a file, through Envelope or through an EscritorEnvelope whose settings pick the shape, while
 * EnvelopeComFlushes drives zlib directly and returns the bytes in memory.
 */
#include "fluxos_teste.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "platform/bytes.h"

namespace pacotim::teste {

const std::vector<TipoDeFluxo>& TiposDeFluxo() {
    static const std::vector<TipoDeFluxo> tipos = {{Fluxo::Paralelo, "Paralelo"},
                                                   {Fluxo::ParaleloSemPecas, "ParaleloSemPecas"},
                                                   {Fluxo::Exacto, "Exacto"},
                                                   {Fluxo::Compress2, "Compress2"}};
    return tipos;
}

void EscreveFluxo(const std::string& p, Fluxo fluxo, const Octetos& c) {
    if (fluxo == Fluxo::Compress2) {
        Escreve(p, Envelope(c));
        return;
    }
    modCompression::Compressao z;
    z.threads = 3;
    if (fluxo == Fluxo::Exacto) z.forma = modCompression::Forma::Exacta;
    // A history that never starts afresh.
    if (fluxo == Fluxo::ParaleloSemPecas) z.peca = std::size_t{1} << 40;
    // The length is declared before the content, so c must fit an int32; the piece size of 2^40 is
    // beyond any such length.
    modCompression::EscritorEnvelope e(p, static_cast<std::int32_t>(c.size()), 9, z);
    e.Escreve(c.data(), c.size());
    e.Conclui();
}

// cada must not be zero. For 10 bytes and cada 4 the chunks are 4, 4 and 2, and the buffer gets 3
// * 16 = 48 spare bytes.
Octetos EnvelopeComFlushes(const Octetos& c, std::size_t cada, bool pecas, bool final) {
    constexpr std::size_t kCampo = modCompression::kCampoComprimento;
    // A flush of a few bytes costs at most 12 bytes of blocks.
    Octetos e(kCampo + compressBound(static_cast<uLong>(c.size())) + (c.size() / cada + 1) * 16);
    EscreveInt32(e.data(), static_cast<std::int32_t>(c.size()));
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    // total_out carries the output position from call to call, so e keeps its size until the last
    // one.
    const auto comprime = [&](std::size_t de, std::size_t n, int flush) {
        z.next_in = const_cast<std::uint8_t*>(c.data() + de);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = e.data() + kCampo + z.total_out;
        z.avail_out = static_cast<uInt>(e.size() - kCampo - z.total_out);
        EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    };
    for (std::size_t de = 0; de < c.size(); de += cada) {
        comprime(de, std::min(cada, c.size() - de), Z_SYNC_FLUSH);
        // This flush brings no input; zlib accepts it straight after a sync flush because it is
        // the stronger kind. The last chunk gets one only when final.
        if (pecas && (final || de + cada < c.size())) comprime(de, 0, Z_FULL_FLUSH);
    }
    if (final) comprime(c.size(), 0, Z_FINISH);
    e.resize(kCampo + z.total_out);
    deflateEnd(&z);
    // Without Z_FINISH zlib writes no last block and no checksum, so the Adler-32 is appended by
    // hand, high byte first: 0x11E60398 goes out as 11 E6 03 98.
    if (!final) {
        const auto a =
            static_cast<std::uint32_t>(adler32(1, c.data(), static_cast<uInt>(c.size())));
        for (int i = 3; i >= 0; --i) e.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
    }
    return e;
}

}  // namespace pacotim::teste
