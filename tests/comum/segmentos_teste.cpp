/*
 * Cuts an envelope's deflate stream into segments by letting zlib stop at block boundaries, then
 * measures each one. The first pass inflates the whole stream and notes file and content offsets
 * where an empty stored block ends on a byte edge. The second fills in the checksums and tries
 * each segment without the bytes before it. A stream that zlib rejects, or that has bytes left
 * after its final block, throws instead of giving a partial table.
 */
#include "segmentos_teste.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "envelope/formato_envelope.h"

namespace pacotim::teste {
namespace {

namespace mc = modCompression;

// Whether the stream bytes [de, ate) of e inflate alone to content.
bool SoSozinho(const Octetos& e, std::int64_t de, std::int64_t ate, const std::uint8_t* conteudo,
               std::size_t n, bool final) {
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
    // The spare byte lets a range that gives more than n bytes show itself: feito becomes n + 1
    // and the comparison fails.
    Octetos out(n + 1);
    s.next_in = const_cast<Bytef*>(e.data() + de);
    s.avail_in = static_cast<uInt>(ate - de);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_SYNC_FLUSH);
    const std::size_t feito = out.size() - s.avail_out;
    inflateEnd(&s);
    const bool fim = final ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
    return fim && feito == n && std::memcmp(out.data(), conteudo, n) == 0;
}

}  // namespace

std::vector<mc::SegmentoFluxo> SegmentosPorZlib(const Octetos& e) {
    const std::int64_t inicio = static_cast<std::int64_t>(mc::kInicioDeflate);
    const std::int64_t fim = static_cast<std::int64_t>(e.size() - mc::kSomaZlib);
    Octetos c(static_cast<std::size_t>(LeInt32(e.data())) + 1);
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    s.next_in = const_cast<Bytef*>(e.data() + inicio);
    s.avail_in = static_cast<uInt>(fim - inicio);
    s.next_out = c.data();
    s.avail_out = static_cast<uInt>(c.size());
    std::vector<mc::SegmentoFluxo> r;
    std::int64_t deFluxo = inicio, deConteudo = 0, saidaAntes = 0;
    const auto consumido = [&] { return static_cast<std::int64_t>(s.next_in - e.data()); };
    const auto produzido = [&] { return static_cast<std::int64_t>(s.next_out - c.data()); };
    for (;;) {
        const int rc = inflate(&s, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) throw std::runtime_error("inflate " + std::to_string(rc));
        const std::int64_t em = consumido(), feito = produzido();
        const bool vazio = feito == saidaAntes;
        saidaAntes = feito;
        // At a block end data_type has 128 set, and its low bits count unused input bits. A piece
        // marker holds two such blocks: the first closes a segment, and the second adds no
        // content, so it just moves the next start past itself.
        if ((s.data_type & 128) == 0 || (s.data_type & 7) != 0 || !vazio || em - inicio < 4 ||
            std::memcmp(e.data() + em - 4, mc::kMarcaSincronia, 4) != 0)
            continue;
        if (feito > deConteudo) r.push_back({deFluxo, em - deFluxo, deConteudo, feito - deConteudo});
        deFluxo = em;
        deConteudo = feito;
    }
    inflateEnd(&s);
    if (consumido() != fim) throw std::runtime_error("data after the final block");
    // The tail is pushed even when it is empty, so the table ends with a final segment.
    mc::SegmentoFluxo u{deFluxo, fim - deFluxo, deConteudo, produzido() - deConteudo};
    u.final = true;
    r.push_back(u);
    for (auto& g : r) {
        const auto* p = c.data() + g.conteudo;
        const auto n = static_cast<std::size_t>(g.comprimento);
        g.adler = static_cast<std::uint32_t>(adler32(adler32(0, Z_NULL, 0), p, static_cast<uInt>(n)));
        g.crc = static_cast<std::uint32_t>(
            crc32(0, e.data() + g.fluxo, static_cast<uInt>(g.bytes)));
        g.semHistoria = g.conteudo == 0 || SoSozinho(e, g.fluxo, g.fluxo + g.bytes, p, n, g.final);
    }
    return r;
}

}  // namespace pacotim::teste
