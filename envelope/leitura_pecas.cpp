#include "envelope/leitura_pecas.h"

#include <atomic>
#include <deque>
#include <tuple>
#include <type_traits>

#include "envelope/fios.h"

namespace pacotim::modCompression::leitura {
namespace {

// Finds the piece markers in the stream bytes [de, ate) of a file, front to
// back, reading it in pieces.
class Marcas {
  public:
    Marcas(FicheiroLeitura& f, std::int64_t de, std::int64_t ate)
        : f_(f), base_(de), ate_(ate), buf_(kPedaco) {}

    // The file offset just past the next marker that ends within limite
    // bytes of the last one (or of de); -1 when there is none.
    std::int64_t Proxima(std::int64_t limite) {
        const std::int64_t teto = std::min(ate_, ultima_ + limite);
        for (;;) {
            const std::uint8_t* const p = BuscaMarcaPeca(buf_.data() + pos_, buf_.data() + len_);
            if (p != buf_.data() + len_) {
                pos_ = static_cast<std::size_t>(p - buf_.data()) + sizeof kMarcaPeca;
                const std::int64_t fim = base_ + static_cast<std::int64_t>(pos_);
                if (fim > teto) return -1;
                ultima_ = fim;
                return fim;
            }
            if (base_ + static_cast<std::int64_t>(len_) >= teto) return -1;
            // The last bytes may hold the start of a marker.
            const std::size_t guarda = std::min(len_ - std::min(pos_, len_), sizeof kMarcaPeca - 1);
            std::memmove(buf_.data(), buf_.data() + len_ - guarda, guarda);
            base_ += static_cast<std::int64_t>(len_ - guarda);
            const auto k = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(buf_.size() - guarda),
                                       ate_ - base_ - static_cast<std::int64_t>(guarda)));
            f_.LeEm(base_ + static_cast<std::int64_t>(guarda), buf_.data() + guarda, k);
            len_ = guarda + k;
            pos_ = 0;
        }
    }

  private:
    FicheiroLeitura& f_;
    std::int64_t base_;  // file offset of buf_[0]
    std::int64_t ate_;
    std::int64_t ultima_ = base_;
    std::vector<std::uint8_t> buf_;
    std::size_t len_ = 0, pos_ = 0;
};

// One piece of a stream that the block forms wrote: from a marker's end (or
// the deflate data's start) to the next marker's end, or, for the last, to
// the Adler-32.
struct Peca {
    std::int64_t inicio = 0, fim = 0;
    bool ultima = false;
    std::vector<std::uint8_t> conteudo;  // its first n bytes
    std::size_t n = 0;
    // Where the kept content will hold it if every piece before holds kPeca
    // bytes, room for at most kPeca; the worker copies it there when it
    // fits (escrita).
    std::size_t lugar = 0;
    std::uint8_t* destino = nullptr;
    std::size_t espaco = 0;
    bool escrita = false;
    uLong adler = 1;
    // Its segments, their content counted from its start, where the walk
    // keeps them, and the CRC-32 of all its stream bytes.
    std::vector<SegmentoFluxo> segmentos;
    std::uint32_t crc = 0;
    bool ok = false;
    bool pronta = false;  // guarded by the reader's mutex
};

// Inflates pieces on worker threads, each on its own from a fresh state;
// with cortes, each stopping at every block edge to find its segments.
class InflaterPecas {
  public:
    InflaterPecas(FicheiroLeitura& f, unsigned threads, bool cortes)
        : f_(f), cortes_(cortes), estados_(std::max(1u, threads)), fios_(threads) {}
    InflaterPecas(const InflaterPecas&) = delete;
    InflaterPecas& operator=(const InflaterPecas&) = delete;

    // Queues a piece; false, the piece refused, if no worker could start.
    bool Junta(Peca* p) {
        {
            std::lock_guard<std::mutex> g(m_);
            p->pronta = false;
            p->escrita = false;
        }
        if (fios_.Junta([this, p](unsigned fio) { Trata(*p, fio); })) return true;
        MarcaPronta(*p, false);
        return false;
    }
    void Aguarda(const Peca& p) {
        std::unique_lock<std::mutex> g(m_);
        feito_.wait(g, [&] { return p.pronta; });
    }
    // The pieces still queued are skipped.
    void Desiste() { desiste_.store(true, std::memory_order_relaxed); }

  private:
    struct Estado {
        FluxoInflateCru z;
        std::vector<std::uint8_t> entrada = std::vector<std::uint8_t>(kPedaco);
    };

