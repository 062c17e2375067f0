// What every reading road of an envelope shares: the stream read from the
// file in pieces, the output it is inflated into (kept, or streamed through
// a window), the resume points and segments a walk records, and the seams
// where a walk cuts the stream into its segments. Only the envelope's own
// reading code includes this.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "envelope/adler.h"
#include "envelope/escritor_envelope.h"
#include "envelope/formato_envelope.h"
#include "envelope/modCompression.h"
#include "envelope/retoma.h"
#include "platform/bytes.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "platform/reserva.h"

namespace pacotim::modCompression::leitura {

using plataforma::FicheiroLeitura;

// The stream bytes read from the file at a time.
inline constexpr std::size_t kPedaco = 256 * 1024;

// A deflate or inflate stream that is always ended.
struct FluxoZlib {
    enum Tipo { Deflate, Inflate };
    explicit FluxoZlib(Tipo t, int level = 0) : tipo(t) {
        rc = t == Deflate ? deflateInit(&s, level) : inflateInit(&s);
    }
    ~FluxoZlib() {
        if (rc != Z_OK) return;
        if (tipo == Deflate)
            deflateEnd(&s);
        else
            inflateEnd(&s);
    }
    FluxoZlib(const FluxoZlib&) = delete;
    FluxoZlib& operator=(const FluxoZlib&) = delete;
    int codigo() const { return rc; }

    z_stream s{};
    Tipo tipo;
    int rc;
};

// Faults in the output area on another core a little ahead of the inflater,
// so that the system zeroes new pages while the inflater decodes. It goes no
// further than the limit it is given.
class Preparador {
  public:
    explicit Preparador(std::uint8_t* base) : base_(base), fio_([this] { Corre(); }) {}
    ~Preparador() {
        {
            std::lock_guard<std::mutex> g(m_);
            fim_ = true;
        }
        cv_.notify_one();
        fio_.join();
    }
    Preparador(const Preparador&) = delete;
    Preparador& operator=(const Preparador&) = delete;

    // The bytes before limite may be prepared.
    void Ate(std::size_t limite) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (limite <= limite_) return;
            limite_ = limite;
        }
        cv_.notify_one();
    }

  private:
    void Corre() {
        std::size_t feito = 0;
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return fim_ || limite_ > feito; });
            if (fim_) return;
            const std::size_t ate = limite_;
            g.unlock();
            const bool ok = plataforma::PreparaEscrita(base_ + feito, ate - feito);
            g.lock();
            if (!ok) return;  // the system cannot: the inflater faults its own pages
            feito = ate;
        }
    }

    std::uint8_t* base_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t limite_ = 0;
    bool fim_ = false;
    std::thread fio_;
};

// Hands the content to the receiver as it is inflated. The first error the
// receiver raises (a fault it found in the content) is kept, and from then on
// it is told nothing, so that the stream's own verdict can still be reached.
class Entrega {
  public:
    Entrega(std::int32_t declarado, const Receptor& recebe, const std::function<void()>& recomeca)
        : declarado_(declarado), recebe_(recebe), recomeca_(recomeca) {}

    void Passa(const std::uint8_t* dados, std::size_t n) {
        if (n == 0 || !recebe_ || defeito_) return;
        try {
            recebe_(declarado_, dados, n);
        } catch (const Erro&) {
            defeito_ = std::current_exception();
        }
    }
    // The content starts again from its first byte.
    void Recomeca() {
        defeito_ = nullptr;
        if (recomeca_) recomeca_();
    }
    const std::exception_ptr& defeito() const { return defeito_; }

  private:
    std::int32_t declarado_;
    const Receptor& recebe_;
    const std::function<void()>& recomeca_;
    std::exception_ptr defeito_;
};

// Where a stream is inflated: the output area grows as content arrives,
// never past the capacity, and the receiver gets every step. Past the first
// area, a helper thread faults pages in a little ahead of the content.
class Saida {
  public:
    Saida(std::size_t teto, std::int32_t declarado, const Receptor& recebe,
          const std::function<void()>& recomeca)
        : teto_(teto), entrega_(declarado, recebe, recomeca), area_(teto) {}

