#include "retoma.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "envelope/adler.h"
#include "envelope/fios.h"
#include "envelope/formato_envelope.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim::modCompression {
namespace {

// The spacing of the points with history, and how many of them a content at
// the format's limit may have.
constexpr std::int64_t kIntervalo = 8 * 1024 * 1024;
constexpr std::int64_t kPontosComHistoria = 240;

std::atomic<std::int64_t> intervaloDeTeste{0};

}  // namespace

std::int64_t IntervaloDeRetoma(std::int64_t cap) {
    const std::int64_t t = intervaloDeTeste.load();
    if (t > 0) return t;
    return std::max(kIntervalo, (cap + kPontosComHistoria - 1) / kPontosComHistoria);
}

void DefineIntervaloDeRetomaDeTeste(std::int64_t intervalo) {
    intervaloDeTeste.store(intervalo);
}

const PontoRetoma& IndiceRetoma::Antes(std::int64_t conteudo) const {
    auto it = std::upper_bound(pontos_.begin(), pontos_.end(), conteudo,
                               [](std::int64_t c, const PontoRetoma& p) { return c < p.conteudo; });
    if (it == pontos_.begin()) throw Erro("O índice do arquivo não tem nenhum ponto");
    return *std::prev(it);
}

const PontoRetoma* IndiceRetoma::Depois(std::int64_t conteudo) const {
    auto it = std::upper_bound(pontos_.begin(), pontos_.end(), conteudo,
                               [](std::int64_t c, const PontoRetoma& p) { return c < p.conteudo; });
    return it == pontos_.end() ? nullptr : &*it;
}

std::size_t IndiceRetoma::Memoria() const {
    std::size_t n =
        pontos_.capacity() * sizeof(PontoRetoma) + segmentos_.capacity() * sizeof(SegmentoFluxo);
    // A history's bytes, its vector and the shared block that holds it.
    for (const auto& p : pontos_)
        if (p.historia)
            n += p.historia->capacity() + sizeof(std::vector<std::uint8_t>) + 4 * sizeof(void*);
    return n;
}

void IndiceRetoma::Acrescenta(PontoRetoma p) {
    pontos_.push_back(std::move(p));
}

std::uint32_t CrcDoBlocoVazio() {
    return Crc32(0, kMarcaPeca + sizeof kMarcaPeca - kBlocoVazio, kBlocoVazio);
}

bool JuntaSegmento(SegmentoFluxo& a, const SegmentoFluxo& b) {
    if (a.comprimento >= kSegmentoMinimo || b.comprimento >= kSegmentoMinimo || a.final ||
        b.conteudo != a.conteudo + a.comprimento)
        return false;
    const std::int64_t entre = b.fluxo - (a.fluxo + a.bytes);
    if (entre != 0 && entre != static_cast<std::int64_t>(kBlocoVazio)) return false;
    std::uint32_t crc = a.crc;
    if (entre != 0) {
        static const std::uint32_t kCrcBlocoVazio = CrcDoBlocoVazio();
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, kCrcBlocoVazio, static_cast<z_off_t>(entre)));
    }
    a.crc = static_cast<std::uint32_t>(crc32_combine(crc, b.crc, static_cast<z_off_t>(b.bytes)));
    a.bytes = b.fluxo + b.bytes - a.fluxo;
    a.adler = static_cast<std::uint32_t>(
        adler32_combine(a.adler, b.adler, static_cast<z_off_t>(b.comprimento)));
    a.comprimento += b.comprimento;
    a.final = b.final;
    return true;
}

void IndiceRetoma::AcrescentaSegmento(const SegmentoFluxo& s) {
    if (segmentos_.empty() || !JuntaSegmento(segmentos_.back(), s)) segmentos_.push_back(s);
}

void IndiceRetoma::TerminaSegmentos(std::int64_t fim, std::uint32_t crc) {
    if (segmentos_.empty()) return;
    SegmentoFluxo& s = segmentos_.back();
    const std::int64_t depois = fim - (s.fluxo + s.bytes);
    s.crc = static_cast<std::uint32_t>(crc32_combine(s.crc, crc, static_cast<z_off_t>(depois)));
    s.bytes = fim - s.fluxo;
    s.final = true;
}

void IndiceRetoma::Limpa() {
    pontos_.clear();
    segmentos_.clear();
    comprimento_ = 0;
}

