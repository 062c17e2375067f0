#include "escritor_envelope.h"

#include <zlib.h>

#ifdef __linux__
#include <sched.h>
#endif

#ifdef PACOTIM_COM_ZOPFLI
#include <zopfli/deflate.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "envelope/adler.h"
#include "envelope/formato_envelope.h"
#include "envelope/modCompression.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/bytes.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim::modCompression {
namespace {

constexpr std::size_t kSaidaExacta = 256 * 1024;
// The longest stored segment a save copies.
constexpr std::size_t kMaxCopia = kPeca;
// What a copy must leave of its content's share of the capacity (1 % and
// 12 bytes, as a fresh save keeps within): room for the block deflated
// after it (at most a stored block and a sync flush past its content) and
// a piece marker before it.
constexpr std::int64_t kSobraCopia = 32;
// The exact form feeds deflate this much at a time, pumping in between.
constexpr std::size_t kPedacoExacto = 64 * 1024;
#ifdef PACOTIM_COM_ZOPFLI
// Measured on 40 MB of text: 5 iterations give 0.4 % less than 2 for 35 %
// more time; 1 gives 0.2 % more than 2.
constexpr int kIteracoesZopfli = 2;
#endif

std::atomic<FuncaoDeflate> deflateDeTeste{nullptr};

int Deflate(z_stream& s, int flush) {
    const FuncaoDeflate f = deflateDeTeste.load();
    return f ? f(&s, flush) : deflate(&s, flush);
}

[[noreturn]] void FalhaZlib(const std::string& destino, int rc) {
    throw ErroZlib("Não foi possível gravar " + Aspas(destino) + ": a compressão falhou (zlib " +
                       std::to_string(rc) + ")",
                   rc);
}

// The two header bytes deflateInit writes for this level.
void CabecalhoZlib(int level, std::uint8_t out[kCabecalhoZlib]) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned h = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | flags << 6;
    h += 31 - h % 31;
    out[0] = static_cast<std::uint8_t>(h >> 8);
    out[1] = static_cast<std::uint8_t>(h);
}

}  // namespace

// ---- What every form shares: the destination, its length field, and the
// counts of content taken and stream written.
class EscritorEnvelope::Implementacao {
  public:
    Implementacao(const std::string& destino, std::int32_t comprimento)
        : comprimento_(Valida(destino, comprimento)),
          capacidade_(Capacidade(comprimento)),
          escrita_(destino, plataforma::Sincronia::Sim, plataforma::Ligacao::Segue) {
        std::uint8_t campo[kCampoComprimento];
        EscreveInt32(campo, comprimento);
        escrita_.Escreve(campo, kCampoComprimento);
    }
    virtual ~Implementacao() = default;
    Implementacao(const Implementacao&) = delete;
    Implementacao& operator=(const Implementacao&) = delete;

    virtual void Escreve(const std::uint8_t* p, std::size_t n) {
        EscreveCom(
            n,
            [&p](std::uint8_t* destino, std::size_t k) {
                std::memcpy(destino, p, k);
                p += k;
            },
            [&p](std::size_t k) { p += k; });
    }
    virtual void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le) = 0;
    // The exact form reads everything.
    virtual void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le,
                            const EscritorEnvelope::Salto&) {
        EscreveCom(n, le);
    }
    // The exact form deflates everything: it copies nothing.
    virtual void CopiaSegmentos(std::vector<SegmentoACopiar>, LeitorFluxo, const std::string&) {}
    virtual std::int64_t ConteudoCopiado() const { return 0; }
    virtual std::vector<std::pair<std::int64_t, std::int64_t>> TrechosLidos() {
        return {{0, comprimento()}};
    }

    void TerminaFluxo() {
        if (terminado_) return;
        if (recebidos_ != comprimento_)
            throw Erro("O conteúdo de " + Aspas(destino()) + " tem " + std::to_string(recebidos_) +
                       " bytes em vez dos " + std::to_string(comprimento_) + " declarados");
        Termina();
        terminado_ = true;
    }

    void Conclui(const std::function<void()>& verifica) {
        TerminaFluxo();
        escrita_.Conclui(verifica);
    }

    virtual std::size_t BlocosAlocados() const { return 0; }

  protected:
    // Writes the rest of the stream once the whole content has arrived.
    virtual void Termina() = 0;

    const std::string& destino() const { return escrita_.destino(); }
    std::int64_t comprimento() const { return comprimento_; }

    // Takes n more bytes of the content.
    void Conta(std::size_t n) {
        if (static_cast<std::int64_t>(n) > comprimento_ - recebidos_)
            throw Erro("O conteúdo de " + Aspas(destino()) + " excede o comprimento declarado");
        recebidos_ += static_cast<std::int64_t>(n);
    }

    // Writes stream bytes, header included, failing as compress2 would once
    // they pass the output capacity.
    void EscreveStream(const std::uint8_t* p, std::size_t n) {
        escritos_ += static_cast<std::int64_t>(n);
        if (escritos_ > capacidade_) FalhaZlib(destino(), Z_BUF_ERROR);
        escrita_.Escreve(p, n);
    }

  private:
    static std::int32_t Valida(const std::string& destino, std::int32_t comprimento) {
        if (comprimento <= 0) throw Erro("Não há dados para comprimir para " + Aspas(destino));
        VerificaComprimento(destino, comprimento);
        return comprimento;
    }

    const std::int64_t comprimento_;
    const std::int64_t capacidade_;
    plataforma::EscritaAtomica escrita_;
    std::int64_t recebidos_ = 0;
    std::int64_t escritos_ = 0;
    bool terminado_ = false;
};

