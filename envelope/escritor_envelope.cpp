#include "escritor_envelope.h"

#include <zlib.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "envelope/modCompression.h"
#include "envelope/ritmo.h"
#include "platform/bytes.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim::modCompression {
namespace {

constexpr std::size_t kDicionario = 32 * 1024;
constexpr std::size_t kSaidaExacta = 256 * 1024;
// The exact form feeds deflate this much at a time, pumping in between.
constexpr std::size_t kPedacoExacto = 64 * 1024;

[[noreturn]] void FalhaZlib(const std::string& destino, int rc) {
    throw ErroZlib("Não foi possível gravar " + Aspas(destino) + ": a compressão falhou (zlib " +
                       std::to_string(rc) + ")",
                   rc);
}

// The two header bytes deflateInit writes for this level.
void CabecalhoZlib(int level, std::uint8_t out[2]) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned h = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | flags << 6;
    h += 31 - h % 31;
    out[0] = static_cast<std::uint8_t>(h >> 8);
    out[1] = static_cast<std::uint8_t>(h);
}

// One block of the parallel stream. The feeding thread fills it and reads
// its result once pronto is set; in between only one worker touches it.
struct Bloco {
    Bytes entrada;  // bloco bytes, the first n filled
    std::size_t n = 0;
    std::vector<std::uint8_t> dicionario;
    std::vector<std::uint8_t> saida;
    std::size_t nSaida = 0;
    uLong adler = 1;
    bool ultimo = false;
    int rc = Z_OK;
    bool pronto = false;  // guarded by the writer's mutex
};

// Deflates one block with a raw stream that the worker reuses.
void Comprime(z_stream& s, Bloco& b) {
    b.nSaida = 0;
    b.rc = deflateReset(&s);
    if (b.rc == Z_OK && !b.dicionario.empty())
        b.rc = deflateSetDictionary(&s, b.dicionario.data(), static_cast<uInt>(b.dicionario.size()));
    if (b.rc != Z_OK) return;
    b.adler = adler32(adler32(0, Z_NULL, 0), b.entrada.data(), static_cast<uInt>(b.n));
    const std::size_t limite = deflateBound(&s, static_cast<uLong>(b.n)) + 16;
    if (b.saida.size() < limite) b.saida.resize(limite);
    s.next_in = b.entrada.data();
    s.avail_in = static_cast<uInt>(b.n);
    const int flush = b.ultimo ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        s.next_out = b.saida.data() + b.nSaida;
        s.avail_out = static_cast<uInt>(b.saida.size() - b.nSaida);
        const int rc = deflate(&s, flush);
        b.nSaida = b.saida.size() - s.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            b.rc = rc;
            return;
        }
        if (s.avail_out > 0) {
            if (!b.ultimo) break;  // the sync flush is complete
            if (rc == Z_BUF_ERROR) {
                b.rc = rc;
                return;
            }
            continue;
        }
        b.saida.resize(b.saida.size() * 2);
    }
}

}  // namespace

unsigned ThreadsDaMaquina() {
#ifdef __linux__
    // The hardware threads this process may run on (taskset, cgroups).
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cpus));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

class EscritorEnvelope::Impl {
  public:
    Impl(const std::string& destino, std::int32_t comprimento, std::int16_t level,
         const Compressao& c, Ritmo* ritmo)
        : escrita_(destino, plataforma::Sincronia::Sim, plataforma::Ligacao::Segue),
          comprimento_(comprimento),
          capacidade_(Capacidade(comprimento)),
          level_(level),
          ritmo_(ritmo),
          exacta_(c.exacta),
          bloco_(std::max<std::size_t>(c.bloco, 1)),
          threads_(c.threads == 0 ? ThreadsDaMaquina() : c.threads),
          janela_(2 * static_cast<std::size_t>(threads_) + 2) {
        if (comprimento <= 0) throw Erro("Não há dados para comprimir para " + Aspas(destino));
        std::uint8_t cabecalho[6];
        EscreveInt32(cabecalho, comprimento);
        if (exacta_) {
            const int rc = deflateInit(&z_, level_);
            if (rc != Z_OK) FalhaZlib(destino, rc);
            zAberto_ = true;
            saida_.resize(kSaidaExacta);
            escrita_.Escreve(cabecalho, 4);
        } else {
            if (level_ < Z_DEFAULT_COMPRESSION || level_ > Z_BEST_COMPRESSION)
                FalhaZlib(destino, Z_STREAM_ERROR);
            CabecalhoZlib(level_, cabecalho + 4);
            escrita_.Escreve(cabecalho, 6);
            escritos_ = 2;
        }
    }

