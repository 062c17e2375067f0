/*
 * Finds the segments of a stored stream that can be carried over as they stand. Kept stretches are
 * first merged into runs, which are then sorted by their old start. For each segment a binary
 * search picks the last run that starts early enough, and the segment stays if that run also
 * reaches its end. The merge compares a stretch with the run just before it, so neighbours must
 * come one after the other in trechos.
 */
#include "archive/segmentos_mantidos.h"

#include <algorithm>

namespace pacotim {

std::vector<modCompression::SegmentoACopiar> SegmentosQueFicam(
    const modCompression::IndiceRetoma& indice, const std::vector<TrechoMantido>& trechos,
    modCompression::Forma forma, std::int64_t minimo) {
    namespace mc = modCompression;
    std::vector<mc::SegmentoACopiar> copias;
    if (forma == mc::Forma::Exacta || trechos.empty() || indice.segmentos().empty()) return copias;

    // Stretches that follow one another in both containers make one run,
    // which moves as a whole.
    std::vector<TrechoMantido> corridas;
    for (const TrechoMantido& t : trechos) {
        if (t.comprimento <= 0) continue;
        if (!corridas.empty()) {
            TrechoMantido& c = corridas.back();
            if (c.antigo + c.comprimento == t.antigo && c.novo + c.comprimento == t.novo) {
                c.comprimento += t.comprimento;
                continue;
            }
        }
        corridas.push_back(t);
    }
    std::sort(corridas.begin(), corridas.end(),
              [](const TrechoMantido& a, const TrechoMantido& b) { return a.antigo < b.antigo; });

    for (const mc::SegmentoFluxo& s : indice.segmentos()) {
        if (s.comprimento < minimo) continue;
        const std::int64_t de =
            s.conteudo - (s.semHistoria ? 0 : static_cast<std::int64_t>(mc::kDicionario));
        const std::int64_t ate = s.conteudo + s.comprimento;
        // The last run that starts at or before de.
        auto it = std::upper_bound(
            corridas.begin(), corridas.end(), de,
            [](std::int64_t v, const TrechoMantido& c) { return v < c.antigo; });
        if (it == corridas.begin()) continue;
        const TrechoMantido& c = *std::prev(it);
        if (ate > c.antigo + c.comprimento) continue;
        // The segment moves with its run: content byte 500, in a run that goes from 400 to 150,
        // lands at 250.
        copias.push_back({s.conteudo - c.antigo + c.novo, s});
    }
    std::sort(copias.begin(), copias.end(),
              [](const mc::SegmentoACopiar& a, const mc::SegmentoACopiar& b) {
                  return a.conteudo < b.conteudo;
              });
    return copias;
}

}  // namespace pacotim
