#include "envelope/leitura_isal.h"

#include <atomic>
#include <limits>
#include <tuple>

#include "envelope/verificador.h"

#ifdef PACOTIM_COM_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace pacotim::modCompression::leitura {
namespace {

std::atomic<const FalhasIsal*> falhasIsal{nullptr};

}  // namespace

void DefineFalhasIsal(const FalhasIsal* falhas) {
    falhasIsal.store(falhas);
}

#ifdef PACOTIM_COM_ISAL
namespace {

// ISA-L's inflater for a zlib stream, fed from a file in pieces. It is
// handed each piece up to a limit that the caller may set short of its end,
// so that ISA-L stops exactly there.
struct InflaterIsal {
    explicit InflaterIsal(const FalhasIsal* f) : s(std::make_unique<inflate_state>()), falhas(f) {
        isal_inflate_init(s.get());
        s->crc_flag = ISAL_ZLIB;
    }
    // Reads the next piece once the last is all handed over; false for a
    // header that zlib refuses.
    bool Alimenta(Entrada& entrada) {
        if (dado < lidos || entrada.Acabou()) return true;
        std::tie(pedaco, lidos) = entrada.Proximo();
        dado = 0;
        inicio = entrada.offset() - static_cast<std::int64_t>(lidos);
        if (falhas && falhas->le) falhas->le(inicio, pedaco, lidos);
        if (primeiro && (lidos < 2 || !CabecalhoComum(pedaco))) return false;
        primeiro = false;
        return true;
    }
    // Hands ISA-L the piece's bytes up to limite (at most its end), inflates,
    // and counts what ISA-L took.
    int Infla(std::size_t limite) {
        s->next_in = pedaco + dado;
        s->avail_in = static_cast<std::uint32_t>(std::min(limite, lidos) - dado);
        const int rc = isal_inflate(s.get());
        dado = static_cast<std::size_t>(s->next_in - pedaco);
        return rc;
    }
    // ISA-L holds no bit of the stream unread: it stopped on a byte edge,
    // between two blocks, with every byte it was handed decoded.
    bool NaAresta() const {
        return s->avail_in == 0 && s->read_in_length == 0 && s->tmp_in_size == 0 &&
               (s->block_state == ISAL_BLOCK_NEW_HDR || s->block_state == ISAL_BLOCK_HDR);
    }

    std::unique_ptr<inflate_state> s;
    const FalhasIsal* falhas;
    bool primeiro = true;
    std::uint8_t* pedaco = nullptr;
    std::size_t lidos = 0;    // the bytes at pedaco
    std::size_t dado = 0;     // of them, those ISA-L has taken
    std::int64_t inicio = 0;  // the file offset of pedaco
};

const std::uint8_t* ConteudoDe(Saida& s) {
    return s.Inicio();
}
const std::uint8_t* ConteudoDe(SaidaEmFluxo& s) {
    s.Copia();
    return nullptr;
}
void FechaSegmento(Saida&, Verificador&, Verificador::Segmento&) {}
void FechaSegmento(SaidaEmFluxo& s, Verificador& v, Verificador::Segmento& seg) {
    seg.copia = s.Corta(seg.base, v.Buffer());
}

}  // namespace