namespace {

using Base = EscritorEnvelope::Implementacao;

// ---- compress2's stream: one deflate stream on the caller's thread.
class FormaExacta final : public Base {
  public:
    FormaExacta(const std::string& destino, std::int32_t comprimento, int level, Ritmo* ritmo)
        : Base(destino, comprimento), ritmo_(ritmo) {
        const int rc = deflateInit(&z_, level);
        if (rc != Z_OK) FalhaZlib(destino, rc);
        saida_.resize(kSaidaExacta);
    }
    ~FormaExacta() override { deflateEnd(&z_); }

    void Escreve(const std::uint8_t* p, std::size_t n) override {
        Conta(n);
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

    void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le) override {
        if (intermedio_.size() == 0) intermedio_ = Bytes::PorIniciar(kPedacoExacto);
        while (n > 0) {
            const std::size_t k = std::min(n, intermedio_.size());
            le(intermedio_.data(), k);
            Escreve(intermedio_.data(), k);
            n -= k;
        }
    }

  private:
    void Termina() override { Deflate(Z_FINISH); }

    void Deflate(int flush) {
        int rc;
        do {
            z_.next_out = saida_.data();
            z_.avail_out = static_cast<uInt>(saida_.size());
            rc = modCompression::Deflate(z_, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) FalhaZlib(destino(), rc);
            EscreveStream(saida_.data(), saida_.size() - z_.avail_out);
        } while (flush == Z_FINISH ? rc != Z_STREAM_END : z_.avail_out == 0);
    }

    Ritmo* const ritmo_;
    z_stream z_{};
    std::vector<std::uint8_t> saida_;
    Bytes intermedio_;
};

// ---- The block forms: blocks deflated on worker threads, joined in order.

// One block. The feeding thread fills it and reads its result once pronto is
// set; in between only one worker touches it.
struct Bloco {
    // The content before the block (up to 32 KiB, the history a block may
    // reach back into), then the block itself.
    Bytes entrada;
    std::size_t historia = 0;
    std::size_t n = 0;  // block bytes after the history
    bool ultimo = false;
    bool marca = false;  // the next block starts a fresh history
    std::size_t inicio = 0;  // content offset of its first byte
    std::size_t alvo = 0;    // the block bytes it takes
    std::size_t leDe = 0;    // the bytes before this are passed over, not read
    // A segment of the stored stream, copied rather than deflated: saida
    // holds its bytes, which the worker checks against the content.
    bool copia = false;
    bool final = false;     // the copy holds the final block
    bool verifica = false;  // a worker checks the copy against the content
    std::uint32_t adlerEsperado = 1;
    std::uint32_t crcEsperado = 0;  // of a copy's bytes, as the walk read them
    std::int64_t origem = 0;  // file offset of a copy's bytes
    // The worker's result: the block's deflate data, ending on a byte edge.
    std::vector<std::uint8_t> saida;
    std::size_t nSaida = 0;
    uLong adler = 1;
    int rc = Z_OK;
    std::exception_ptr erro;
    bool pronto = false;  // guarded by the writer's mutex