    ~Impl() {
        {
            std::lock_guard l(m_);
            parar_ = true;
        }
        haTrabalho_.notify_all();
        for (auto& t : workers_) t.join();
        if (zAberto_) deflateEnd(&z_);
    }

    void Escreve(const std::uint8_t* p, std::size_t n) {
        if (exacta_) {
            Conta(n);
            EscreveExacta(p, n);
            return;
        }
        EscreveCom(n, [&p](std::uint8_t* destino, std::size_t k) {
            std::memcpy(destino, p, k);
            p += k;
        });
    }

    void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le) {
        Conta(n);
        if (exacta_) {
            if (intermedio_.size() == 0) intermedio_ = Bytes::PorIniciar(kPedacoExacto);
            while (n > 0) {
                const std::size_t k = std::min(n, intermedio_.size());
                le(intermedio_.data(), k);
                EscreveExacta(intermedio_.data(), k);
                n -= k;
            }
            return;
        }
        // Straight into the block being filled.
        while (n > 0) {
            if (actual_ && actual_->n == bloco_) Submete(false);
            if (!actual_) actual_ = NovoBloco();
            const std::size_t k = std::min(n, bloco_ - actual_->n);
            le(actual_->entrada.data() + actual_->n, k);
            actual_->n += k;
            n -= k;
        }
    }

    void Conclui() {
        if (recebidos_ != comprimento_)
            throw Erro("O conteúdo de " + Aspas(escrita_.destino()) + " tem " +
                       std::to_string(recebidos_) + " bytes em vez dos " +
                       std::to_string(comprimento_) + " declarados");
        if (exacta_) {
            Deflate(Z_FINISH);
        } else {
            if (!actual_) actual_ = NovoBloco();
            Submete(true);
            while (!emVoo_.empty()) Recolhe();
            std::uint8_t fim[4];
            for (int i = 0; i < 4; ++i)
                fim[i] = static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
            EscreveStream(fim, 4);
        }
        escrita_.Conclui();
    }

  private:
    void Conta(std::size_t n) {
        if (static_cast<std::int64_t>(n) > comprimento_ - recebidos_)
            throw Erro("O conteúdo de " + Aspas(escrita_.destino()) +
                       " excede o comprimento declarado");
        recebidos_ += static_cast<std::int64_t>(n);
    }

    // ---- The exact form: one deflate stream on this thread.
    void EscreveExacta(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const std::size_t k = std::min(n, kPedacoExacto);
            z_.next_in = const_cast<Bytef*>(p);
            z_.avail_in = static_cast<uInt>(k);
            Deflate(Z_NO_FLUSH);
            p += k;
            n -= k;
            if (ritmo_) ritmo_->TalvezBombeie();
        }
    }

    void Deflate(int flush) {
        int rc;
        do {
            z_.next_out = saida_.data();
            z_.avail_out = static_cast<uInt>(saida_.size());
            rc = deflate(&z_, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                FalhaZlib(escrita_.destino(), rc);
            EscreveStream(saida_.data(), saida_.size() - z_.avail_out);
        } while (flush == Z_FINISH ? rc != Z_STREAM_END : z_.avail_out == 0);
    }

    // Writes stream bytes, failing as compress2 would once they pass the
    // output capacity.
    void EscreveStream(const std::uint8_t* p, std::size_t n) {
        escritos_ += static_cast<std::int64_t>(n);
        if (escritos_ > capacidade_) FalhaZlib(escrita_.destino(), Z_BUF_ERROR);
        escrita_.Escreve(p, n);
    }

    // ---- The parallel form.
    std::unique_ptr<Bloco> NovoBloco() {
        std::unique_ptr<Bloco> b;
        if (livres_.empty()) {
            b = std::make_unique<Bloco>();
            b->entrada = Bytes::PorIniciar(bloco_);
        } else {
            b = std::move(livres_.back());
            livres_.pop_back();
        }
        b->n = 0;
        b->pronto = false;
        return b;
    }

    // Hands the block being filled to the workers.
    void Submete(bool ultimo) {
        Bloco* b = actual_.get();
        b->ultimo = ultimo;
        b->dicionario = cauda_;
        // The last 32 KiB of the content so far, for the next block.
        const std::uint8_t* inicio = b->entrada.data();
        const std::uint8_t* fim = inicio + b->n;
        if (b->n >= kDicionario) {
            cauda_.assign(fim - kDicionario, fim);
        } else {
            cauda_.insert(cauda_.end(), inicio, fim);
            if (cauda_.size() > kDicionario)
                cauda_.erase(cauda_.begin(),
                             cauda_.begin() + static_cast<std::ptrdiff_t>(cauda_.size() - kDicionario));
        }
        while (emVoo_.size() >= janela_) Recolhe();
        {
            std::lock_guard l(m_);
            fila_.push_back(b);
        }
        haTrabalho_.notify_one();
        emVoo_.push_back(std::move(actual_));
        if (workers_.size() < threads_ && workers_.size() < emVoo_.size())
            workers_.emplace_back([this] { Trabalha(); });
        if (ritmo_) ritmo_->TalvezBombeie();
    }

    // Waits for the oldest block in flight and writes its stream out.
    void Recolhe() {
        Bloco& b = *emVoo_.front();
        {
            std::unique_lock l(m_);
            while (!b.pronto) {
                if (!ritmo_) {
                    feito_.wait(l);
                } else if (feito_.wait_until(l, ritmo_->Limite()) == std::cv_status::timeout &&
                           !b.pronto) {
                    l.unlock();
                    ritmo_->TalvezBombeie();
                    l.lock();
                }
            }
        }
        if (b.rc != Z_OK) FalhaZlib(escrita_.destino(), b.rc);
        EscreveStream(b.saida.data(), b.nSaida);
        adler_ = adler32_combine(adler_, b.adler, static_cast<z_off_t>(b.n));
        livres_.push_back(std::move(emVoo_.front()));
        emVoo_.pop_front();
    }

    void Trabalha() {
        z_stream s{};
        const int init = deflateInit2(&s, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        for (;;) {
            Bloco* b;
            {
                std::unique_lock l(m_);
                haTrabalho_.wait(l, [&] { return parar_ || !fila_.empty(); });
                if (parar_) break;
                b = fila_.front();
                fila_.pop_front();
            }
            if (init == Z_OK)
                Comprime(s, *b);
            else
                b->rc = init;
            {
                std::lock_guard l(m_);
                b->pronto = true;
            }
            feito_.notify_all();
        }
        if (init == Z_OK) deflateEnd(&s);
    }

    plataforma::EscritaAtomica escrita_;
    const std::int64_t comprimento_;
    const std::int64_t capacidade_;
    const int level_;
    Ritmo* const ritmo_;
    const bool exacta_;
    const std::size_t bloco_;
    const unsigned threads_;
    const std::size_t janela_;
    std::int64_t recebidos_ = 0;
    std::int64_t escritos_ = 0;

    z_stream z_{};
    bool zAberto_ = false;
    std::vector<std::uint8_t> saida_;
    Bytes intermedio_;

    // Used by the feeding thread only.
    std::unique_ptr<Bloco> actual_;
    std::deque<std::unique_ptr<Bloco>> emVoo_;
    std::vector<std::unique_ptr<Bloco>> livres_;
    std::vector<std::uint8_t> cauda_;
    uLong adler_ = 1;
    std::vector<std::thread> workers_;

    std::mutex m_;
    std::condition_variable haTrabalho_;
    std::condition_variable feito_;
    std::deque<Bloco*> fila_;
    bool parar_ = false;
};

EscritorEnvelope::EscritorEnvelope(const std::string& destino, std::int32_t comprimento,
                                   std::int16_t level, const Compressao& compressao, Ritmo* ritmo)
    : impl_(std::make_unique<Impl>(destino, comprimento, level, compressao, ritmo)) {}

EscritorEnvelope::~EscritorEnvelope() = default;

void EscritorEnvelope::Escreve(const void* dados, std::size_t n) {
    impl_->Escreve(static_cast<const std::uint8_t*>(dados), n);
}

void EscritorEnvelope::EscreveCom(std::size_t n, const Leitor& le) {
    impl_->EscreveCom(n, le);
}

void EscritorEnvelope::Conclui() {
    impl_->Conclui();
}

}  // namespace pacotim::modCompression