    void Trata(Peca& p, unsigned fio) {
        bool ok = false;
        if (!desiste_.load(std::memory_order_relaxed)) {
            // Nothing may leave a worker: a fault sends the stream to zlib
            // from the start, on the caller's thread.
            try {
                auto& e = estados_[fio];
                if (!e) e = std::make_unique<Estado>();
                ok = Infla(p, e->z, e->entrada);
                if (ok && p.destino && p.n <= p.espaco) {
                    std::memcpy(p.destino, p.conteudo.data(), p.n);
                    p.escrita = true;
                }
            } catch (...) {
            }
        }
        MarcaPronta(p, ok);
    }
    void MarcaPronta(Peca& p, bool ok) {
        std::lock_guard<std::mutex> g(m_);
        p.ok = ok;
        p.pronta = true;
        feito_.notify_all();
    }

    // zlib inflates the piece from a clean state with no dictionary: a
    // piece but the last must end exactly at its end, on a block edge with
    // no bit left; the last with the final block, just before the Adler-32.
    bool Infla(Peca& p, FluxoInflateCru& fluxo, std::vector<std::uint8_t>& entrada) {
        z_stream& z = fluxo.s;
        if (fluxo.rc != Z_OK || inflateReset(&z) != Z_OK) return false;
        p.n = 0;
        p.segmentos.clear();
        Cortes cortes(p.segmentos, p.inicio, 0, true);
        std::uint32_t adler = 1;
        std::int64_t pos = p.inicio;
        std::size_t lidos = 0;  // the bytes in entrada, which end at pos
        // Where inflate has read to.
        z.next_in = entrada.data();
        z.avail_in = 0;
        const auto consumido = [&] {
            return pos - static_cast<std::int64_t>(lidos) + (z.next_in - entrada.data());
        };
        int tipo = 0;
        for (;;) {
            if (consumido() == pos && pos < p.fim) {
                lidos = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(entrada.size()), p.fim - pos));
                f_.LeEm(pos, entrada.data(), lidos);
                pos += static_cast<std::int64_t>(lidos);
                z.next_in = entrada.data();
            }
            const auto [ate, modo] =
                cortes_ ? Alcance(entrada.data(), pos - static_cast<std::int64_t>(lidos), lidos,
                                  consumido())
                        : std::pair{pos, Z_NO_FLUSH};
            z.avail_in = static_cast<uInt>(ate - consumido());
            if (p.n == p.conteudo.size()) {
                if (p.n > kMaxPeca) return false;
                // Room past a whole piece, to see where it ends: a piece of
                // kMaxPeca bytes ends with room left.
                p.conteudo.resize(p.n == 0 ? kPeca + 64 * 1024 : kMaxPeca + 1);
            }
            z.next_out = p.conteudo.data() + p.n;
            z.avail_out = static_cast<uInt>(p.conteudo.size() - p.n);
            const std::int64_t lidoEm = consumido();
            const Bytef* const lidoDe = z.next_in;
            const int rc = inflate(&z, modo);
            if (cortes_) cortes.Le(lidoEm, lidoDe, static_cast<std::size_t>(z.next_in - lidoDe));
            const std::size_t antes = p.n;
            p.n = p.conteudo.size() - z.avail_out;
            // Hashed while it is still in the cache.
            adler = Adler32(adler, p.conteudo.data() + antes, p.n - antes);
            if (rc == Z_STREAM_END) {
                if (!p.ultima || consumido() != p.fim) return false;
                if (cortes_) {
                    cortes.Fim(p.fim, static_cast<std::int64_t>(p.n), adler);
                    p.crc = cortes.CrcAte(p.fim);
                }
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // A call that makes no progress leaves data_type unset.
            if (rc == Z_OK) tipo = z.data_type;
            if (cortes_ && rc == Z_OK && (tipo & 128)) {
                cortes.Aresta(consumido(), tipo, static_cast<std::int64_t>(p.n), adler,
                              [&](std::int64_t byte) {
                                  return Sincronia(f_, byte, entrada.data(),
                                                   pos - static_cast<std::int64_t>(lidos), lidos);
                              });
            }
            // Past the final block's edge, the next call ends the stream.
            if (consumido() == p.fim && z.avail_out > 0 && (tipo & 0xc0) != 0xc0) {
                if (p.ultima || (tipo & 0xff) != 128) return false;
                break;
            }
        }
        p.adler = adler;
        return true;
    }

    FicheiroLeitura& f_;
    bool cortes_;
    std::mutex m_;
    std::condition_variable feito_;
    std::atomic<bool> desiste_{false};
    std::vector<std::unique_ptr<Estado>> estados_;  // one per worker
    // Last: it stops its workers before what they use goes.
    Fios fios_;
};

// Room in the kept content for a piece's worker to put it at content byte
// de, up to kPeca bytes; none where the content is not kept.
std::pair<std::uint8_t*, std::size_t> Lugar(Saida& s, std::size_t de) {
    const std::size_t ate = s.Reserva(de + kPeca);
    return ate > de ? std::pair{s.Em(de), ate - de} : std::pair{nullptr, std::size_t{0}};
}
std::pair<std::uint8_t*, std::size_t> Lugar(SaidaEmFluxo&, std::size_t) {
    return {nullptr, 0};
}

