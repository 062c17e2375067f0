#include "caminhos.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "erros.h"

namespace pacotim::plataforma {

std::string JuntaCaminho(std::string_view pasta, std::string_view nome) {
    std::string r(pasta);
    if (r.empty() || r.back() != kSeparador) r += kSeparador;
    r += nome;
    return r;
}

}  // namespace pacotim::plataforma

namespace pacotim::PacotimMain {
namespace {

bool Separa(char c) {
    return c == '\\' || (plataforma::kSeparador == '/' && c == '/');
}

#ifdef _WIN32
bool ReservadoWindows(std::string_view s) {
    if (s.find(':') != std::string_view::npos) return true;
    if (s.find_first_of("<>\"|?*") != std::string_view::npos) return true;
    if (s.back() == '.' || s.back() == ' ') return true;
    std::string raiz(s.substr(0, s.find('.')));
    std::transform(raiz.begin(), raiz.end(), raiz.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    while (!raiz.empty() && raiz.back() == ' ') raiz.pop_back();
    static const std::array<const char*, 4> simples = {"CON", "PRN", "AUX", "NUL"};
    for (auto* r : simples)
        if (raiz == r) return true;
    if (raiz.size() == 4 && (raiz.starts_with("COM") || raiz.starts_with("LPT")) &&
        raiz[3] >= '1' && raiz[3] <= '9')
        return true;
    return false;
}
#endif

}  // namespace

std::string NomeBase(std::string_view caminho) {
    if (caminho.empty())
        throw ErroForaDeIntervalo("o caminho está vazio: não tem último componente");
    auto it = std::find_if(caminho.rbegin(), caminho.rend(), Separa);
    return std::string(caminho.substr(static_cast<std::size_t>(caminho.rend() - it)));
}

std::string CaminhoDestino(std::string_view pasta, std::string_view nomeEntrada) {
    std::string entrada(nomeEntrada);
    if (nomeEntrada.empty())
        throw ErroNomeDestino("A entrada " + Aspas(entrada) + " não tem nome de ficheiro");
    std::string base = NomeBase(nomeEntrada);
    bool recusado = base.empty() || base == "." || base == ".." || Visivel(base) != base;
#ifdef _WIN32
    recusado = recusado || ReservadoWindows(base);
#endif
    if (recusado) {
        throw ErroNomeDestino("A entrada " + Aspas(entrada) +
                              " não pode ser extraída: o seu último componente " + Aspas(base) +
                              " não é um nome de ficheiro válido");
    }
    return plataforma::JuntaCaminho(pasta, base);
}

}  // namespace pacotim::PacotimMain
