/*
 * Inflates stretches of a stream again with zlib and compares the result byte by byte with content
 * already held. Segments enter in stream order through Junta, go through Trata to ConfereSegmento
 * on a worker, and ConfereTudo closes the run by checking the last one on the caller's thread and
 * waiting for the others. One mutex guards the pending count, the bytes of copies in flight and
 * the spent buffers. A failed check sets a flag that is not cleared here, and segments taken up
 * after it skip their check.
 */
#include "envelope/verificador.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pacotim::modCompression::leitura {

bool Verificador::Junta(const Segmento& s) {
    const std::size_t k = s.copia ? s.copia->size() : 0;
    {
        // Copies in flight stay within kMaxCopias, whatever the workers' pace.
        std::unique_lock<std::mutex> g(m_);
        // The first test lets a copy larger than kMaxCopias through on its own; without it that
        // wait would never end. With 30 MiB in flight a 4 MiB copy waits, while a 40 MiB one goes
        // once the count is 0.
        espaco_.wait(g, [&] { return copias_ == 0 || copias_ + k <= kMaxCopias; });
        copias_ += k;
        // Counted before the segment is queued, since a worker may finish it, and count it down,
        // before Junta returns.
        ++pendentes_;
    }
    Segmento seg = s;
    // Taken here and not on the worker, so that the slots follow stream order whatever order the
    // checks finish in.
    seg.cortes = Destino();
    if (fios_.Junta([this, seg = std::move(seg)](unsigned fio) mutable { Trata(seg, fio); }))
        return true;
    std::lock_guard<std::mutex> g(m_);
    copias_ -= k;
    --pendentes_;
    return false;
}

std::shared_ptr<std::vector<std::uint8_t>> Verificador::Buffer() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!usadas_.empty()) {
            auto b = std::move(usadas_.back());
            usadas_.pop_back();
            b->clear();
            return b;
        }
    }
    return std::make_shared<std::vector<std::uint8_t>>();
}

bool Verificador::ConfereTudo(const Segmento& ultimo) {
    Estado e;
    Segmento seg = ultimo;
    seg.cortes = Destino();
    const bool ok = ConfereSegmento(seg, e);
    std::unique_lock<std::mutex> g(m_);
    // Waits even when the last segment failed: the queued checks still read the content and write
    // into segmentos_.
    feito_.wait(g, [&] { return pendentes_ == 0; });
    // The relaxed load is enough: a worker sets the flag before it takes the mutex to lower
    // pendentes_, and this thread holds that mutex after seeing 0.
    return ok && !falhou();
}

