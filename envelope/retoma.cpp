#include "retoma.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "envelope/formato_envelope.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim::modCompression {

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
    std::size_t n = pontos_.capacity() * sizeof(PontoRetoma);
    for (const auto& p : pontos_)
        if (p.historia) n += p.historia->capacity();
    return n;
}

void IndiceRetoma::Acrescenta(PontoRetoma p) {
    pontos_.push_back(std::move(p));
}

void IndiceRetoma::Limpa() {
    pontos_.clear();
    comprimento_ = 0;
}

// Raw inflation from a resume point, fed from the file in pieces, into a
// window that keeps what later matches copy from inside inflate itself.
class LeitorConteudo::Implementacao {
  public:
    Implementacao(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice)
        : f_(f), indice_(indice), fimFicheiro_(f.Tamanho()), entrada_(kEntrada) {}
    ~Implementacao() { Termina(); }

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
    const IndiceRetoma& indice() const { return indice_; }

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
    const IndiceRetoma& indice_;
    std::int64_t fimFicheiro_;
    std::vector<std::uint8_t> entrada_;
    std::vector<std::uint8_t> descarte_;
    z_stream s_{};
    bool vivo_ = false;
    bool fimDoFluxo_ = false;
    std::int64_t offset_ = 0;
    std::int64_t posicao_ = 0;
};

LeitorConteudo::LeitorConteudo(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice,
                               std::int64_t de)
    : impl_(std::make_unique<Implementacao>(f, indice)) {
    const PontoRetoma& p = indice.Antes(de);
    impl_->Comeca(p);
    impl_->Inflate(nullptr, static_cast<std::size_t>(de - p.conteudo));
}

LeitorConteudo::~LeitorConteudo() = default;

void LeitorConteudo::Le(void* destino, std::size_t n) {
    impl_->Inflate(static_cast<std::uint8_t*>(destino), n);
}

void LeitorConteudo::Salta(std::int64_t n) {
    const std::int64_t alvo = impl_->posicao() + n;
    // A later point saves inflating what lies between.
    const PontoRetoma& p = impl_->indice().Antes(alvo);
    if (p.conteudo > impl_->posicao()) impl_->Comeca(p);
    impl_->Inflate(nullptr, static_cast<std::size_t>(alvo - impl_->posicao()));
}

std::int64_t LeitorConteudo::posicao() const {
    return impl_->posicao();
}

}  // namespace pacotim::modCompression
