#include "formato_trf.h"

#include <cstring>

namespace pacotim::trf {

namespace {
[[noreturn]] void Invalido(const std::string& origem, const std::string& motivo) {
    throw ArquivoInvalido("O ficheiro " + Aspas(origem) +
                          " não é um arquivo trf válido: " + motivo);
}
}  // namespace

void Verifica(const std::uint8_t* dados, std::size_t n, const std::string& origem) {
    if (n < kCabecalho) Invalido(origem, "o contentor tem menos de 7 bytes");
    if (std::memcmp(dados, "TRF", 3) != 0) Invalido(origem, "falta a assinatura \"TRF\"");
    const std::int32_t total = LeInt32(dados + 3);
    if (total < 0 || static_cast<std::size_t>(total) != n)
        Invalido(origem, "o comprimento total " + std::to_string(total) +
                             " difere do tamanho do contentor (" + std::to_string(n) + " bytes)");
}

std::size_t Percorre(const std::uint8_t* dados, std::size_t n, const std::string& origem,
                     const std::function<void(const Registo&)>& visita,
                     const std::function<void(std::size_t)>& antes) {
    Verifica(dados, n, origem);
    // First make sure every record fits, so a visitor never sees part of a
    // damaged container.
    std::size_t registos = 0;
    for (std::size_t p = kCabecalho; p < n; ++registos) {
        const std::size_t nomeLen = dados[p];
        if (n - p < 5 + nomeLen)
            Invalido(origem, "o registo " + std::to_string(registos + 1) +
                                 " ultrapassa o fim do contentor");
        const std::int32_t d = LeInt32(dados + p + 1 + nomeLen);
        if (d < 0)
            Invalido(origem,
                     "o registo " + std::to_string(registos + 1) + " tem um comprimento negativo");
        if (n - p - 5 - nomeLen < static_cast<std::size_t>(d))
            Invalido(origem, "o registo " + std::to_string(registos + 1) +
                                 " ultrapassa o fim do contentor");
        p += 5 + nomeLen + static_cast<std::size_t>(d);
    }
    if (antes) antes(registos);
    std::int32_t k = 0;
    for (std::size_t p = kCabecalho; p < n;) {
        const std::size_t nomeLen = dados[p];
        Registo r{++k, std::string_view(reinterpret_cast<const char*>(dados + p + 1), nomeLen),
                  LeInt32(dados + p + 1 + nomeLen), p + 5 + nomeLen};
        visita(r);
        p = r.dados + static_cast<std::size_t>(r.tamanho);
    }
    return registos;
}

}  // namespace pacotim::trf
