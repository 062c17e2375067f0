/*
 * Writes a content to disk as an envelope of a chosen stream kind: the compress2 kind comes ready
 * made from a test helper, while the other three go through the real writer at level 9 and differ
 * only in form and piece size.
 */
#include "fluxos_teste.h"

#include "envelope/escritor_envelope.h"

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
    modCompression::EscritorEnvelope e(p, static_cast<std::int32_t>(c.size()), 9, z);
    e.Escreve(c.data(), c.size());
    // A writer destroyed without Conclui leaves nothing at p.
    e.Conclui();
}

}  // namespace pacotim::teste
