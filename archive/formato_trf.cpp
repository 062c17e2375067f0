#include "formato_trf.h"

#include <algorithm>
#include <cstring>

#include "envelope/modCompression.h"
#include "platform/codepage.h"

namespace pacotim::trf {

namespace {
[[noreturn]] void Invalido(const std::string& origem, const std::string& motivo) {
    throw ArquivoInvalido("O ficheiro " + Aspas(origem) +
                          " não é um arquivo trf válido: " + motivo);
}

[[noreturn]] void Demasiados(const std::string& origem) {
    throw ArquivoInvalido("O ficheiro " + Aspas(origem) + " tem mais de " +
                          std::to_string(kMaxRegistos) +
                          " entradas, mais do que o Pacotim consegue abrir");
}

// registo counts from 1, so callers pass the number of records already accepted plus one.
[[noreturn]] void ForaDoFim(const std::string& origem, std::size_t registo) {
    Invalido(origem, "o registo " + std::to_string(registo) + " ultrapassa o fim do contentor");
}

[[noreturn]] void Negativo(const std::string& origem, std::size_t registo) {
    Invalido(origem, "o registo " + std::to_string(registo) + " tem um comprimento negativo");
}

[[noreturn]] void TotalDiferente(const std::string& origem, std::int32_t total, std::size_t n,
                                 const char* de) {
    Invalido(origem, "o comprimento total " + std::to_string(total) + " difere do " + de + " (" +
                         std::to_string(n) + " bytes)");
}
}  // namespace

std::string NomeDoRegisto(const std::string& nome, const std::string& contexto) {
    std::string ansi;
    try {
        ansi = plataforma::ParaAnsi(nome);
    } catch (const ErroCodePage& e) {
        throw ErroCodePage(contexto + ": " + e.what());
    }
    // The limit counts code page bytes, because a record stores the name's length in one byte: 200
    // letters ã are 400 bytes of UTF-8 but 200 here, and pass.
    if (ansi.size() > kMaxNome)
        throw ErroTransbordo(contexto + ": o nome tem " + std::to_string(ansi.size()) +
                             " caracteres, mais do que " + std::to_string(kMaxNome));
    return ansi;
}

void Verifica(const std::uint8_t* dados, std::size_t n, const std::string& origem) {
    if (n < kCabecalho) Invalido(origem, "o contentor tem menos de 7 bytes");
    if (std::memcmp(dados, "TRF", 3) != 0) Invalido(origem, "falta a assinatura \"TRF\"");
    const std::int32_t total = LeInt32(dados + 3);
    // The sign is tested first, since the cast would turn a negative total into a huge unsigned
    // value.
    if (total < 0 || static_cast<std::size_t>(total) != n)
        TotalDiferente(origem, total, n, "tamanho do contentor");
}

std::size_t Percorre(const std::uint8_t* dados, std::size_t n, const std::string& origem,
                     const std::function<void(const Registo&)>& visita,
                     const std::function<void(std::size_t)>& antes) {
    Verifica(dados, n, origem);
    // First make sure every record fits, so a visitor never sees part of a
    // damaged container.
    std::size_t registos = 0;
    for (std::size_t p = kCabecalho; p < n; ++registos) {
        // Tested before the record is read, so exactly kMaxRegistos records pass and one more
        // raises.
        if (registos == kMaxRegistos) Demasiados(origem);
        const std::size_t nomeLen = dados[p];
        // The 5 bytes are the name length (1) and the data length (4). p is below n here, so the
        // subtraction cannot wrap, and passing the test keeps the LeInt32 below inside the buffer.
        // With n = 12 one empty, nameless record fits exactly: 12 - 7 = 5.
        if (n - p < 5 + nomeLen) ForaDoFim(origem, registos + 1);
        const std::int32_t d = LeInt32(dados + p + 1 + nomeLen);
        if (d < 0) Negativo(origem, registos + 1);
        if (n - p - 5 - nomeLen < static_cast<std::size_t>(d)) ForaDoFim(origem, registos + 1);
        // The tests above keep p from passing n, so the loop ends with p equal to n.
        p += 5 + nomeLen + static_cast<std::size_t>(d);
    }
    if (antes) antes(registos);
    std::int32_t k = 0;
    for (std::size_t p = kCabecalho; p < n;) {
        const std::size_t nomeLen = dados[p];
        // This pass repeats no bounds test: it relies on the bytes being unchanged since the first
        // one. nome points into dados, so a visitor that keeps it must copy it or keep the buffer
        // alive.
        Registo r{++k, std::string_view(reinterpret_cast<const char*>(dados + p + 1), nomeLen),
                  LeInt32(dados + p + 1 + nomeLen), p + 5 + nomeLen};
        visita(r);
        p = r.dados + static_cast<std::size_t>(r.tamanho);
    }
    return registos;
}

void VerificacaoProgressiva::Cabecalho(std::int32_t declarado) {
    const std::int32_t total = LeInt32(cabecalho_ + 3);
    // The declared length only sizes the output area: a container that fits
    // it is what uncompress could return, whatever the length said.
    const std::int32_t cabe = modCompression::Capacidade(declarado);
    if (total > cabe)
        Invalido(origem_, "o comprimento total " + std::to_string(total) +
                              " não cabe no comprimento declarado no envelope (" +
                              std::to_string(declarado) + " bytes)");
    if (total < 0)
        Invalido(origem_, "o comprimento total " + std::to_string(total) + " é negativo");
    // visto_ is already 7 here; a smaller total would make the later total_ - visto_ wrap.
    if (total < static_cast<std::int32_t>(kCabecalho))
        Invalido(origem_, "o contentor tem menos de 7 bytes");
    total_ = static_cast<std::size_t>(total);
}

// A record's header is complete in registo_.
void VerificacaoProgressiva::Registo() {
    // Through uint8_t because char may be signed: a length of 200 would otherwise read as -56.
    const std::size_t nomeLen = static_cast<std::uint8_t>(registo_[0]);
    const auto* q = reinterpret_cast<const std::uint8_t*>(registo_.data());
    const std::int32_t d = LeInt32(q + 1 + nomeLen);
    if (d < 0) Negativo(origem_, registos_ + 1);
    // Acrescenta has already counted this header in visto_, so the difference is what remains for
    // the data.
    if (total_ - visto_ < static_cast<std::size_t>(d)) ForaDoFim(origem_, registos_ + 1);
    ++registos_;
    // The name is a view into registo_, which is cleared below, so it is good only during the
    // visit.
    if (visita_) visita_(std::string_view(registo_).substr(1, nomeLen), d);
    salta_ = static_cast<std::size_t>(d);
    registo_.clear();
}

void VerificacaoProgressiva::Acrescenta(std::int32_t declarado, const std::uint8_t* dados,
                                        std::size_t k) {
    const std::uint8_t* const fim = dados + k;
    while (dados < fim) {
        if (visto_ < kCabecalho) {
            if (visto_ < 3 && *dados != "TRF"[visto_])
                Invalido(origem_, "falta a assinatura \"TRF\"");
            cabecalho_[visto_++] = *dados++;
            if (visto_ == kCabecalho) Cabecalho(declarado);
            continue;
        }
        // Reached only when another byte is there, so content that ends exactly at the total
        // passes.
        if (visto_ >= total_)
            Invalido(origem_,
                     "o conteúdo continua depois do comprimento total " + std::to_string(total_));
        if (salta_ > 0) {
            const std::size_t m = std::min(salta_, static_cast<std::size_t>(fim - dados));
            salta_ -= m;
            visto_ += m;
            dados += m;
            continue;
        }
        if (registo_.empty()) {
            // A record begins: the count, and whether its name fits.
            if (registos_ == kMaxRegistos) Demasiados(origem_);
            // The first byte of a record is its name length, which is enough to refuse a header
            // that cannot fit before any of it is stored.
            if (total_ - visto_ < 5 + static_cast<std::size_t>(*dados))
                ForaDoFim(origem_, registos_ + 1);
        }
        const std::size_t nomeLen =
            registo_.empty() ? *dados : static_cast<std::uint8_t>(registo_[0]);
        // Recomputed on each pass, so a header may be split between calls. A 3-byte name needs 8
        // header bytes: from a piece of 5, all 5 are taken; from a next piece of 10, only 3, and
        // the other 7 are data or further records.
        const std::size_t falta = 5 + nomeLen - registo_.size();
        const std::size_t m = std::min(falta, static_cast<std::size_t>(fim - dados));
        registo_.append(reinterpret_cast<const char*>(dados), m);
        visto_ += m;
        dados += m;
        if (m == falta) Registo();
    }
}

void VerificacaoProgressiva::VerificaFim() const {
    if (visto_ < kCabecalho) Invalido(origem_, "o contentor tem menos de 7 bytes");
    if (visto_ != total_)
        TotalDiferente(origem_, static_cast<std::int32_t>(total_), visto_, "tamanho do contentor");
}

}  // namespace pacotim::trf