void Verificador::Trata(Segmento& s, unsigned fio) {
    if (!falhou()) {
        // Nothing may leave a worker; zlib then reads the stream
        // again on the caller's thread, where a fault is raised.
        bool ok = false;
        try {
            // Built on a worker's first segment and then reused; each worker touches only its own
            // entry, so no lock is needed.
            auto& e = estados_[fio];
            if (!e) e = std::make_unique<Estado>();
            ok = ConfereSegmento(s, *e);
        } catch (...) {
        }
        if (!ok) falhou_.store(true, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> g(m_);
    if (s.copia) {
        // Takes off what Junta added, so a queued copy must keep its size until here.
        copias_ -= s.copia->size();
        // Kept for the next segment: a fresh buffer would cost its
        // page faults every time.
        if (s.copia.use_count() == 1) usadas_.push_back(std::move(s.copia));
    }
    espaco_.notify_all();
    if (--pendentes_ == 0) feito_.notify_all();
}

bool Verificador::ConfereSegmento(const Segmento& seg, Estado& e) const {
    z_stream& z = e.z.s;
    if (e.z.rc != Z_OK || inflateReset(&z) != Z_OK) return false;
    // At content byte 100000 the dictionary is the 32768 bytes from 67232 on; at 10000 it is all
    // 10000 before it.
    const std::size_t historia = std::min(seg.de, kDicionario);
    if (historia > 0 &&
        inflateSetDictionary(&z, Em(seg, seg.de - historia), static_cast<uInt>(historia)) != Z_OK)
        return false;
    std::vector<SegmentoFluxo> nenhum;
    if (seg.cortes) seg.cortes->clear();
    Cortes cortes(seg.cortes ? *seg.cortes : nenhum, seg.inicio, static_cast<std::int64_t>(seg.de),
                  seg.de == 0);
    std::uint32_t adler = 1;
    const std::int64_t fim = seg.ultimo ? n_ : seg.fim;
    std::int64_t pos = seg.inicio;
    std::size_t lidos = 0;  // the bytes in e.entrada, which end at pos
    z.next_in = e.entrada.data();
    z.avail_in = 0;
    // Where inflate has read to.
    const auto consumido = [&] {
        // The buffer's first byte lies at pos - lidos in the file: with pos 100000, lidos 65536
        // and 1000 bytes taken, this gives 35464.
        return pos - static_cast<std::int64_t>(lidos) + (z.next_in - e.entrada.data());
    };
    std::size_t feito = seg.de;
    // zlib's data_type from the last call that progressed: 128 marks a block edge, 64 the final
    // block, and the low bits count unused bits. A segment that is not the last must end on
    // exactly 128; 131 would mean three bits left over, and fails.
    int tipo = 0;
    for (;;) {
        if (consumido() == pos && pos < fim) {
            lidos = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(e.entrada.size()), fim - pos));
            f_.LeEm(pos, e.entrada.data(), lidos);
            pos += static_cast<std::int64_t>(lidos);
            z.next_in = e.entrada.data();
        }
        const auto [ate, modo] =
            seg.cortes ? Alcance(e.entrada.data(), pos - static_cast<std::int64_t>(lidos), lidos,
                                 consumido())
                       : std::pair{pos, Z_NO_FLUSH};
        z.avail_in = static_cast<uInt>(ate - consumido());
        z.next_out = e.saida.data();
        z.avail_out = static_cast<uInt>(e.saida.size());
        const std::int64_t lidoEm = consumido();
        const Bytef* const lidoDe = z.next_in;
        const int rc = inflate(&z, modo);
        if (seg.cortes) cortes.Le(lidoEm, lidoDe, static_cast<std::size_t>(z.next_in - lidoDe));
        const std::size_t k = e.saida.size() - z.avail_out;
        // The length is tested first, so that memcmp does not read past the segment's content and
        // feito stays at or below seg.ate.
        if (k > seg.ate - feito || std::memcmp(e.saida.data(), Em(seg, feito), k) != 0)
            return false;
        feito += k;
        if (seg.cortes) adler = Adler32(adler, e.saida.data(), k);
        if (rc == Z_STREAM_END) {
            if (seg.cortes) cortes.Fim(consumido(), static_cast<std::int64_t>(feito), adler);
            // The Adler-32 that ISA-L checked is the one after zlib's
            // final block.
            return seg.ultimo && feito == seg.ate &&
                   consumido() + static_cast<std::int64_t>(kSomaZlib) == n_;
        }
        // Z_BUF_ERROR only says that this call could not progress; the next turn brings more input
        // or a fresh output buffer.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // A call that makes no progress leaves data_type unset.
        if (rc == Z_OK) tipo = z.data_type;
        if (seg.cortes) {
            if (rc == Z_OK && (tipo & 128))
                cortes.Aresta(consumido(), tipo, static_cast<std::int64_t>(feito), adler,
                              [&](std::int64_t byte) {
                                  return Sincronia(f_, byte, e.entrada.data(),
                                                   pos - static_cast<std::int64_t>(lidos), lidos);
                              });
        }
        // Past the final block's edge, the next call ends the stream.
        if (consumido() == fim && z.avail_out > 0 && (tipo & 0xc0) != 0xc0)
            return !seg.ultimo && feito == seg.ate && (tipo & 0xff) == 128;
    }
}

}  // namespace pacotim::modCompression::leitura