// Hands n bytes of confirmed content to the output; once the receiver has
// raised only counts them. False past the capacity.
template <class S>
bool Passa(S& saida, const std::uint8_t* p, std::size_t n, std::size_t& descartados) {
    if (saida.defeito()) {
        descartados += n;
        return saida.produzidos() + descartados <= saida.teto();
    }
    if constexpr (std::is_same_v<S, SaidaEmFluxo>) {
        if (!saida.copia()) return saida.PassaInteiro(p, n);
    }
    while (n > 0) {
        const std::size_t k = std::min(saida.Espaco(), n);
        if (k == 0) return false;
        std::memcpy(saida.Fim(), p, k);
        saida.Produziu(saida.produzidos() + k);
        p += k;
        n -= k;
    }
    return true;
}

}  // namespace

template <class S>
Pecas InflaPecas(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    if (n < static_cast<std::int64_t>(kInicioDeflate + kSomaZlib)) return Pecas::Nenhuma;
    std::uint8_t cabecalho[kCabecalhoZlib];
    f.LeEm(kCampoComprimento, cabecalho, kCabecalhoZlib);
    if (!CabecalhoComum(cabecalho)) return Pecas::Nenhuma;
    const std::int64_t fimDeflate = n - static_cast<std::int64_t>(kSomaZlib);
    constexpr auto kLonge = static_cast<std::int64_t>(kMaxFluxoPeca);
    Marcas marcas(f, kInicioDeflate, fimDeflate);
    std::int64_t proxima = marcas.Proxima(kLonge);
    if (proxima < 0) return Pecas::Nenhuma;

    const unsigned threads = ThreadsDeLeitura();
    const std::size_t janela = std::min<std::size_t>(threads + 2u, kMaxPecasEmVoo);
    std::deque<std::unique_ptr<Peca>> emVoo;
    std::vector<std::unique_ptr<Peca>> livres;
    InflaterPecas inflater(f, threads, static_cast<bool>(registo));
    const auto falha = [&] {
        inflater.Desiste();
        for (auto& p : emVoo) inflater.Aguarda(*p);
        return Pecas::Falharam;
    };
    std::int64_t inicio = kInicioDeflate;
    bool todas = false;
    // While every piece holds kPeca bytes, the workers put the kept
    // content in place; the first that does not ends that.
    bool directo = true;
    std::size_t lugar = 0;
    uLong adler = adler32(0, Z_NULL, 0);
    std::size_t descartados = 0;
    for (;;) {
        while (!todas && emVoo.size() < janela) {
            std::unique_ptr<Peca> p;
            if (livres.empty()) {
                p = std::make_unique<Peca>();
            } else {
                p = std::move(livres.back());
                livres.pop_back();
            }
            p->inicio = inicio;
            p->ultima = proxima < 0;
            p->fim = p->ultima ? fimDeflate : proxima;
            p->lugar = lugar;
            std::tie(p->destino, p->espaco) =
                directo ? Lugar(saida, lugar) : std::pair{nullptr, std::size_t{0}};
            lugar += kPeca;
            todas = p->ultima;
            inicio = p->fim;
            if (!todas) proxima = marcas.Proxima(kLonge);
            Peca* const q = p.get();
            emVoo.push_back(std::move(p));
            if (!inflater.Junta(q)) return falha();
        }
        if (emVoo.empty()) break;
        Peca& p = *emVoo.front();
        inflater.Aguarda(p);
        if (!p.ok) return falha();
        registo.Peca(static_cast<std::int64_t>(saida.produzidos() + descartados), p.inicio);
        registo.Segmentos(p.segmentos, static_cast<std::int64_t>(saida.produzidos() + descartados));
        if (p.ultima && p.segmentos.empty()) registo.SoBlocoFinal(p.inicio, p.fim, p.crc);
        if (p.escrita && p.lugar == saida.produzidos() && !saida.defeito()) {
            saida.Produziu(p.lugar + p.n);
        } else {
            if (directo) {
                // No worker writes into the content from now on.
                directo = false;
                for (auto& q : emVoo) inflater.Aguarda(*q);
            }
            if (!Passa(saida, p.conteudo.data(), p.n, descartados)) return falha();
        }
        adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.n));
        livres.push_back(std::move(emVoo.front()));
        emVoo.pop_front();
    }
    std::uint8_t soma[kSomaZlib];
    f.LeEm(fimDeflate, soma, kSomaZlib);
    uLong trailer = 0;
    for (const std::uint8_t b : soma) trailer = trailer << 8 | b;
    if (trailer != adler || saida.produzidos() + descartados == 0) return Pecas::Falharam;
    return Pecas::Feitas;
}

template Pecas InflaPecas(FicheiroLeitura&, std::int64_t, Saida&, Registo&);
template Pecas InflaPecas(FicheiroLeitura&, std::int64_t, SaidaEmFluxo&, Registo&);

}  // namespace pacotim::modCompression::leitura