    // Room for the next step, growing the area when it is full; 0 only once
    // the capacity is used up.
    std::size_t Espaco() {
        if (produzidos_ == tamanho_ && tamanho_ < teto_) {
            if (tamanho_ > 0 && !preparador_ && ThreadsDaMaquina() > 1 &&
                plataforma::PreparaEscritaExiste()) {
                try {
                    preparador_ = std::make_unique<Preparador>(area_.data());
                } catch (const std::system_error&) {
                    // No thread: the inflater faults its own pages.
                }
            }
            tamanho_ = std::min(teto_, std::max(kInicial, 2 * tamanho_));
            area_.Compromete(tamanho_);
        }
        if (preparador_) preparador_->Ate(std::min(area_.comprometido(), produzidos_ + kAdiante));
        return std::min(kPasso, tamanho_ - produzidos_);
    }
    std::uint8_t* Fim() { return area_.data() + produzidos_; }
    const std::uint8_t* Inicio() { return area_.data(); }
    // Commits the area up to n bytes, at most the capacity, for writers on
    // other threads past the content; where the room ends.
    std::size_t Reserva(std::size_t n) {
        const std::size_t ate = std::min(teto_, n);
        if (ate > tamanho_) {
            area_.Compromete(ate);
            tamanho_ = ate;
        }
        return tamanho_;
    }
    std::uint8_t* Em(std::size_t pos) { return area_.data() + pos; }
    // The last h bytes of the content so far (h at most kDicionario).
    const std::uint8_t* Ultimos(std::size_t h) { return area_.data() + produzidos_ - h; }
    std::size_t produzidos() const { return produzidos_; }
    std::size_t teto() const { return teto_; }
    const std::exception_ptr& defeito() const { return entrega_.defeito(); }

    // The inflater has written total bytes in all.
    void Produziu(std::size_t total) {
        const std::size_t antes = produzidos_;
        produzidos_ = total;
        entrega_.Passa(area_.data() + antes, total - antes);
    }
    // Starts again from nothing, keeping the area.
    void Recomeca() {
        produzidos_ = 0;
        entrega_.Recomeca();
    }

    Bytes Conteudo() && {
        preparador_.reset();
        return area_.Entrega(produzidos_);
    }

  private:
    // The first area, and the most the observer waits to see.
    static constexpr std::size_t kInicial = 4 * 1024 * 1024;
    static constexpr std::size_t kPasso = 1024 * 1024;
    // How far past the content the helper may fault pages in.
    static constexpr std::size_t kAdiante = 4 * 1024 * 1024;

    std::size_t teto_;
    Entrega entrega_;
    std::size_t tamanho_ = 0;
    std::size_t produzidos_ = 0;
    plataforma::AreaReservada area_;
    // Declared after the area, so that it stops before the area goes.
    std::unique_ptr<Preparador> preparador_;
};

// Feeds a stream from the file in pieces, from its first byte on.
class Entrada {
  public:
    Entrada(FicheiroLeitura& f, std::int64_t n) : f_(f), n_(n), pedaco_(kPedaco) {}
    bool Acabou() const { return offset_ >= n_; }
    // The file offset after the pieces handed out so far.
    std::int64_t offset() const { return offset_; }
    FicheiroLeitura& ficheiro() { return f_; }
    // The next piece; empty at the end of the file.
    std::pair<std::uint8_t*, std::size_t> Proximo() {
        const auto k = static_cast<std::size_t>(std::min<std::int64_t>(kPedaco, n_ - offset_));
        if (k > 0) f_.LeEm(offset_, pedaco_.data(), k);
        offset_ += static_cast<std::int64_t>(k);
        return {pedaco_.data(), k};
    }

  private:
    FicheiroLeitura& f_;
    std::int64_t n_;
    std::int64_t offset_ = kCampoComprimento;
    std::vector<std::uint8_t> pedaco_;
};

// Where a stream is inflated when its content is not kept: a window that
// hands each new piece on and keeps the 32 KiB before it, which the inflater
// may copy from.
class SaidaEmFluxo {
  public:
    SaidaEmFluxo(std::size_t teto, std::int32_t declarado, const Receptor& recebe,
                 const std::function<void()>& recomeca)
        : teto_(teto), entrega_(declarado, recebe, recomeca), area_(kDicionario + kJanela) {}

