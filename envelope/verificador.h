// zlib's check of what ISA-L inflated, segment by segment on worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "envelope/fios.h"
#include "envelope/leitura_comum.h"

namespace pacotim::modCompression::leitura {

// zlib re-inflates the content ISA-L gave, segment by segment on worker
// threads, to hold zlib's verdict. The stream is cut where an empty stored
// block ends (a sync flush, 00 00 FF FF on a byte edge): a segment there
// inflates from its bytes with the 32 KiB of content before it as
// dictionary. With cortes, zlib stops at every block edge to cut each into
// the stream's own segments (smaller, for smaller blocks), which Segmentos
// then gives in order.
class Verificador {
  public:
    struct Segmento {
        std::int64_t inicio, fim;  // stream bytes; the last runs to the file's end
        std::size_t de, ate;       // content bytes
        bool ultimo;
        // Where the content is not kept: a copy of it from content byte
        // base on, the dictionary included.
        std::shared_ptr<std::vector<std::uint8_t>> copia = nullptr;
        std::size_t base = 0;
        std::vector<SegmentoFluxo>* cortes = nullptr;  // where its own go
    };

    Verificador(FicheiroLeitura& f, std::int64_t n, const std::uint8_t* conteudo, bool cortes)
        : f_(f),
          n_(n),
          conteudo_(conteudo),
          cortes_(cortes),
          estados_(std::max(1u, ThreadsDaMaquina())),
          fios_(ThreadsDaMaquina()) {}
    Verificador(const Verificador&) = delete;
    Verificador& operator=(const Verificador&) = delete;

    // Queues a segment that is not the last; false if no worker could
    // start.
    bool Junta(const Segmento& s);
    bool falhou() const { return falhou_.load(std::memory_order_relaxed); }
    // An empty buffer for a copy, one that a worker is done with if any.
    std::shared_ptr<std::vector<std::uint8_t>> Buffer();

    // Checks the last segment here, waits for the others; true if all agree.
    bool ConfereTudo(const Segmento& ultimo);
    // Once ConfereTudo agreed: the stream's segments, in order.
    void Segmentos(Registo& registo) const {
        for (const auto& s : segmentos_) registo.Segmentos(s, 0);
    }

  private:
    struct Estado {
        FluxoInflateCru z;
        // Small, since every worker has its own.
        std::vector<std::uint8_t> entrada = std::vector<std::uint8_t>(64 * 1024);
        std::vector<std::uint8_t> saida = std::vector<std::uint8_t>(64 * 1024);
    };

    void Trata(Segmento& s, unsigned fio);

    // Room for the segments of the next one checked, on the caller's
    // thread; none without cortes.
    std::vector<SegmentoFluxo>* Destino() {
        if (!cortes_) return nullptr;
        segmentos_.emplace_back();
        return &segmentos_.back();
    }

    const std::uint8_t* Em(const Segmento& seg, std::size_t pos) const {
        return seg.copia ? seg.copia->data() + (pos - seg.base) : conteudo_ + pos;
    }

    // zlib gives exactly the segment's content from its stream bytes, and a
    // segment that is not the last ends on a block edge, with no bit left.
    bool ConfereSegmento(const Segmento& seg, Estado& e) const;

    FicheiroLeitura& f_;
    std::int64_t n_;
    const std::uint8_t* conteudo_;
    bool cortes_;
    // One per segment queued, in order; a deque, so that the workers' stay
    // where they are.
    std::deque<std::vector<SegmentoFluxo>> segmentos_;
    std::mutex m_;
    static constexpr std::size_t kMaxCopias = 32 * 1024 * 1024;
    std::condition_variable feito_, espaco_;
    std::size_t copias_ = 0;  // bytes of the copies queued or being checked
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> usadas_;
    std::size_t pendentes_ = 0;
    std::atomic<bool> falhou_{false};
    std::vector<std::unique_ptr<Estado>> estados_;  // one per worker
    // Last: it stops its workers before what they use goes.
    Fios fios_;
};

}  // namespace pacotim::modCompression::leitura