    const std::uint8_t* Conteudo() const { return entrada.data() + historia; }
};

// Deflates blocks on one worker thread, with whatever state it reuses.
class CompressorBloco {
  public:
    virtual ~CompressorBloco() = default;
    // Fills b.saida and b.nSaida, or sets b.rc; may raise.
    virtual void Comprime(Bloco& b) = 0;
};

// zlib at the writer's level, with the history as preset dictionary.
class CompressorZlib final : public CompressorBloco {
  public:
    explicit CompressorZlib(int level)
        : init_(deflateInit2(&s_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {}
    ~CompressorZlib() override {
        if (init_ == Z_OK) deflateEnd(&s_);
    }
    CompressorZlib(const CompressorZlib&) = delete;
    CompressorZlib& operator=(const CompressorZlib&) = delete;

    void Comprime(Bloco& b) override {
        b.nSaida = 0;
        b.rc = init_ == Z_OK ? deflateReset(&s_) : init_;
        if (b.rc == Z_OK && b.historia > 0)
            b.rc = deflateSetDictionary(&s_, b.entrada.data(), static_cast<uInt>(b.historia));
        if (b.rc != Z_OK) return;
        const std::size_t limite = deflateBound(&s_, static_cast<uLong>(b.n)) + 16;
        if (b.saida.size() < limite) b.saida.resize(limite);
        s_.next_in = const_cast<Bytef*>(b.Conteudo());
        s_.avail_in = static_cast<uInt>(b.n);
        const int flush = b.ultimo ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            s_.next_out = b.saida.data() + b.nSaida;
            s_.avail_out = static_cast<uInt>(b.saida.size() - b.nSaida);
            const int rc = Deflate(s_, flush);
            b.nSaida = b.saida.size() - s_.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                b.rc = rc;
                return;
            }
            if (s_.avail_out > 0) {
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

  private:
    z_stream s_{};
    const int init_;
};

// Checks a copied segment on a worker: inflated with the history it now has,
// its bytes must give exactly the block's content and end where it ends, on
// a block edge with no bit left (or with the final block, for a final one).
class VerificadorCopia {
  public:
    VerificadorCopia() : init_(inflateInit2(&s_, -MAX_WBITS)) {}
    ~VerificadorCopia() {
        if (init_ == Z_OK) inflateEnd(&s_);
    }
    VerificadorCopia(const VerificadorCopia&) = delete;
    VerificadorCopia& operator=(const VerificadorCopia&) = delete;

    bool Confere(Bloco& b) {
        if (init_ != Z_OK || inflateReset(&s_) != Z_OK) return false;
        if (b.historia > 0 &&
            inflateSetDictionary(&s_, b.entrada.data(), static_cast<uInt>(b.historia)) != Z_OK)
            return false;
        // One byte more than the content, to see any beyond it.
        if (saida_.size() < b.n + 1) saida_.resize(b.n + 1);
        s_.next_in = b.saida.data();
        s_.avail_in = static_cast<uInt>(b.nSaida);
        s_.next_out = saida_.data();
        s_.avail_out = static_cast<uInt>(b.n + 1);
        int tipo = 0;
        int rc;
        do {
            rc = inflate(&s_, Z_BLOCK);
            if (rc == Z_OK) tipo = s_.data_type;
        } while (rc == Z_OK && s_.avail_in > 0);
        // The final block's end is one more stop away from the stream's.
        if (rc == Z_OK && b.final) rc = inflate(&s_, Z_BLOCK);
        const std::size_t dados = b.n + 1 - s_.avail_out;
        if (dados != b.n || s_.avail_in != 0 || std::memcmp(saida_.data(), b.Conteudo(), b.n) != 0)
            return false;
        if (b.final) return rc == Z_STREAM_END;
        // At a block edge, not in the last block, no bit left.
        return (rc == Z_OK || rc == Z_BUF_ERROR) && (tipo & 0xff) == 128;
    }

  private:
    z_stream s_{};
    const int init_;
    std::vector<std::uint8_t> saida_;
};

#ifdef PACOTIM_COM_ZOPFLI
// zopfli, reaching back into the history as deflate's window allows.
class CompressorZopfli final : public CompressorBloco {
  public:
    void Comprime(Bloco& b) override {
        ZopfliOptions o;
        ZopfliInitOptions(&o);
        o.numiterations = kIteracoesZopfli;
        unsigned char bp = 0;
        unsigned char* out = nullptr;
        std::size_t n = 0;
        ZopfliDeflatePart(&o, 2, b.ultimo ? 1 : 0, b.entrada.data(), b.historia, b.historia + b.n,
                          &bp, &out, &n);
        const std::unique_ptr<unsigned char, void (*)(void*)> dono(out, std::free);
        // Every block but the last ends with an empty stored block, as a sync
        // flush does: three zero bits, the rest of the byte, 00 00 FF FF.
        const bool byteNovo = !b.ultimo && (bp == 0 || bp > 5);
        b.nSaida = n + (byteNovo ? 1 : 0) + (b.ultimo ? 0 : sizeof kMarcaSincronia);
        if (b.saida.size() < b.nSaida) b.saida.resize(b.nSaida);
        if (n > 0) std::memcpy(b.saida.data(), out, n);
        if (!b.ultimo) {
            if (byteNovo) b.saida[n++] = 0;
            std::memcpy(b.saida.data() + n, kMarcaSincronia, sizeof kMarcaSincronia);
        }
    }
};
#endif

class FormaBlocos final : public Base {
  public:
    using Fabrica = std::unique_ptr<CompressorBloco> (*)(int level);

    FormaBlocos(const std::string& destino, std::int32_t comprimento, int level,
                const std::uint8_t cabecalho[kCabecalhoZlib], Fabrica fabrica, std::size_t bloco,
                std::size_t peca, unsigned threads, bool verificaCopias, Ritmo* ritmo)
        : Base(destino, comprimento),
          level_(level),
          fabrica_(fabrica),
          bloco_(std::max<std::size_t>(bloco, 1)),
          peca_(peca == 0 ? kPeca : peca),
          threads_(threads == 0 ? ThreadsDaMaquina() : threads),
          janela_(2 * static_cast<std::size_t>(threads_) + 2),
          ritmo_(ritmo),
          portao_(plataforma::PortaoDaBomba()),
          verificaCopias_(verificaCopias) {
        EscreveStream(cabecalho, kCabecalhoZlib);
    }

    ~FormaBlocos() override {
        {
            std::lock_guard l(m_);
            parar_ = true;
        }
        haTrabalho_.notify_all();
        plataforma::AcordaPortao(portao_);
        for (auto& t : workers_) t.join();
    }

    void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le) override {
        EscreveCom(n, le, [&](std::size_t k) {
            if (descarte_.size() == 0) descarte_ = Bytes::PorIniciar(kPedacoExacto);
            for (; k > 0;) {
                const std::size_t j = std::min(k, descarte_.size());
                le(descarte_.data(), j);
                k -= j;
            }
        });
    }

    void EscreveCom(std::size_t n, const EscritorEnvelope::Leitor& le,
                    const EscritorEnvelope::Salto& salta) override {
        Conta(n);
        if (!planeado_) Planeia();
        // Straight into the block being filled; of a copy, only what a
        // later block takes as its history.
        while (n > 0) {
            if (!actual_) actual_ = NovoBloco();
            Bloco& b = *actual_;
            std::size_t k = std::min(n, b.alvo - b.n);
            if (b.leDe > b.n) {
                const std::size_t salto = std::min(k, b.leDe - b.n);
                salta(salto);
                b.n += salto;
                n -= salto;
                k -= salto;
            }
            if (k > 0) {
                le(b.entrada.data() + b.historia + b.n, k);
                b.n += k;
                n -= k;
            }
            if (b.n == b.alvo) Submete(passo_ == plano_.size());
        }
    }

    void CopiaSegmentos(std::vector<SegmentoACopiar> segmentos, LeitorFluxo le,
                        const std::string& origem) override {
        copias_ = std::move(segmentos);
        leFluxo_ = std::move(le);
        nomeOrigem_ = origem;
        planeado_ = false;
    }
    std::int64_t ConteudoCopiado() const override { return copiado_; }

    std::vector<std::pair<std::int64_t, std::int64_t>> TrechosLidos() override {
        if (!planeado_) Planeia();
        std::vector<std::pair<std::int64_t, std::int64_t>> r;
        for (const Passo& p : plano_) {
            const auto de = static_cast<std::int64_t>(p.inicio + p.leDe);
            const auto ate = static_cast<std::int64_t>(p.inicio + p.n);
            if (de >= ate) continue;
            if (!r.empty() && r.back().second == de)
                r.back().second = ate;
            else
                r.emplace_back(de, ate);
        }
        return r;
    }

    std::size_t BlocosAlocados() const override { return alocados_; }

  private:
    void Termina() override {
        if (actual_) Submete(true);  // an empty content's one block
        while (!emVoo_.empty()) Recolhe();
        std::uint8_t fim[kSomaZlib];
        for (std::size_t i = 0; i < kSomaZlib; ++i)
            fim[i] = static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
        EscreveStream(fim, kSomaZlib);
    }

    // One block of the stream, as planned before the content arrives.
    struct Passo {
        std::size_t inicio = 0, n = 0;
        const SegmentoACopiar* copia = nullptr;  // or deflated here
        bool peca = false;       // it starts a fresh piece
        std::size_t historia = 0;  // the content before it that it may reach back into
        std::size_t leDe = 0;    // of its content, what is read: from here on
    };

    // Whether a copy may stand at its place in the new stream. A segment
    // that needs its history must not reach back past a piece start made
    // here (it reaches 32 KiB back at most), and must leave its piece within
    // what a reader takes as one; otherwise its content is deflated afresh.
    bool Copiavel(const SegmentoACopiar& c, std::size_t ultimaPeca, std::size_t limiteFresco) const {
        const SegmentoFluxo& s = c.segmento;
        const auto de = static_cast<std::size_t>(c.conteudo);
        const auto n = static_cast<std::size_t>(s.comprimento);
        if (s.comprimento <= 0 || n > kMaxCopia || s.bytes <= 0 || !leFluxo_) return false;
        // The final block ends the stream: it stays last or is deflated again.
        if (s.final && c.conteudo + s.comprimento != comprimento()) return false;
        if (s.semHistoria) return de > 0;
        return de >= limiteFresco + kDicionario && de + n - ultimaPeca <= MaiorPeca(peca_);
    }

    // Whether a copy's stream leaves room within the capacity for what it
    // brings: tiny segments (a sync flush every few bytes) cost more than
    // their content, and are deflated again with their neighbours.
    static bool CabeNaCapacidade(const SegmentoFluxo& s) {
        return s.bytes + kSobraCopia <= s.comprimento + s.comprimento / 128;
    }
    bool PodeFicar(const SegmentoACopiar& c, std::size_t ultimaPeca,
                   std::size_t limiteFresco) const {
        return CabeNaCapacidade(c.segmento) && Copiavel(c, ultimaPeca, limiteFresco);
    }

    // Every block of the stream, from the content's length and the segments
    // to copy: a copy of the stored segment that starts at a block's place,
    // if it may stand there, or a block to deflate, up to the next segment
    // that may stand where it starts (those that may not cut no block). A
    // block starts a fresh piece where the history is due to
    // start afresh (the first block edge at or past each multiple of the
    // piece, counted from the last piece start copied), or where the
    // segment copied needs none; else it takes the history it may reach
    // back into, none before the piece start. Then, from the last block
    // back, what of a copy's content must be read: only what a block
    // deflated here takes as its history (all of it where copies are
    // checked).
    void Planeia() {
        plano_.clear();
        const auto total = static_cast<std::size_t>(comprimento());
        EstadoDoPlano e;
        e.proximaPeca = peca_;
        while (e.inicio < total) {
            const SegmentoACopiar* copia = CopiaEm(e);
            Passo p;
            p.inicio = e.inicio;
            p.copia = copia;
            p.peca =
                e.inicio > 0 && (copia ? copia->segmento.semHistoria : e.inicio >= e.proximaPeca);
            if (p.peca) e.ComecaPeca(copia != nullptr, peca_);
            p.n = copia ? static_cast<std::size_t>(copia->segmento.comprimento)
                        : ADeflatar(e, total);
            p.historia = p.peca || (copia && copia->segmento.semHistoria)
                             ? 0
                             : std::min(kDicionario, e.inicio - e.ultimaPeca);
            plano_.push_back(p);
            e.inicio += p.n;
            e.Confere();
        }
        MarcaOQueSeLe(total);
        passo_ = 0;
        planeado_ = true;
    }

    // Where the plan stands at a block's start.
    struct EstadoDoPlano {
        // The block's first content byte: all before it is planned.
        std::size_t inicio = 0;
        // The last piece start (0, the stream's): no block from it on
        // reaches back past it. At or before inicio.
        std::size_t ultimaPeca = 0;
        // Where a deflated block next starts a fresh piece: past
        // ultimaPeca, at a multiple of the piece or a piece after a copied
        // piece start.
        std::size_t proximaPeca = 0;
        // The last piece start that a deflated block made here: no copy
        // that needs its history starts within kDicionario after it. At or
        // before ultimaPeca.
        std::size_t limiteFresco = 0;
        // The first segment to copy that starts at or after inicio, once
        // CopiaEm has looked.
        std::size_t k = 0;

        // The block at inicio starts a piece: a copied segment's own, or
        // one deflated here.
        void ComecaPeca(bool copiada, std::size_t peca) {
            ultimaPeca = inicio;
            if (copiada) {
                proximaPeca = inicio + peca;
            } else {
                proximaPeca = (inicio / peca + 1) * peca;
                limiteFresco = inicio;
            }
        }
        void Confere() const {
            assert(limiteFresco <= ultimaPeca);
            assert(ultimaPeca < inicio);
            assert(ultimaPeca < proximaPeca);
        }
    };

    // The segment to copy at e.inicio, if there is one that may stand
    // there; e.k then passes it.
    const SegmentoACopiar* CopiaEm(EstadoDoPlano& e) const {
        const auto inicio = static_cast<std::int64_t>(e.inicio);
        while (e.k < copias_.size() && copias_[e.k].conteudo < inicio) ++e.k;
        if (e.k == copias_.size() || copias_[e.k].conteudo != inicio) return nullptr;
        const SegmentoACopiar& c = copias_[e.k++];
        return PodeFicar(c, e.ultimaPeca, e.limiteFresco) ? &c : nullptr;
    }

    // The length of a block deflated at e.inicio: a block, or up to the next
    // copy that may stand where it starts, as the plan then stands (those
    // that may not cut no block).
    std::size_t ADeflatar(const EstadoDoPlano& e, std::size_t total) const {
        const std::size_t fim = std::min(total, e.inicio + bloco_);
        for (std::size_t j = e.k;
             j < copias_.size() && static_cast<std::size_t>(copias_[j].conteudo) < fim; ++j)
            if (copias_[j].conteudo > static_cast<std::int64_t>(e.inicio) &&
                PodeFicar(copias_[j], e.ultimaPeca, e.limiteFresco))
                return static_cast<std::size_t>(copias_[j].conteudo) - e.inicio;
        return fim - e.inicio;
    }

    // From the last block back, what of each copy's content is read: only
    // what a later block deflated here takes as its history (all of it
    // where copies are checked).
    void MarcaOQueSeLe(std::size_t total) {
        std::size_t precisa = total;
        for (auto it = plano_.rbegin(); it != plano_.rend(); ++it) {
            if (!it->copia || verificaCopias_) {
                it->leDe = 0;
                precisa = std::min(precisa, it->inicio - it->historia);
            } else {
                it->leDe = precisa > it->inicio ? std::min(precisa - it->inicio, it->n) : 0;
            }
        }
    }

    // Keeps the last kDicionario content bytes read, for the next block's
    // history; bytes passed over break the run.
    void Guarda(std::size_t de, const std::uint8_t* p, std::size_t k) {
        if (de != caudaFim_) cauda_.clear();
        if (k >= kDicionario) {
            cauda_.assign(p + k - kDicionario, p + k);
        } else {
            const std::size_t fica = std::min(cauda_.size(), kDicionario - k);
            cauda_.erase(cauda_.begin(), cauda_.end() - static_cast<std::ptrdiff_t>(fica));
            cauda_.insert(cauda_.end(), p, p + k);
        }
        caudaFim_ = de + k;
    }

    // The next planned block, with its history in front.
    std::unique_ptr<Bloco> NovoBloco() {
        const Passo& p = plano_.at(passo_++);
        if (p.peca) emVoo_.back()->marca = true;
        std::unique_ptr<Bloco> b;
        if (livres_.empty()) {
            b = std::make_unique<Bloco>();
            ++alocados_;
        } else {
            b = std::move(livres_.back());
            livres_.pop_back();
        }
        if (b->entrada.size() < kDicionario + p.n)
            b->entrada = Bytes::PorIniciar(kDicionario + std::max(p.n, bloco_));
        // A copy needs its history only to be checked.
        if (p.historia > 0 && (!p.copia || verificaCopias_)) {
            if (caudaFim_ != p.inicio || cauda_.size() < p.historia)
                throw Erro("Não foi possível gravar " + Aspas(destino()) +
                           ": falta o histórico de um bloco");
            std::memcpy(b->entrada.data(), cauda_.data() + cauda_.size() - p.historia, p.historia);
            b->historia = p.historia;
        } else {
            b->historia = 0;
        }
        b->inicio = p.inicio;
        b->n = 0;
        b->alvo = p.n;
        b->leDe = p.leDe;
        b->copia = p.copia != nullptr;
        b->verifica = b->copia && verificaCopias_;
        b->marca = false;
        b->final = p.copia && p.copia->segmento.final;
        if (p.copia) {
            b->adlerEsperado = p.copia->segmento.adler;
            b->crcEsperado = p.copia->segmento.crc;
            b->saida.resize(static_cast<std::size_t>(p.copia->segmento.bytes));
            b->nSaida = b->saida.size();
            origem_ = p.copia->segmento.fluxo;
        }
        b->rc = Z_OK;
        b->erro = nullptr;
        b->pronto = false;
        return b;
    }

    // Hands the block being filled to the workers.
    void Submete(bool ultimo) {
        Bloco* b = actual_.get();
        b->ultimo = ultimo;
        // What of it was read, for the history of the blocks after it.
        if (b->leDe < b->n)
            Guarda(b->inicio + b->leDe, b->entrada.data() + b->historia + b->leDe,
                   b->n - b->leDe);
        if (b->copia) {
            // A worker reads its bytes from the stored file.
            b->origem = origem_;
            copiado_ += static_cast<std::int64_t>(b->n);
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
        if (b.erro) std::rethrow_exception(b.erro);
        if (b.rc != Z_OK) FalhaZlib(destino(), b.rc);
        EscreveStream(b.saida.data(), b.nSaida);
        if (b.marca) EscreveStream(kMarcaPeca + sizeof kMarcaSincronia, kBlocoVazio);
        // A copy that ends the content but did not end its own stream: an
        // empty final block (fixed codes, end of block) ends this one.
        if (b.copia && b.ultimo && !b.final) EscreveStream(kBlocoFinalVazio, sizeof kBlocoFinalVazio);
        adler_ = adler32_combine(adler_, b.adler, static_cast<z_off_t>(b.n));
        livres_.push_back(std::move(emVoo_.front()));
        emVoo_.pop_front();
    }

    void Trabalha() {
        // Whatever a worker raises goes with its block to the feeding thread.
        std::unique_ptr<CompressorBloco> compressor;
        VerificadorCopia verificador;
        std::exception_ptr semCompressor;
        try {
            compressor = fabrica_(level_);
        } catch (...) {
            semCompressor = std::current_exception();
        }
        for (;;) {
            {
                std::unique_lock l(m_);
                haTrabalho_.wait(l, [&] { return parar_ || !fila_.empty(); });
                if (parar_) break;
            }
            // Taken only through the front end's gate; null when another
            // worker took it first or the writer stops (the wait sees that).
            Bloco* const b = plataforma::Atravessa(
                portao_,
                [&]() -> Bloco* {
                    std::lock_guard l(m_);
                    if (parar_ || fila_.empty()) return nullptr;
                    Bloco* primeiro = fila_.front();
                    fila_.pop_front();
                    return primeiro;
                },
                [&] {
                    std::lock_guard l(m_);
                    return parar_;
                });
            if (!b) continue;
            try {
                if (!compressor) std::rethrow_exception(semCompressor);
                if (b->copia) {
                    leFluxo_(b->origem, b->saida.data(), b->nSaida);
                    // The bytes the walk inflated, or the stored file
                    // changed under the save.
                    if (Crc32(0, b->saida.data(), b->nSaida) != b->crcEsperado)
                        throw ErroArquivoAlterado(
                            nomeOrigem_, "Não foi possível gravar " + Aspas(destino()) +
                                             ": o arquivo " + Aspas(nomeOrigem_) +
                                             " foi alterado no disco depois de ter sido aberto "
                                             "(um segmento copiado dele já não tem os bytes lidos)");
                }
                // A copy not checked has the Adler-32 the stored stream's
                // walk took.
                b->adler = b->copia && !b->verifica ? b->adlerEsperado
                                                    : Adler32(1, b->Conteudo(), b->n);
                if (!b->copia) {
                    compressor->Comprime(*b);
                } else if (b->verifica &&
                           (b->adler != b->adlerEsperado || !verificador.Confere(*b))) {
                    throw Erro("Não foi possível gravar " + Aspas(destino()) +
                               ": um segmento copiado do arquivo guardado não dá o conteúdo "
                               "esperado");
                }
            } catch (...) {
                b->erro = std::current_exception();
            }
            {
                std::lock_guard l(m_);
                b->pronto = true;
            }
            feito_.notify_all();
        }
    }

    const int level_;
    const Fabrica fabrica_;
    const std::size_t bloco_;
    const std::size_t peca_;
    const unsigned threads_;
    const std::size_t janela_;
    Ritmo* const ritmo_;
    plataforma::Portao* const portao_;  // the front end's, taken on the feeding thread

    // Used by the feeding thread only.
    std::unique_ptr<Bloco> actual_;
    std::deque<std::unique_ptr<Bloco>> emVoo_;
    std::vector<std::unique_ptr<Bloco>> livres_;
    std::size_t alocados_ = 0;
    // The last content bytes read, up to kDicionario, ending at caudaFim_.
    std::vector<std::uint8_t> cauda_;
    std::size_t caudaFim_ = 0;
    // The stored segments to copy, in content order, and how to read them.
    std::vector<SegmentoACopiar> copias_;
    LeitorFluxo leFluxo_;
    std::string nomeOrigem_;  // the stored file, for its errors
    const bool verificaCopias_;
    std::vector<Passo> plano_;
    bool planeado_ = false;
    std::size_t passo_ = 0;  // the next block of plano_
    Bytes descarte_;
    std::int64_t origem_ = 0;  // file offset of the block being filled, for a copy
    std::int64_t copiado_ = 0;
    uLong adler_ = 1;
    std::vector<std::thread> workers_;

    std::mutex m_;
    std::condition_variable haTrabalho_;
    std::condition_variable feito_;
    std::deque<Bloco*> fila_;
    bool parar_ = false;
};

std::unique_ptr<Base> NovaForma(const std::string& destino, std::int32_t comprimento,
                                std::int16_t level, const Compressao& c, Ritmo* ritmo) {
    std::uint8_t cabecalho[kCabecalhoZlib];
    switch (c.forma) {
        case Forma::Exacta:
            return std::make_unique<FormaExacta>(destino, comprimento, level, ritmo);
        case Forma::Maxima:
#ifdef PACOTIM_COM_ZOPFLI
            CabecalhoZlib(Z_BEST_COMPRESSION, cabecalho);
            return std::make_unique<FormaBlocos>(
                destino, comprimento, level, cabecalho,
                [](int) -> std::unique_ptr<CompressorBloco> {
                    return std::make_unique<CompressorZopfli>();
                },
                c.bloco == 0 ? kBlocoMaximo : c.bloco, c.peca, c.threads, c.verificaCopias, ritmo);
#else
            throw Erro("Não é possível gravar " + Aspas(destino) +
                       " no modo máximo: esta versão do Pacotim foi compilada sem a "
                       "biblioteca zopfli");
#endif
        case Forma::Paralela:
            break;
    }
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION)
        FalhaZlib(destino, Z_STREAM_ERROR);
    CabecalhoZlib(level, cabecalho);
    return std::make_unique<FormaBlocos>(
        destino, comprimento, level, cabecalho,
        [](int l) -> std::unique_ptr<CompressorBloco> {
            return std::make_unique<CompressorZlib>(l);
        },
        c.bloco == 0 ? kBlocoParalelo : c.bloco, c.peca, c.threads, c.verificaCopias, ritmo);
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

bool MaximaDisponivel() {
#ifdef PACOTIM_COM_ZOPFLI
    return true;
#else
    return false;
#endif
}

void VerificaComprimento(const std::string& destino, std::int64_t comprimento) {
    if (comprimento > kMaxConteudo)
        throw ErroTransbordo("Não é possível gravar " + Aspas(destino) +
                             ": o conteúdo excederia o máximo de " + std::to_string(kMaxConteudo) +
                             " bytes (" + TamanhoLegivel(kMaxConteudo) + ")");
}

EscritorEnvelope::EscritorEnvelope(const std::string& destino, std::int32_t comprimento,
                                   std::int16_t level, const Compressao& compressao, Ritmo* ritmo)
    : impl_(NovaForma(destino, comprimento, level, compressao, ritmo)) {}

EscritorEnvelope::~EscritorEnvelope() = default;

void EscritorEnvelope::Escreve(const void* dados, std::size_t n) {
    impl_->Escreve(static_cast<const std::uint8_t*>(dados), n);
}

void EscritorEnvelope::EscreveCom(std::size_t n, const Leitor& le) {
    impl_->EscreveCom(n, le);
}

void EscritorEnvelope::EscreveCom(std::size_t n, const Leitor& le, const Salto& salta) {
    impl_->EscreveCom(n, le, salta);
}

void EscritorEnvelope::Conclui(const std::function<void()>& verifica) {
    impl_->Conclui(verifica);
}

void EscritorEnvelope::CopiaSegmentos(std::vector<SegmentoACopiar> segmentos, LeitorFluxo le,
                                      const std::string& origem) {
    impl_->CopiaSegmentos(std::move(segmentos), std::move(le), origem);
}

void EscritorEnvelope::TerminaFluxo() {
    impl_->TerminaFluxo();
}

std::int64_t EscritorEnvelope::ConteudoCopiado() const {
    return impl_->ConteudoCopiado();
}

std::vector<std::pair<std::int64_t, std::int64_t>> EscritorEnvelope::TrechosLidos() {
    return impl_->TrechosLidos();
}

std::size_t EscritorEnvelope::BlocosAlocados() const {
    return impl_->BlocosAlocados();
}

void DefineDeflateDeTeste(FuncaoDeflate f) {
    deflateDeTeste.store(f);
}

}  // namespace pacotim::modCompression