namespace {

// Raw inflation from a resume point, fed from the file in pieces, into a
// window that keeps what later matches copy from inside inflate itself.
class Inflador {
  public:
    Inflador(plataforma::FicheiroLeitura& f, std::int64_t fimFicheiro)
        : f_(f), fimFicheiro_(fimFicheiro), entrada_(kEntrada) {}
    ~Inflador() { Termina(); }
    Inflador(const Inflador&) = delete;
    Inflador& operator=(const Inflador&) = delete;

    void Comeca(const PontoRetoma& p) {
        Termina();
        s_ = z_stream{};
        if (inflateInit2(&s_, -MAX_WBITS) != Z_OK)
            throw Erro("Memória insuficiente para ler " + Aspas(f_.caminho()));
        vivo_ = true;
        offset_ = p.bit / 8;
        const int bits = static_cast<int>(p.bit % 8);
        if (bits > 0) {
            std::uint8_t b;
            f_.LeEm(offset_, &b, 1);
            ++offset_;
            inflatePrime(&s_, 8 - bits, b >> bits);
        }
        if (p.historia)
            inflateSetDictionary(&s_, p.historia->data(), static_cast<uInt>(p.historia->size()));
        posicao_ = p.conteudo;
        fimDoFluxo_ = false;
    }

    // Inflates the next n content bytes into destino, or drops them when it
    // is null.
    void Inflate(std::uint8_t* destino, std::size_t n) {
        while (n > 0) {
            if (fimDoFluxo_) Falha();
            if (s_.avail_in == 0) {
                const auto k = static_cast<std::size_t>(
                    std::min<std::int64_t>(kEntrada, fimFicheiro_ - offset_));
                if (k == 0) Falha();
                f_.LeEm(offset_, entrada_.data(), k);
                offset_ += static_cast<std::int64_t>(k);
                s_.next_in = entrada_.data();
                s_.avail_in = static_cast<uInt>(k);
            }
            if (!destino && descarte_.empty()) descarte_.resize(kDescarte);
            const std::size_t k = destino ? n : std::min(n, descarte_.size());
            s_.next_out = destino ? destino : descarte_.data();
            s_.avail_out = static_cast<uInt>(std::min<std::size_t>(k, 1u << 30));
            const uInt antes = s_.avail_out;
            const int rc = inflate(&s_, Z_NO_FLUSH);
            const std::size_t feitos = antes - s_.avail_out;
            if (rc == Z_STREAM_END)
                fimDoFluxo_ = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && s_.avail_in == 0))
                Falha();
            if (destino) destino += feitos;
            n -= feitos;
            posicao_ += static_cast<std::int64_t>(feitos);
        }
    }

    std::int64_t posicao() const { return posicao_; }

  private:
    static constexpr std::size_t kEntrada = 256 * 1024;
    static constexpr std::size_t kDescarte = 256 * 1024;

    [[noreturn]] void Falha() const {
        throw ErroFicheiro(f_.caminho(), "Não foi possível ler " + Aspas(f_.caminho()) +
                                             ": o conteúdo comprimido não é o que foi aberto");
    }
    void Termina() {
        if (vivo_) inflateEnd(&s_);
        vivo_ = false;
    }

    plataforma::FicheiroLeitura& f_;
    std::int64_t fimFicheiro_;
    std::vector<std::uint8_t> entrada_;
    std::vector<std::uint8_t> descarte_;
    z_stream s_{};
    bool vivo_ = false;
    bool fimDoFluxo_ = false;
    std::int64_t offset_ = 0;
    std::int64_t posicao_ = 0;
};

// A stretch of content between two points, inflated ahead on a worker, or,
// when it is too long to hold, by the reader itself when it gets there.
struct Troco {
    const PontoRetoma* ponto = nullptr;  // where its inflation starts
    std::int64_t de = 0, ate = 0;        // the content bytes it gives
    bool proprio = false;                // the reader inflates it
    std::vector<std::uint8_t> dados;     // at least ate - de bytes
    std::atomic<bool> cancelado{false};
    bool pronto = false;  // guarded by the reader's mutex
    std::exception_ptr erro;
};

}  // namespace