    std::size_t Espaco() {
        if (pos_ == area_.size()) {
            std::memmove(area_.data(), area_.data() + pos_ - kDicionario, kDicionario);
            pos_ = kDicionario;
        }
        return std::min(area_.size() - pos_, teto_ - produzidos_);
    }
    std::uint8_t* Fim() { return area_.data() + pos_; }
    // The last h bytes of the content so far (h at most kDicionario).
    const std::uint8_t* Ultimos(std::size_t h) const { return area_.data() + pos_ - h; }
    std::size_t produzidos() const { return produzidos_; }
    std::size_t teto() const { return teto_; }
    const std::exception_ptr& defeito() const { return entrega_.defeito(); }
    void Produziu(std::size_t total) {
        const std::size_t k = total - produzidos_;
        if (k > 0 && copia_)
            segmento_->insert(segmento_->end(), area_.data() + pos_, area_.data() + pos_ + k);
        entrega_.Passa(area_.data() + pos_, k);
        pos_ += k;
        produzidos_ = total;
    }
    // Hands n bytes that are already whole (a piece) straight on, in steps
    // of the window, without copying them into it: only a walk that keeps no
    // copy and needs no history after (the pieces road). False past the
    // capacity.
    bool PassaInteiro(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const std::size_t k = std::min({n, kJanela, teto_ - produzidos_});
            if (k == 0) return false;
            entrega_.Passa(p, k);
            produzidos_ += k;
            p += k;
            n -= k;
        }
        pos_ = 0;  // the window holds nothing of it
        return true;
    }
    bool copia() const { return copia_; }
    void Recomeca() {
        pos_ = 0, produzidos_ = 0;
        copia_ = false;
        segmento_.reset();
        baseSegmento_ = 0;
        entrega_.Recomeca();
    }
    // From now on keeps a copy of the content since the last cut, with the
    // 32 KiB before it, for a check that reads it after the window moved on.
    void Copia() {
        copia_ = true;
        segmento_ = std::make_shared<std::vector<std::uint8_t>>();
        segmento_->reserve(kDicionario + kBlocoParalelo);
    }
    // The copy up to here, whose first byte is content byte base; the copy
    // goes on from the last 32 KiB.
    std::shared_ptr<std::vector<std::uint8_t>> Corta(
        std::size_t& base, std::shared_ptr<std::vector<std::uint8_t>> seguinte) {
        auto r = std::move(segmento_);
        base = baseSegmento_;
        const std::size_t h = std::min(r->size(), kDicionario);
        segmento_ = std::move(seguinte);
        segmento_->reserve(kDicionario + kBlocoParalelo);
        segmento_->assign(r->end() - static_cast<std::ptrdiff_t>(h), r->end());
        baseSegmento_ = produzidos_ - h;
        return r;
    }

  private:
    static constexpr std::size_t kJanela = 1024 * 1024;

    std::size_t teto_;
    Entrega entrega_;
    std::vector<std::uint8_t> area_;
    std::size_t pos_ = 0;
    std::size_t produzidos_ = 0;
    bool copia_ = false;
    std::shared_ptr<std::vector<std::uint8_t>> segmento_;
    std::size_t baseSegmento_ = 0;
};

// Records, for a walk that keeps an index, where a later read may resume:
// the deflate data's start, every piece start, and elsewhere a point with
// the history before it about every IntervaloDeRetoma bytes of content.
class Registo {
  public:
    Registo(IndiceRetoma* indice, std::int64_t cap)
        : indice_(indice), intervalo_(IntervaloDeRetoma(cap)) {
        Recomeca();
    }
    explicit operator bool() const { return indice_ != nullptr; }
    // The walk starts over from the first byte.
    void Recomeca() {
        if (!indice_) return;
        indice_->Limpa();
        indice_->Acrescenta({0, static_cast<std::int64_t>(kInicioDeflate) * 8, nullptr});
        ultimo_ = 0;
    }
    // A piece that starts at stream byte byte, with no history.
    // Pieces shorter than a short segment get none, so that the points stay
    // as few as the segments.
    void Peca(std::int64_t conteudo, std::int64_t byte) {
        if (!indice_ || conteudo - indice_->pontos().back().conteudo < kSegmentoMinimo) return;
        indice_->Acrescenta({conteudo, byte * 8, nullptr});
    }
    // The segments s of a run that starts at content byte conteudo, their
    // content offsets counted from that run.
    void Segmentos(const std::vector<SegmentoFluxo>& s, std::int64_t conteudo) {
        if (!indice_) return;
        for (SegmentoFluxo g : s) {
            g.conteudo += conteudo;
            indice_->AcrescentaSegmento(g);
        }
    }
    // The last piece, from stream byte inicio to fim, held only the final
    // block, and crc is the CRC-32 of its bytes; before it, the second empty
    // block of the marker that starts it.
    void SoBlocoFinal(std::int64_t inicio, std::int64_t fim, std::uint32_t crc) {
        if (!indice_) return;
        static const std::uint32_t kCrcBlocoVazio = CrcDoBlocoVazio();
        indice_->TerminaSegmentos(
            fim, static_cast<std::uint32_t>(
                     crc32_combine(kCrcBlocoVazio, crc, static_cast<z_off_t>(fim - inicio))));
    }
    // Whether a point with history is due at content byte conteudo.
    bool Devido(std::int64_t conteudo) const { return indice_ && conteudo - ultimo_ >= intervalo_; }
    // The content bytes from conteudo until the next point is due.
    std::size_t Falta(std::int64_t conteudo) const {
        return static_cast<std::size_t>(std::max<std::int64_t>(0, ultimo_ + intervalo_ - conteudo));
    }
    // A point whose history is the h bytes of content at historia.
    void ComHistoria(std::int64_t conteudo, std::int64_t bit, const std::uint8_t* historia,
                     std::size_t h) {
        indice_->Acrescenta(
            {conteudo, bit,
             std::make_shared<const std::vector<std::uint8_t>>(historia, historia + h)});
        ultimo_ = conteudo;
    }