template <class S>
bool InflaIsalVerificado(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    constexpr std::size_t kSemCorte = 4 * 1024 * 1024;
    constexpr std::size_t kSincronia = sizeof kMarcaSincronia;
    constexpr std::size_t kNenhuma = std::numeric_limits<std::size_t>::max();
    const FalhasIsal* falhas = falhasIsal.load();
    InflaterIsal isal(falhas);
    inflate_state* s = isal.s.get();
    Entrada entrada(f, n);
    Verificador verifica(f, n, ConteudoDe(saida), static_cast<bool>(registo));
    Verificador::Segmento seg{kInicioDeflate, 0, 0, 0, false};
    // While a cut is due: the end of the next 00 00 FF FF in the piece
    // (kNenhuma: none), and the content once ISA-L stopped before its bytes.
    std::size_t marca = kNenhuma;
    bool antes = false;
    std::size_t conteudoAntes = 0;
    for (;;) {
        if (isal.dado == isal.lidos) marca = kNenhuma;
        if (!isal.Alimenta(entrada)) return false;
        const bool devido = saida.produzidos() - seg.de >= kBlocoParalelo;
        if (devido && marca == kNenhuma && isal.dado < isal.lidos) {
            // One that the bytes ISA-L has taken reach into is found too,
            // and is no cut: its first bytes are gone.
            const std::size_t de = isal.dado - std::min(isal.dado, kSincronia - 1);
            const std::uint8_t* m = BuscaSincronia(isal.pedaco + de, isal.pedaco + isal.lidos);
            marca = m ? static_cast<std::size_t>(m - isal.pedaco) : isal.lidos + 1;
            antes = false;
        }
        const bool naMarca = devido && marca <= isal.lidos;
        const std::size_t limite =
            !naMarca ? isal.lidos
                     : (!antes && isal.dado + kSincronia <= marca ? marca - kSincronia : marca);
        // Until a cut is due, ISA-L stops where it falls due. Espaco may
        // move the window: Fim after it.
        std::size_t espaco = saida.Espaco();
        if (!devido) espaco = std::min(espaco, seg.de + kBlocoParalelo - saida.produzidos());
        s->avail_out = static_cast<std::uint32_t>(espaco);
        s->next_out = saida.Fim();
        const std::uint32_t saiu = s->total_out;
        const std::size_t dado = isal.dado;
        const int rc = isal.Infla(limite);
        if (falhas && falhas->escreve)
            falhas->escreve(saida.produzidos(), saida.Fim(), s->total_out - saida.produzidos());
        saida.Produziu(s->total_out);
        // The receiver judged bytes that zlib has not confirmed yet: zlib
        // reads the stream again, and it judges zlib's bytes.
        if (rc != ISAL_DECOMP_OK || verifica.falhou() || saida.defeito()) return false;
        if (s->block_state == ISAL_BLOCK_FINISH) {
            seg.ate = saida.produzidos();
            seg.ultimo = true;
            FechaSegmento(saida, verifica, seg);
            if (!verifica.ConfereTudo(seg)) return false;
            verifica.Segmentos(registo);
            return true;
        }
        // No progress: the stream is cut short, or its content passes the
        // capacity.
        bool avancou = isal.dado != dado || s->total_out != saiu;
        if (naMarca && isal.dado == limite && s->avail_out > 0) {
            avancou = true;
            if (limite < marca) {
                antes = true;
                conteudoAntes = saida.produzidos();
            } else {
                if (antes && saida.produzidos() == conteudoAntes && isal.NaAresta()) {
                    seg.fim = isal.inicio + static_cast<std::int64_t>(marca);
                    seg.ate = saida.produzidos();
                    FechaSegmento(saida, verifica, seg);
                    if (!verifica.Junta(seg)) return false;
                    if (registo.Devido(static_cast<std::int64_t>(seg.ate))) {
                        const std::size_t h = std::min(seg.ate, kDicionario);
                        registo.ComHistoria(static_cast<std::int64_t>(seg.ate), seg.fim * 8,
                                            saida.Ultimos(h), h);
                    }
                    seg = {seg.fim, 0, seg.ate, 0, false};
                }
                marca = kNenhuma;
            }
        }
        if (!avancou || saida.produzidos() - seg.de >= kSemCorte) return false;
    }
}

template bool InflaIsalVerificado(FicheiroLeitura&, std::int64_t, Saida&, Registo&);
template bool InflaIsalVerificado(FicheiroLeitura&, std::int64_t, SaidaEmFluxo&, Registo&);
#endif

}  // namespace pacotim::modCompression::leitura
