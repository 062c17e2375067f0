#include "envelope/leitura_zlib.h"

#include <tuple>

namespace pacotim::modCompression::leitura {
namespace {

// A point at the block edge where s stopped, consumido stream bytes into the
// file, with the window inflate keeps as its history.
void Marca(z_stream& s, std::int64_t consumido, Registo& registo) {
    std::uint8_t historia[kDicionario];
    uInt h = 0;
    if (inflateGetDictionary(&s, historia, &h) != Z_OK) return;
    registo.ComHistoria(static_cast<std::int64_t>(s.total_out), consumido * 8 - (s.data_type & 7),
                        historia, h);
}

}  // namespace

template <class S>
std::int32_t InflaZlib(Entrada entrada, S& saida, Registo& registo) {
    FluxoZlib z(FluxoZlib::Inflate);
    if (z.codigo() != Z_OK) return z.codigo();
    z_stream& s = z.s;
    std::vector<std::uint8_t> descarte;
    std::vector<SegmentoFluxo> segmentos;
    Cortes cortes(segmentos, kInicioDeflate, 0, true);
    std::uint8_t* pedaco = nullptr;
    std::size_t lidos = 0;  // the bytes at pedaco, which end at entrada.offset()
    s.next_in = nullptr;
    s.avail_in = 0;
    // Where inflate has read to.
    const auto consumido = [&] {
        return entrada.offset() - static_cast<std::int64_t>(lidos) + (s.next_in - pedaco);
    };
    const auto veredicto = [&](std::int32_t rc) {
        if (rc == Z_OK && saida.defeito()) std::rethrow_exception(saida.defeito());
        return rc;
    };
    for (;;) {
        if (consumido() == entrada.offset() && !entrada.Acabou()) {
            std::tie(pedaco, lidos) = entrada.Proximo();
            s.next_in = pedaco;
        }
        const bool descarta = static_cast<bool>(saida.defeito());
        std::size_t espaco;
        if (!descarta) {
            espaco = saida.Espaco();
            s.next_out = saida.Fim();
        } else {
            if (descarte.empty()) descarte.resize(kPedaco);
            // inflate's own window holds what later matches copy from.
            espaco =
                std::min(descarte.size(), saida.teto() - static_cast<std::size_t>(s.total_out));
            s.next_out = descarte.data();
        }
        const bool regista = registo && !descarta;
        std::int64_t ate = entrada.offset();
        int modo = Z_NO_FLUSH;
        if (regista) {
            const std::size_t falta = registo.Falta(static_cast<std::int64_t>(s.total_out));
            if (falta == 0) {
                modo = Z_BLOCK;
            } else {
                espaco = std::min(espaco, falta);
                if (lidos > 0)
                    std::tie(ate, modo) =
                        Alcance(pedaco, entrada.offset() - static_cast<std::int64_t>(lidos), lidos,
                                consumido());
            }
        }
        s.avail_in = static_cast<uInt>(ate - consumido());
        s.avail_out = static_cast<uInt>(espaco);
        const std::int64_t lidoEm = consumido();
        const Bytef* const lidoDe = s.next_in;
        int rc = inflate(&s, modo);
        if (registo) cortes.Le(lidoEm, lidoDe, static_cast<std::size_t>(s.next_in - lidoDe));
        if (regista && (rc == Z_OK || rc == Z_BUF_ERROR) && (s.data_type & 128)) {
            const std::int64_t byte = consumido();
            const auto conteudo = static_cast<std::int64_t>(s.total_out);
            // A block ended in this call, and another follows.
            if (!(s.data_type & 64) && registo.Devido(conteudo)) Marca(s, byte, registo);
            cortes.Aresta(byte, s.data_type, conteudo, static_cast<std::uint32_t>(s.adler),
                          [&](std::int64_t b) {
                              return Sincronia(entrada.ficheiro(), b, pedaco,
                                               entrada.offset() - static_cast<std::int64_t>(lidos),
                                               lidos);
                          });
            // The call stopped at the edge having moved no whole byte.
            rc = Z_OK;
        }
        if (!descarta) saida.Produziu(static_cast<std::size_t>(s.total_out));
        if (rc == Z_OK) continue;
        if (rc == Z_STREAM_END) {
            // The Adler-32 follows the final block.
            if (registo)
                cortes.Fim(consumido() - static_cast<std::int64_t>(kSomaZlib),
                           static_cast<std::int64_t>(s.total_out),
                           static_cast<std::uint32_t>(s.adler));
            registo.Segmentos(segmentos, 0);
            return veredicto(Z_OK);
        }
        if (rc == Z_NEED_DICT) return veredicto(Z_DATA_ERROR);
        // No progress: the capacity is used up, or else the input ran out.
        if (rc == Z_BUF_ERROR && espaco > 0) return veredicto(Z_DATA_ERROR);
        return veredicto(rc);
    }
}

template std::int32_t InflaZlib(Entrada, Saida&, Registo&);
template std::int32_t InflaZlib(Entrada, SaidaEmFluxo&, Registo&);

std::int32_t InflaSemEspaco(FicheiroLeitura& f, std::int64_t n) {
    FluxoZlib z(FluxoZlib::Inflate);
    if (z.codigo() != Z_OK) return z.codigo();
    z_stream& s = z.s;
    Entrada entrada(f, n);
    std::uint8_t rascunho;
    s.next_out = &rascunho;
    s.avail_out = 1;
    for (;;) {
        if (s.avail_in == 0 && !entrada.Acabou()) {
            const auto [p, k] = entrada.Proximo();
            s.next_in = p;
            s.avail_in = static_cast<uInt>(k);
        }
        const int rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_OK) continue;
        if (rc == Z_STREAM_END) return Z_OK;
        // No progress: with the scratch byte used up or the input gone,
        // uncompress judges it a data error.
        if (rc == Z_NEED_DICT || rc == Z_BUF_ERROR) return Z_DATA_ERROR;
        return rc;
    }
}

}  // namespace pacotim::modCompression::leitura