// Reads sequentially from the last point before the position, or, for a
// long stretch, from the pieces in flight, in order.
class LeitorConteudo::Implementacao {
  public:
    Implementacao(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice, std::int64_t de,
                  std::int64_t ate, unsigned threads)
        : f_(f),
          indice_(indice),
          fimFicheiro_(f.Tamanho()),
          pos_(de),
          comFim_(ate >= 0),
          limite_(ate >= 0 ? ate : indice.comprimento()),
          threads_(threads > 0 ? threads : ThreadsDeLeitura()),
          seq_(f, fimFicheiro_) {
        indice_.Antes(de);  // an index with no point is refused here
        if (Adianta()) Agenda();
    }
    ~Implementacao() {
        for (auto& t : adiante_) t->cancelado.store(true, std::memory_order_relaxed);
    }

    void Le(std::uint8_t* destino, std::size_t n) {
        while (n > 0) {
            std::size_t k;
            if (!adiante_.empty()) {
                Troco& t = *adiante_.front();
                k = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(n), t.ate - pos_));
                if (t.proprio) {
                    Posiciona();
                    seq_.Inflate(destino, k);
                    seqEm_ = pos_ + static_cast<std::int64_t>(k);
                } else {
                    Aguarda(t);
                    std::memcpy(destino, t.dados.data() + (pos_ - t.de), k);
                }
                pos_ += static_cast<std::int64_t>(k);
                if (pos_ == t.ate) {
                    Larga();
                    Agenda();
                }
            } else if (Adianta()) {
                Agenda();
                continue;
            } else {
                Posiciona();
                // Up to the next point, to see when the reading has gone past
                // two of them.
                const PontoRetoma* p = indice_.Depois(pos_);
                k = n;
                if (p)
                    k = static_cast<std::size_t>(
                        std::min<std::int64_t>(static_cast<std::int64_t>(n), p->conteudo - pos_));
                seq_.Inflate(destino, k);
                pos_ += static_cast<std::int64_t>(k);
                seqEm_ = pos_;
                if (p && pos_ == p->conteudo) ++passados_;
            }
            destino += k;
            n -= k;
        }
    }

    void Salta(std::int64_t n) {
        const std::int64_t alvo = pos_ + n;
        if (!adiante_.empty()) {
            while (!adiante_.empty() && adiante_.front()->ate <= alvo) Larga();
            pos_ = alvo;
            if (!adiante_.empty() || Adianta()) Agenda();
            return;
        }
        // A later point saves inflating what lies between.
        if (seqEm_ == pos_ && indice_.Antes(alvo).conteudo <= pos_) {
            seq_.Inflate(nullptr, static_cast<std::size_t>(alvo - pos_));
            seqEm_ = alvo;
        }
        pos_ = alvo;
    }

    std::int64_t posicao() const { return pos_; }

  private:
    // Past this, a stretch between two points is not held but inflated by
    // the reader.
    static constexpr std::int64_t kMaxTroco = 16 * 1024 * 1024;
    // The content in flight: about 8 MiB per worker, and 16 MiB in all,
    // enough workers to inflate faster than a caller writes the bytes out;
    // but always two stretches, where points lie 8 MiB or more apart.
    static constexpr std::int64_t kPorFio = 8 * 1024 * 1024;
    static constexpr std::int64_t kEmVoo = 16 * 1024 * 1024;

    // Whether to read ahead from here: with workers, and a point ahead
    // within the stretch.
    bool Adianta() const {
        if (threads_ < 2 || pos_ >= limite_ || (!comFim_ && passados_ < 2)) return false;
        const PontoRetoma* p = indice_.Depois(pos_);
        return p && p->conteudo < limite_;
    }

    // The caller's own inflater at pos_.
    void Posiciona() {
        if (seqEm_ == pos_) return;
        const PontoRetoma& p = indice_.Antes(pos_);
        seq_.Comeca(p);
        seqEm_ = p.conteudo;
        seq_.Inflate(nullptr, static_cast<std::size_t>(pos_ - p.conteudo));
        seqEm_ = pos_;
    }

    // Tops up the pieces in flight, from where the last one ends.
    void Agenda() {
        std::int64_t de = adiante_.empty() ? pos_ : adiante_.back()->ate;
        const std::size_t janela = threads_ + 1;
        while (de < limite_ && adiante_.size() < janela) {
            const PontoRetoma& p = indice_.Antes(de);
            const PontoRetoma* q = indice_.Depois(de);
            const std::int64_t ate = q ? std::min(q->conteudo, limite_) : limite_;
            auto t = std::make_shared<Troco>();
            t->ponto = &p;
            t->de = de;
            t->ate = ate;
            t->proprio = ate - p.conteudo > kMaxTroco;
            if (!t->proprio) {
                if (emVoo_ > 0 && emVoo_ + (ate - de) > std::min(kPorFio * threads_, kEmVoo) &&
                    !(emFila_ < 2 && threads_ >= 2))
                    break;
                if (!livres_.empty()) {
                    t->dados = std::move(livres_.back());
                    livres_.pop_back();
                }
                if (!fios_) fios_ = std::make_unique<Fios>(threads_);
                if (estados_.empty()) estados_.resize(fios_->maximo());
                if (fios_->Junta([this, t](unsigned fio) { Inflate(*t, fio); })) {
                    emVoo_ += ate - de;
                    ++emFila_;
                } else {
                    t->proprio = true;
                }
            }
            adiante_.push_back(std::move(t));
            de = ate;
        }
    }

    // On a worker: the stretch's bytes, from its point.
    void Inflate(Troco& t, unsigned fio) {
        constexpr std::size_t kPasso = 1024 * 1024;
        try {
            auto& e = estados_[fio];
            if (!e) e = std::make_unique<Inflador>(f_, fimFicheiro_);
            e->Comeca(*t.ponto);
            e->Inflate(nullptr, static_cast<std::size_t>(t.de - t.ponto->conteudo));
            const auto n = static_cast<std::size_t>(t.ate - t.de);
            if (t.dados.size() < n) t.dados.resize(n);
            for (std::size_t feito = 0; feito < n; feito += kPasso) {
                if (t.cancelado.load(std::memory_order_relaxed)) break;
                e->Inflate(t.dados.data() + feito, std::min(kPasso, n - feito));
            }
        } catch (...) {
            t.erro = std::current_exception();
        }
        std::lock_guard<std::mutex> g(m_);
        t.pronto = true;
        pronto_.notify_all();
    }

    void Aguarda(const Troco& t) {
        {
            std::unique_lock<std::mutex> g(m_);
            pronto_.wait(g, [&] { return t.pronto; });
        }
        if (t.erro) std::rethrow_exception(t.erro);
    }

    // Done with the first piece in flight: its buffer serves a later one.
    void Larga() {
        Troco& t = *adiante_.front();
        if (!t.proprio) {
            emVoo_ -= t.ate - t.de;
            --emFila_;
            bool pronto;
            {
                std::lock_guard<std::mutex> g(m_);
                pronto = t.pronto;
            }
            if (pronto)
                livres_.push_back(std::move(t.dados));
            else
                t.cancelado.store(true, std::memory_order_relaxed);
        }
        adiante_.pop_front();
    }

    plataforma::FicheiroLeitura& f_;
    const IndiceRetoma& indice_;
    const std::int64_t fimFicheiro_;
    std::int64_t pos_;
    const bool comFim_;
    const std::int64_t limite_;
    const unsigned threads_;
    Inflador seq_;
    std::int64_t seqEm_ = -1;  // where seq_ stands, -1 before it starts
    int passados_ = 0;         // points the sequential reading went past
    std::deque<std::shared_ptr<Troco>> adiante_;
    std::int64_t emVoo_ = 0;  // content bytes in the workers' pieces
    int emFila_ = 0;          // and how many pieces
    std::vector<std::vector<std::uint8_t>> livres_;
    std::mutex m_;
    std::condition_variable pronto_;
    std::vector<std::unique_ptr<Inflador>> estados_;  // one per worker
    // Last: it stops its workers before what they use goes.
    std::unique_ptr<Fios> fios_;
};

LeitorConteudo::LeitorConteudo(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice,
                               std::int64_t de, std::int64_t ate, unsigned threads)
    : impl_(std::make_unique<Implementacao>(f, indice, de, ate, threads)) {}

LeitorConteudo::~LeitorConteudo() = default;

void LeitorConteudo::Le(void* destino, std::size_t n) {
    impl_->Le(static_cast<std::uint8_t*>(destino), n);
}

void LeitorConteudo::Salta(std::int64_t n) {
    impl_->Salta(n);
}

std::int64_t LeitorConteudo::posicao() const {
    return impl_->posicao();
}

}  // namespace pacotim::modCompression