  private:
    IndiceRetoma* indice_;
    std::int64_t intervalo_;
    std::int64_t ultimo_ = 0;  // the last point with history
};

// Cuts a stream into its segments as inflate stops at each of its block
// edges (Z_BLOCK): a segment ends where an empty stored block ends, on a byte
// edge, and the last with the final block. A run with no content between two
// such blocks (a piece marker's second block) is none. A final block with no
// content joins the segment before it. Each segment's CRC-32 comes from a
// running CRC of the stream bytes that inflate read (Le).
class Cortes {
  public:
    // The first segment starts at stream byte fluxo and content byte
    // conteudo; adler is the check of the content before it, from where the
    // caller's check starts.
    Cortes(std::vector<SegmentoFluxo>& destino, std::int64_t fluxo, std::int64_t conteudo,
           bool semHistoria, std::uint32_t adler = 1)
        : destino_(destino),
          fluxo_(fluxo),
          conteudo_(conteudo),
          aresta_(conteudo),
          adler_(adler),
          semHistoria_(semHistoria),
          lido_(fluxo) {}

    // inflate read the n stream bytes at p, from file offset de on: called
    // for every call, in order, before the edges it found. Bytes before the
    // first segment are left out.
    void Le(std::int64_t de, const std::uint8_t* p, std::size_t n) {
        if (de < lido_) {
            const auto antes = static_cast<std::size_t>(
                std::min<std::int64_t>(lido_ - de, static_cast<std::int64_t>(n)));
            p += antes;
            n -= antes;
        }
        lido_ += static_cast<std::int64_t>(n);
        // The last few bytes wait, since the stream may turn out to end
        // before them (zlib's road reads the Adler-32 with the final block).
        if (n >= sizeof pendentes_) {
            crc_ = Crc32(Crc32(crc_, pendentes_, nPendentes_), p, n - sizeof pendentes_);
            std::memcpy(pendentes_, p + n - sizeof pendentes_, sizeof pendentes_);
            nPendentes_ = sizeof pendentes_;
            return;
        }
        std::uint8_t junto[2 * sizeof pendentes_];
        std::memcpy(junto, pendentes_, nPendentes_);
        std::memcpy(junto + nPendentes_, p, n);
        const std::size_t total = nPendentes_ + n;
        const std::size_t sai = total > sizeof pendentes_ ? total - sizeof pendentes_ : 0;
        crc_ = Crc32(crc_, junto, sai);
        nPendentes_ = total - sai;
        std::memcpy(pendentes_, junto + sai, nPendentes_);
    }

    // inflate stopped at a block edge (data_type tipo): the stream read up
    // to byte byte, conteudo bytes of content so far, adler the check of
    // them. sincronia(byte) tells whether the 4 bytes before byte are
    // kMarcaSincronia.
    template <class Sincronia>
    void Aresta(std::int64_t byte, int tipo, std::int64_t conteudo, std::uint32_t adler,
                const Sincronia& sincronia) {
        const bool vazio = conteudo == aresta_;
        aresta_ = conteudo;
        if (byte <= fluxo_) return;  // the zlib header's end
        if (tipo & 64) {
            Fim(byte, conteudo, adler);
            return;
        }
        if (!vazio || (tipo & 7) != 0 || !sincronia(byte)) return;
        if (conteudo > conteudo_) Fecha(byte, conteudo, adler, false);
        fluxo_ = byte;
        crcFluxo_ = CrcAte(byte);
        conteudo_ = conteudo;
        adler_ = adler;
        semHistoria_ = false;
    }

