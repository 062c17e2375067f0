#include "modCompression.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "envelope/adler.h"
#include "envelope/escritor_envelope.h"
#include "envelope/fios.h"
#include "envelope/formato_envelope.h"
#include "envelope/retoma.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "platform/reserva.h"

#ifdef PACOTIM_COM_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace pacotim::modCompression {
namespace {

using plataforma::FicheiroLeitura;

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

std::atomic<const FalhasIsal*> falhasIsal{nullptr};

// The output capacity for n bytes to compress, which must be 1 to 2^31 - 1.
std::int32_t CapacidadeParaComprimir(std::size_t n) {
    if (n == 0) throw Erro("Não há dados para comprimir");
    if (n > static_cast<std::size_t>(kMax32))
        throw ErroTransbordo("Os dados a comprimir excedem 2147483647 bytes");
    return Capacidade(static_cast<std::int64_t>(n));
}

// Compresses n bytes into a fresh output area; on success *out holds the
// stream (trimmed to zlib's length).
std::int32_t Comprime(const std::uint8_t* in, std::size_t n, std::int16_t level, Bytes& out) {
    const std::int32_t cap = CapacidadeParaComprimir(n);
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = compress2(area.data(), &destLen, in, static_cast<uLong>(n), level);
    if (rc == Z_OK) {
        area.Encolhe(destLen);
        out = std::move(area);
    }
    return rc;
}

constexpr std::size_t kPedaco = 256 * 1024;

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

std::int32_t Descomprime(const std::uint8_t* in, std::size_t n, std::int32_t contentLength,
                         Bytes& out, const std::string& origem) {
    const std::int32_t cap = Capacidade(contentLength);
    // Not zero-filled: a content length that lies costs address space only.
    Bytes area = Bytes::PorIniciar(static_cast<std::size_t>(cap));
    uLongf destLen = static_cast<uLongf>(cap);
    const std::int32_t rc = uncompress(area.data(), &destLen, in, static_cast<uLong>(n));
    if (rc != Z_OK) return rc;
    if (destLen == 0)
        throw Erro(origem.empty() ? std::string("O conteúdo comprimido não tem nenhum byte")
                                  : "O ficheiro " + Aspas(origem) + " não tem conteúdo");
    area.Encolhe(destLen);
    out = std::move(area);
    return rc;
}

// The length of a source file, which must hold 1 to 2^31 - 1 bytes.
std::int64_t TamanhoFonte(FicheiroLeitura& f) {
    const std::int64_t n = f.Tamanho();
    if (n == 0) throw ErroFicheiro(f.caminho(), "O ficheiro " + Aspas(f.caminho()) + " está vazio");
    if (n > kMax32)
        throw ErroFicheiro(f.caminho(),
                           "O ficheiro " + Aspas(f.caminho()) + " excede 2147483647 bytes");
    return n;
}

// Reads a whole source file.
Bytes LeFonte(const std::string& source) {
    FicheiroLeitura f(source);
    const std::int64_t n = TamanhoFonte(f);
    Bytes b = Bytes::PorIniciar(static_cast<std::size_t>(n));
    f.LeEm(0, b.data(), b.size());
    return b;
}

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
    void Peca(std::int64_t conteudo, std::int64_t byte) {
        if (!indice_ || conteudo <= indice_->pontos().back().conteudo) return;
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
            {conteudo, bit, std::make_shared<const std::vector<std::uint8_t>>(historia, historia + h)});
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
        destino_.push_back({fluxo_, byte - fluxo_, conteudo_, conteudo - conteudo_,
                            Adler32Resto(adler, adler_, conteudo - conteudo_),
                            Crc32Resto(crc, crcFluxo_, byte - fluxo_), semHistoria_, final});
        crcUltimo_ = crcFluxo_;
    }

    // The CRC-32 of the stream bytes from the first segment's start to
    // byte, one of the last few read.
    std::uint32_t CrcAte(std::int64_t byte) const {
        const std::int64_t esperam = lido_ - byte;
        if (esperam < 0 || esperam > static_cast<std::int64_t>(nPendentes_))
            throw Erro("Um segmento do fluxo termina fora do que foi lido");
        return Crc32(crc_, pendentes_, nPendentes_ - static_cast<std::size_t>(esperam));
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

// The end of the first kMarcaSincronia wholly in [de, ate), or nullptr.
const std::uint8_t* BuscaSincronia(const std::uint8_t* de, const std::uint8_t* ate) {
    constexpr std::ptrdiff_t kAntes = 2, kDepois = sizeof kMarcaSincronia - kAntes;
    static_assert(kMarcaSincronia[kAntes] == 0xFF && kMarcaSincronia[0] != 0xFF &&
                  kMarcaSincronia[1] != 0xFF);
    if (ate - de < static_cast<std::ptrdiff_t>(sizeof kMarcaSincronia)) return nullptr;
    for (const std::uint8_t* q = de + kAntes;;) {
        const auto* ff = static_cast<const std::uint8_t*>(
            std::memchr(q, 0xFF, static_cast<std::size_t>(ate - q)));
        if (ff == nullptr || ate - ff < kDepois) return nullptr;
        if (std::memcmp(ff - kAntes, kMarcaSincronia, sizeof kMarcaSincronia) == 0)
            return ff + kDepois;
        q = ff + 1;
    }
}

// How far a worker that cuts segments hands its input on, and how: an empty
// stored block ends with kMarcaSincronia, so inflate runs on without
// stopping (Z_NO_FLUSH) up to a little before the next one, and from there
// to its end stops at every block edge (Z_BLOCK), so that the edge before
// the empty block is seen too. A sync flush may straddle two pieces of input:
// their last and first bytes are watched as well. buf holds the file's n
// bytes from offset de; consumido is where inflate has read to. The limit is
// past consumido.
std::pair<std::int64_t, int> Alcance(const std::uint8_t* buf, std::int64_t de, std::size_t n,
                                     std::int64_t consumido) {
    constexpr std::int64_t kMargem = 16;
    constexpr auto k = static_cast<std::int64_t>(sizeof kMarcaSincronia);
    const std::int64_t fim = de + static_cast<std::int64_t>(n);
    std::int64_t proxima = fim + k - 1;
    if (consumido < de + k - 1) {
        proxima = de + k - 1;
    } else {
        const std::uint8_t* q = BuscaSincronia(buf + (consumido - k + 1 - de), buf + n);
        if (q) proxima = de + (q - buf);
    }
    if (consumido < proxima - kMargem) return {std::min(fim, proxima - kMargem), Z_NO_FLUSH};
    return {std::min(fim, proxima), Z_BLOCK};
}

// Whether the 4 bytes before file offset byte are kMarcaSincronia, read
// from buf, which holds the file's n bytes from offset de, or else the file.
bool Sincronia(FicheiroLeitura& f, std::int64_t byte, const std::uint8_t* buf, std::int64_t de,
               std::size_t n) {
    constexpr auto k = static_cast<std::int64_t>(sizeof kMarcaSincronia);
    std::uint8_t lidos[sizeof kMarcaSincronia];
    const std::uint8_t* p = lidos;
    if (byte - k >= de && byte <= de + static_cast<std::int64_t>(n)) {
        p = buf + (byte - k - de);
    } else {
        if (byte < k) return false;
        f.LeEm(byte - k, lidos, sizeof lidos);
    }
    return std::memcmp(p, kMarcaSincronia, sizeof kMarcaSincronia) == 0;
}

// A point at the block edge where s stopped, consumido stream bytes into the
// file, with the window inflate keeps as its history.
void Marca(z_stream& s, std::int64_t consumido, Registo& registo) {
    std::uint8_t historia[kDicionario];
    uInt h = 0;
    if (inflateGetDictionary(&s, historia, &h) != Z_OK) return;
    registo.ComHistoria(static_cast<std::int64_t>(s.total_out), consumido * 8 - (s.data_type & 7),
                        historia, h);
}

// The same inflate calls as uncompress, fed in pieces; returns uncompress's
// code for the stream. Once the receiver has raised, the rest of the stream
// is inflated into a scratch area and dropped: the stream's code stands when
// it is not Z_OK, the receiver's error otherwise. Where the walk keeps an
// index, inflate also stops at block edges (Z_BLOCK), which changes no code:
// where a point falls due, up to the next edge, where it is recorded, and
// near each kMarcaSincronia (Alcance), to cut the stream into its segments,
// each one's Adler-32 taken from zlib's running check.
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
bool CabecalhoComum(const std::uint8_t* h) {
    return (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && (h[1] & 0x20) == 0 &&
           (static_cast<unsigned>(h[0]) << 8 | h[1]) % 31 == 0;
}

// The piece the parallel road gives up on: longer than any the block forms
// write.
constexpr std::size_t kMaxPeca = kPeca + kPeca / 4;
// The most pieces held at a time, whatever the thread count: about 40 MiB.
constexpr std::size_t kMaxPecasEmVoo = 10;

std::atomic<unsigned> threadsDeLeitura{0};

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
    // keeps them.
    std::vector<SegmentoFluxo> segmentos;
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
        Conclui(*p, false);
        return false;
    }
    void Espera(const Peca& p) {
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
        Conclui(p, ok);
    }
    void Conclui(Peca& p, bool ok) {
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
                if (p.n >= kMaxPeca) return false;
                // Room past a whole piece, to see where it ends.
                p.conteudo.resize(p.n == 0 ? kPeca + 64 * 1024 : kMaxPeca);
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
                if (cortes_) cortes.Fim(p.fim, static_cast<std::int64_t>(p.n), adler);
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

enum class Pecas { Nenhuma, Feitas, Falharam };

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

// Inflates a stream that the block forms wrote piece by piece, on every
// core, handing the pieces to the output in order; at most threads + 2
// pieces, and never more than kMaxPecasEmVoo, each at most kMaxPeca bytes,
// are held at a time. Nenhuma when the
// stream has no marker near its start (an older or a foreign stream);
// Falharam when a piece is refused, the joined Adler-32 is not the
// trailer's, or the content passes the capacity: the marker was only data,
// or the stream is damaged, and zlib must read it from the start.
template <class S>
Pecas InflaPecas(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    if (n < static_cast<std::int64_t>(kInicioDeflate + kSomaZlib)) return Pecas::Nenhuma;
    std::uint8_t cabecalho[kCabecalhoZlib];
    f.LeEm(kCampoComprimento, cabecalho, kCabecalhoZlib);
    if (!CabecalhoComum(cabecalho)) return Pecas::Nenhuma;
    const std::int64_t fimDeflate = n - static_cast<std::int64_t>(kSomaZlib);
    // A piece's stream is at most a little longer than its content.
    constexpr std::int64_t kLonge = kPeca + kPeca / 4 + 64 * 1024;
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
        for (auto& p : emVoo) inflater.Espera(*p);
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
        inflater.Espera(p);
        if (!p.ok) return falha();
        registo.Peca(static_cast<std::int64_t>(saida.produzidos() + descartados), p.inicio);
        registo.Segmentos(p.segmentos, static_cast<std::int64_t>(saida.produzidos() + descartados));
        if (p.escrita && p.lugar == saida.produzidos() && !saida.defeito()) {
            saida.Produziu(p.lugar + p.n);
        } else {
            if (directo) {
                // No worker writes into the content from now on.
                directo = false;
                for (auto& q : emVoo) inflater.Espera(*q);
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

#ifdef PACOTIM_COM_ISAL
// ISA-L's inflater for a zlib stream, fed from a file in pieces.
struct InflaterIsal {
    explicit InflaterIsal(const FalhasIsal* f) : s(std::make_unique<inflate_state>()), falhas(f) {
        isal_inflate_init(s.get());
        s->crc_flag = ISAL_ZLIB;
    }
    // Hands over the next piece once the last is used up; false for a
    // header that zlib refuses.
    bool Alimenta(Entrada& entrada) {
        if (s->avail_in > 0 || entrada.Acabou()) return true;
        const auto [p, k] = entrada.Proximo();
        if (falhas && falhas->le) falhas->le(entrada.offset() - static_cast<std::int64_t>(k), p, k);
        if (primeiro && (k < 2 || !CabecalhoComum(p))) return false;
        primeiro = false;
        s->next_in = p;
        s->avail_in = static_cast<std::uint32_t>(k);
        return true;
    }
    std::unique_ptr<inflate_state> s;
    const FalhasIsal* falhas;
    bool primeiro = true;
};

// zlib re-inflates the content ISA-L gave, segment by segment on worker
// threads, to hold zlib's verdict. The block writer ends every
// kBlocoParalelo bytes of content (or a multiple) with a sync flush, 00 00
// FF FF on a byte edge, and deflates each block with the 32 KiB before it
// as dictionary, so each segment inflates on its own. With cortes, zlib
// stops at every block edge to cut each into the stream's own segments
// (smaller, for smaller blocks), which Segmentos then gives in order.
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
    bool Junta(const Segmento& s) {
        const std::size_t k = s.copia ? s.copia->size() : 0;
        {
            // Copies in flight stay within kMaxCopias, whatever the workers' pace.
            std::unique_lock<std::mutex> g(m_);
            espaco_.wait(g, [&] { return copias_ == 0 || copias_ + k <= kMaxCopias; });
            copias_ += k;
            ++pendentes_;
        }
        Segmento seg = s;
        seg.cortes = Destino();
        if (fios_.Junta([this, seg = std::move(seg)](unsigned fio) mutable { Trata(seg, fio); }))
            return true;
        std::lock_guard<std::mutex> g(m_);
        copias_ -= k;
        --pendentes_;
        return false;
    }
    bool falhou() const { return falhou_.load(std::memory_order_relaxed); }
    // An empty buffer for a copy, one that a worker is done with if any.
    std::shared_ptr<std::vector<std::uint8_t>> Buffer() {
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

    // Checks the last segment here, waits for the others; true if all agree.
    bool Conclui(const Segmento& ultimo) {
        Estado e;
        Segmento seg = ultimo;
        seg.cortes = Destino();
        const bool ok = Verifica(seg, e);
        std::unique_lock<std::mutex> g(m_);
        feito_.wait(g, [&] { return pendentes_ == 0; });
        return ok && !falhou();
    }
    // Once Conclui agreed: the stream's segments, in order.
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

    void Trata(Segmento& s, unsigned fio) {
        if (!falhou()) {
            // Nothing may leave a worker; zlib then reads the stream
            // again on the caller's thread, where a fault is raised.
            bool ok = false;
            try {
                auto& e = estados_[fio];
                if (!e) e = std::make_unique<Estado>();
                ok = Verifica(s, *e);
            } catch (...) {
            }
            if (!ok) falhou_.store(true, std::memory_order_relaxed);
        }
        std::lock_guard<std::mutex> g(m_);
        if (s.copia) {
            copias_ -= s.copia->size();
            // Kept for the next segment: a fresh buffer would cost its
            // page faults every time.
            if (s.copia.use_count() == 1) usadas_.push_back(std::move(s.copia));
        }
        espaco_.notify_all();
        if (--pendentes_ == 0) feito_.notify_all();
    }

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
    bool Verifica(const Segmento& seg, Estado& e) const {
        z_stream& z = e.z.s;
        if (e.z.rc != Z_OK || inflateReset(&z) != Z_OK) return false;
        const std::size_t historia = std::min(seg.de, kDicionario);
        if (historia > 0 && inflateSetDictionary(&z, Em(seg, seg.de - historia),
                                                 static_cast<uInt>(historia)) != Z_OK)
            return false;
        std::vector<SegmentoFluxo> nenhum;
        if (seg.cortes) seg.cortes->clear();
        Cortes cortes(seg.cortes ? *seg.cortes : nenhum, seg.inicio,
                      static_cast<std::int64_t>(seg.de), seg.de == 0);
        std::uint32_t adler = 1;
        const std::int64_t fim = seg.ultimo ? n_ : seg.fim;
        std::int64_t pos = seg.inicio;
        std::size_t lidos = 0;  // the bytes in e.entrada, which end at pos
        z.next_in = e.entrada.data();
        z.avail_in = 0;
        // Where inflate has read to.
        const auto consumido = [&] {
            return pos - static_cast<std::int64_t>(lidos) + (z.next_in - e.entrada.data());
        };
        std::size_t feito = seg.de;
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
                seg.cortes ? Alcance(e.entrada.data(), pos - static_cast<std::int64_t>(lidos),
                                     lidos, consumido())
                           : std::pair{pos, Z_NO_FLUSH};
            z.avail_in = static_cast<uInt>(ate - consumido());
            z.next_out = e.saida.data();
            z.avail_out = static_cast<uInt>(e.saida.size());
            const std::int64_t lidoEm = consumido();
            const Bytef* const lidoDe = z.next_in;
            const int rc = inflate(&z, modo);
            if (seg.cortes)
                cortes.Le(lidoEm, lidoDe, static_cast<std::size_t>(z.next_in - lidoDe));
            const std::size_t k = e.saida.size() - z.avail_out;
            if (k > seg.ate - feito || std::memcmp(e.saida.data(), Em(seg, feito), k) != 0)
                return false;
            feito += k;
            if (seg.cortes) adler = Adler32(adler, e.saida.data(), k);
            if (rc == Z_STREAM_END) {
                if (seg.cortes) cortes.Fim(consumido(), static_cast<std::int64_t>(feito), adler);
                return seg.ultimo && feito == seg.ate;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // A call that makes no progress leaves data_type unset.
            if (rc == Z_OK) tipo = z.data_type;
            if (seg.cortes) {
                if (rc == Z_OK && (tipo & 128))
                    cortes.Aresta(consumido(), tipo, static_cast<std::int64_t>(feito), adler,
                                  [&](std::int64_t byte) {
                                      return Sincronia(f_, byte, e.entrada.data(),
                                                       pos - static_cast<std::int64_t>(lidos),
                                                       lidos);
                                  });
            }
            // Past the final block's edge, the next call ends the stream.
            if (consumido() == fim && z.avail_out > 0 && (tipo & 0xc0) != 0xc0)
                return !seg.ultimo && feito == seg.ate && (tipo & 0xff) == 128;
        }
    }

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

// Inflates with ISA-L into a kept content and holds zlib's verdict on it:
// true only when zlib agrees on every segment. ISA-L stops at each
// kBlocoParalelo edge of the content; a sync flush there lies within a few
// bytes of where it stopped. A stream with no such edge in kSemCorte bytes
// of content is left to zlib.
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

template <class S>
bool InflaIsalVerificado(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    constexpr std::size_t kSemCorte = 4 * 1024 * 1024;
    constexpr std::int64_t kAtras = 80 * 1024;
    std::vector<std::uint8_t> perto(kAtras + 32);
    const FalhasIsal* falhas = falhasIsal.load();
    InflaterIsal isal(falhas);
    inflate_state* s = isal.s.get();
    Entrada entrada(f, n);
    Verificador verifica(f, n, ConteudoDe(saida), static_cast<bool>(registo));
    Verificador::Segmento seg{kInicioDeflate, 0, 0, 0, false};
    for (;;) {
        if (!isal.Alimenta(entrada)) return false;
        const std::size_t aresta = (saida.produzidos() / kBlocoParalelo + 1) * kBlocoParalelo;
        const std::size_t espaco = std::min(saida.Espaco(), aresta - saida.produzidos());
        s->next_out = saida.Fim();
        s->avail_out = static_cast<std::uint32_t>(espaco);
        const std::uint32_t entrou = s->avail_in;
        const std::uint32_t saiu = s->total_out;
        const int rc = isal_inflate(s);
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
            if (!verifica.Conclui(seg)) return false;
            verifica.Segmentos(registo);
            return true;
        }
        if (s->avail_in == entrou && s->total_out == saiu) return false;
        if (saida.produzidos() != aresta) continue;
        // Where ISA-L has read to, less the bytes it holds unread. It may
        // have decoded up to 64 KiB of content ahead, so the sync flush is
        // the last one in the stream bytes shortly before.
        const std::int64_t lido =
            entrada.offset() - s->avail_in - s->tmp_in_size - s->read_in_length / 8;
        const std::int64_t de = std::max<std::int64_t>(seg.inicio, lido - kAtras);
        const auto k = static_cast<std::size_t>(std::min<std::int64_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(perto.size()), lido + 32 - de),
            n - de));
        f.LeEm(de, perto.data(), k);
        const auto m = std::find_end(perto.data(), perto.data() + k, std::begin(kMarcaSincronia),
                                     std::end(kMarcaSincronia));
        if (m != perto.data() + k) {
            seg.fim = de + (m - perto.data()) + static_cast<std::int64_t>(sizeof kMarcaSincronia);
            seg.ate = aresta;
            FechaSegmento(saida, verifica, seg);
            if (!verifica.Junta(seg)) return false;
            if (registo.Devido(static_cast<std::int64_t>(aresta))) {
                const std::size_t h = std::min(aresta, kDicionario);
                registo.ComHistoria(static_cast<std::int64_t>(aresta), seg.fim * 8,
                                    saida.Ultimos(h), h);
            }
            seg = {seg.fim, 0, aresta, 0, false};
        } else if (aresta - seg.de >= kSemCorte) {
            return false;
        }
    }
}
#endif

}  // namespace

std::int32_t Capacidade(std::int64_t m) {
    const double c = static_cast<double>(m) + static_cast<double>(m) * 0.01 + 12.0;
    // Round half to even, whatever the current rounding mode is.
    const int modo = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(c);
    std::fesetround(modo);
    if (r < 0 || r > static_cast<double>(kMax32))
        throw ErroTransbordo("A capacidade para " + std::to_string(m) +
                             " bytes não cabe num inteiro de 32 bits");
    return static_cast<std::int32_t>(r);
}

std::int32_t CompressBuffer(std::vector<std::uint8_t>& data, std::int16_t level) {
    Bytes out;
    const std::int32_t rc = Comprime(data.data(), data.size(), level, out);
    if (rc == Z_OK) data.assign(out.data(), out.data() + out.size());
    return rc;
}

std::int32_t DecompressBuffer(std::vector<std::uint8_t>& data, std::int32_t contentLength) {
    Bytes out;
    const std::int32_t rc = Descomprime(data.data(), data.size(), contentLength, out, "");
    if (rc == Z_OK) data.assign(out.data(), out.data() + out.size());
    return rc;
}

std::int32_t CompressToFile(const std::uint8_t* content, std::size_t n,
                            const std::string& destination, std::int16_t level) {
    CapacidadeParaComprimir(n);
    const auto comprimento = static_cast<std::int32_t>(n);
    try {
        Compressao exacta;
        exacta.forma = Forma::Exacta;
        EscritorEnvelope e(destination, comprimento, level, exacta);
        e.Escreve(content, n);
        e.Conclui();
    } catch (const ErroZlib& erro) {
        return erro.codigo();
    }
    return Z_OK;
}

namespace {
// The declared content length of an envelope of n bytes, and its capacity.
std::pair<std::int32_t, std::int32_t> Declarado(FicheiroLeitura& f, const std::string& source) {
    std::uint8_t campo[kCampoComprimento];
    f.LeEm(0, campo, kCampoComprimento);
    const std::int32_t contentLength = LeInt32(campo);
    try {
        return {contentLength, Capacidade(contentLength)};
    } catch (const ErroTransbordo&) {
        throw ErroTransbordo("O ficheiro " + Aspas(source) +
                             (contentLength < 0
                                  ? " declara um conteúdo de tamanho negativo (" +
                                        std::to_string(contentLength) + ")"
                                  : " declara um conteúdo de " + std::to_string(contentLength) +
                                        " bytes, que não pode ser lido"));
    }
}

// uncompress's code for a stream given an output area of 0 bytes: it then
// inflates into a scratch byte of its own, and keeps no content. The stream
// is read from the file in pieces.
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

// Inflates the stream of f into saida: ISA-L, checked by zlib segment by
// segment, where the build has it; otherwise, or on any disagreement, zlib
// from the start. uncompress's code.
template <class S>
std::int32_t Infla(FicheiroLeitura& f, std::int64_t n, S& saida, Registo& registo) {
    switch (InflaPecas(f, n, saida, registo)) {
        case Pecas::Feitas:
            if (saida.defeito()) std::rethrow_exception(saida.defeito());
            return Z_OK;
        case Pecas::Falharam:
            saida.Recomeca();
            registo.Recomeca();
            return InflaZlib(Entrada(f, n), saida, registo);
        case Pecas::Nenhuma:
            break;
    }
#ifdef PACOTIM_COM_ISAL
    if (InflaIsalVerificado(f, n, saida, registo)) return Z_OK;
    saida.Recomeca();
    registo.Recomeca();
#endif
    return InflaZlib(Entrada(f, n), saida, registo);
}

[[noreturn]] void SemConteudo(const std::string& source) {
    throw Erro("O ficheiro " + Aspas(source) + " não tem conteúdo");
}

// An envelope about to be inflated: the file's length, the declared content
// length and its output capacity.
struct Envelope {
    std::int64_t n = 0;
    std::int32_t declarado = 0, cap = 0;
};

// Reads what precedes the stream of the envelope in f. uncompress's code
// for a file too short to hold a stream; a capacity of 0 is judged here,
// where even a sound stream gives no content.
std::int32_t AbreEnvelope(FicheiroLeitura& f, Envelope& e) {
    e.n = TamanhoFonte(f);
    if (e.n <= static_cast<std::int64_t>(kCampoComprimento)) return Z_DATA_ERROR;
    std::tie(e.declarado, e.cap) = Declarado(f, f.caminho());
    if (e.cap == 0) {
        const std::int32_t rc = InflaSemEspaco(f, e.n);
        if (rc != Z_OK) return rc;
        SemConteudo(f.caminho());
    }
    return Z_OK;
}
}  // namespace

std::int32_t DecompressFile(const std::string& source, Bytes& content, const Receptor& recebe,
                            const std::function<void()>& recomeca) {
    FicheiroLeitura f(source);
    Envelope e;
    if (const std::int32_t rc = AbreEnvelope(f, e); rc != Z_OK) return rc;
    // The area grows with the content, so a length that lies costs nothing.
    Saida saida(static_cast<std::size_t>(e.cap), e.declarado, recebe, recomeca);
    Registo nenhum(nullptr, e.cap);
    const std::int32_t rc = Infla(f, e.n, saida, nenhum);
    f.Fecha();
    if (rc != Z_OK) return rc;
    if (saida.produzidos() == 0) SemConteudo(source);
    content = std::move(saida).Conteudo();
    return Z_OK;
}

namespace {
std::int32_t Percorre(FicheiroLeitura& f, const Receptor& recebe,
                      const std::function<void()>& recomeca, IndiceRetoma* indice) {
    Envelope e;
    if (const std::int32_t rc = AbreEnvelope(f, e); rc != Z_OK) return rc;
    SaidaEmFluxo saida(static_cast<std::size_t>(e.cap), e.declarado, recebe, recomeca);
    Registo registo(indice, e.cap);
    const std::int32_t rc = Infla(f, e.n, saida, registo);
    if (rc != Z_OK) return rc;
    if (saida.produzidos() == 0) SemConteudo(f.caminho());
    if (indice) indice->DefineComprimento(static_cast<std::int64_t>(saida.produzidos()));
    return Z_OK;
}
}  // namespace

std::int32_t PercorreFicheiro(const std::string& source, const Receptor& recebe,
                              const std::function<void()>& recomeca) {
    FicheiroLeitura f(source);
    const std::int32_t rc = Percorre(f, recebe, recomeca, nullptr);
    f.Fecha();
    return rc;
}

std::int32_t PercorreFicheiro(FicheiroLeitura& f, const Receptor& recebe,
                              const std::function<void()>& recomeca, IndiceRetoma& indice) {
    return Percorre(f, recebe, recomeca, &indice);
}

void DefineFalhasIsalDeTeste(const FalhasIsal* falhas) {
    falhasIsal.store(falhas);
}

void DefineThreadsDeLeitura(unsigned threads) {
    threadsDeLeitura.store(threads);
}

unsigned ThreadsDeLeitura() {
    const unsigned n = threadsDeLeitura.load();
    return n > 0 ? n : ThreadsDaMaquina();
}

std::int32_t CompressFileTo(const std::string& source, const std::string& destination,
                            std::int16_t level) {
    Bytes content = LeFonte(source);
    return CompressToFile(content.data(), content.size(), destination, level);
}

std::int32_t DecompressFileTo(const std::string& source, const std::string& destination) {
    Bytes content;
    const std::int32_t rc = DecompressFile(source, content);
    if (rc != Z_OK) return rc;
    plataforma::EscreveFicheiro(destination, content.data(), content.size(),
                                plataforma::Sincronia::Nao);
    return rc;
}

}  // namespace pacotim::modCompression