    // The stream ended at byte byte, if inflate did not stop at the final
    // block's edge.
    void Fim(std::int64_t byte, std::int64_t conteudo, std::uint32_t adler) {
        if (!fechado_) Fecha(byte, conteudo, adler, true);
        fechado_ = true;
    }

    // The CRC-32 of the stream bytes from the first segment's start to
    // byte, one of the last few read.
    std::uint32_t CrcAte(std::int64_t byte) const {
        const std::int64_t esperam = lido_ - byte;
        if (esperam < 0 || esperam > static_cast<std::int64_t>(nPendentes_))
            throw Erro("Um segmento do fluxo termina fora do que foi lido");
        return Crc32(crc_, pendentes_, nPendentes_ - static_cast<std::size_t>(esperam));
    }

  private:
    void Fecha(std::int64_t byte, std::int64_t conteudo, std::uint32_t adler, bool final) {
        const std::uint32_t crc = CrcAte(byte);
        if (conteudo == conteudo_) {
            if (final && !destino_.empty()) {
                SegmentoFluxo& s = destino_.back();
                s.bytes = byte - s.fluxo;
                s.crc = Crc32Resto(crc, crcUltimo_, s.bytes);
                s.final = true;
            }
            return;
        }
        const SegmentoFluxo s{fluxo_,
                              byte - fluxo_,
                              conteudo_,
                              conteudo - conteudo_,
                              Adler32Resto(adler, adler_, conteudo - conteudo_),
                              Crc32Resto(crc, crcFluxo_, byte - fluxo_),
                              semHistoria_,
                              final};
        if (!destino_.empty() && JuntaSegmento(destino_.back(), s)) {
            // The bytes between the two are the stream's own: the joined
            // CRC-32 is the running one's.
            SegmentoFluxo& j = destino_.back();
            j.crc = Crc32Resto(crc, crcUltimo_, j.bytes);
            return;
        }
        destino_.push_back(s);
        crcUltimo_ = crcFluxo_;
    }

    std::vector<SegmentoFluxo>& destino_;
    std::int64_t fluxo_, conteudo_;
    std::int64_t aresta_;  // the content at the last block edge
    std::uint32_t adler_;  // the check of the content before the segment
    bool semHistoria_;
    bool fechado_ = false;  // the last segment is in
    // The CRC-32 of the stream bytes read, from the first segment's start
    // to lido_ but the last nPendentes_, which wait in pendentes_.
    std::int64_t lido_;
    std::uint32_t crc_ = 0;
    std::uint8_t pendentes_[kSomaZlib] = {};
    std::size_t nPendentes_ = 0;
    std::uint32_t crcFluxo_ = 0;   // up to fluxo_, the segment's start
    std::uint32_t crcUltimo_ = 0;  // up to the start of the last segment in
};

// How far a worker that cuts segments hands its input on, and how: an empty
// stored block ends with kMarcaSincronia, so inflate runs on without
// stopping (Z_NO_FLUSH) up to a little before the next one, and from there
// to its end stops at every block edge (Z_BLOCK), so that the edge before
// the empty block is seen too. A sync flush may straddle two pieces of input:
// their last and first bytes are watched as well. buf holds the file's n
// bytes from offset de; consumido is where inflate has read to. The limit is
// past consumido.
std::pair<std::int64_t, int> Alcance(const std::uint8_t* buf, std::int64_t de, std::size_t n,
                                     std::int64_t consumido);

// Whether the 4 bytes before file offset byte are kMarcaSincronia, read
// from buf, which holds the file's n bytes from offset de, or else the file.
bool Sincronia(FicheiroLeitura& f, std::int64_t byte, const std::uint8_t* buf, std::int64_t de,
               std::size_t n);

// A raw inflate stream (no header, 32 KiB window) that is always ended.
struct FluxoInflateCru {
    FluxoInflateCru() : rc(inflateInit2(&s, -MAX_WBITS)) {}
    ~FluxoInflateCru() {
        if (rc == Z_OK) inflateEnd(&s);
    }
    FluxoInflateCru(const FluxoInflateCru&) = delete;
    FluxoInflateCru& operator=(const FluxoInflateCru&) = delete;
    z_stream s{};
    int rc;
};

// zlib refuses what this header check refuses, and ISA-L does not always:
// a window over 32 KiB, a preset dictionary, another method, a bad check.
bool CabecalhoComum(const std::uint8_t* h);

}  // namespace pacotim::modCompression::leitura
