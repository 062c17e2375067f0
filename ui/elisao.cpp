#include "ui/elisao.h"

#include <vector>

namespace pacotim::ui {
namespace {

constexpr std::string_view kReticencias = "\xE2\x80\xA6";
constexpr std::size_t kNenhum = std::string_view::npos;

bool Separador(char c) {
    return c == '/' || c == '\\';
}

// Where each code point of t[a, b) starts, then b. A stray continuation
// byte counts as a code point of its own.
std::vector<std::size_t> Fronteiras(std::string_view t, std::size_t a, std::size_t b) {
    std::vector<std::size_t> r;
    for (std::size_t i = a; i < b; ++i)
        if (i == a || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) r.push_back(i);
    r.push_back(b);
    return r;
}

// The largest n in [0, maximo] for which cabe(n) holds, cabe(0) holding
// and the widths growing with n.
template <typename F>
std::size_t Maior(std::size_t maximo, F&& cabe) {
    std::size_t lo = 0, hi = maximo;
    while (lo < hi) {
        const std::size_t n = lo + (hi - lo + 1) / 2;
        if (cabe(n))
            lo = n;
        else
            hi = n - 1;
    }
    return lo;
}

// t with the code points of [a, b) that fronteiras marks cut down to
// manter of them around "…": antes of those before it, the rest after.
std::string Corte(std::string_view t, const std::vector<std::size_t>& fronteiras,
                  std::size_t manter, std::size_t antes) {
    const std::size_t n = fronteiras.size() - 1;
    std::string r(t.substr(0, fronteiras[antes]));
    r += kReticencias;
    r += t.substr(fronteiras[n - (manter - antes)]);
    return r;
}

// t losing the middle of t[a, ...), what comes before a kept whole; empty
// when not even that and "…" fit.
std::string ElideMeio(std::string_view t, std::size_t a, const Medida& medida, int largura) {
    const std::vector<std::size_t> f = Fronteiras(t, a, t.size());
    // k code points kept, the larger half before the cut.
    const auto corte = [&](std::size_t k) { return Corte(t, f, k, (k + 1) / 2); };
    if (medida(corte(0)) > largura) return {};
    return corte(Maior(f.size() - 1, [&](std::size_t k) { return medida(corte(k)) <= largura; }));
}

// t, whose path starts at inicio and ends at fim, cut to fit largura.
std::string Elide(std::string_view t, std::size_t inicio, std::size_t fim, const Medida& medida,
                  int largura) {
    if (medida(t) <= largura) return std::string(t);
    // The last component: after the last separator that has a name after
    // it, a closing quote and trailing separators going with the name.
    std::size_t nome = fim;
    while (nome > inicio && (t[nome - 1] == '"' || Separador(t[nome - 1]))) --nome;
    std::size_t separador = kNenhum;
    for (std::size_t i = nome; i > inicio; --i) {
        if (Separador(t[i - 1])) {
            separador = i - 1;
            break;
        }
    }
    if (separador != kNenhum && separador > inicio) {
        // The folder part loses its end; the component stays whole.
        const std::vector<std::size_t> f = Fronteiras(t, inicio, separador);
        const auto corte = [&](std::size_t k) {
            std::string r(t.substr(0, f[k]));
            r += kReticencias;
            r += t.substr(separador);
            return r;
        };
        if (medida(corte(0)) <= largura)
            return corte(
                Maior(f.size() - 1, [&](std::size_t k) { return medida(corte(k)) <= largura; }));
    }
    // The path loses its middle, after the words before it...
    if (inicio > 0) {
        std::string r = ElideMeio(t, inicio, medida, largura);
        if (!r.empty()) return r;
    }
    // ...and, when not even those fit, the whole line does.
    return ElideMeio(t, 0, medida, largura);
}

}  // namespace

std::string ElideCaminho(std::string_view caminho, const Medida& medida, int largura) {
    return Elide(caminho, 0, caminho.size(), medida, largura);
}

std::string ElideTexto(std::string_view texto, const Medida& medida, int largura) {
    // The word that holds the first separator; spaces inside quotes do
    // not end a word.
    std::size_t palavra = 0, inicio = kNenhum;
    bool aspas = false;
    for (std::size_t i = 0; i < texto.size() && inicio == kNenhum; ++i) {
        if (texto[i] == '"')
            aspas = !aspas;
        else if (texto[i] == ' ' && !aspas)
            palavra = i + 1;
        else if (Separador(texto[i]))
            inicio = palavra;
    }
    if (inicio == kNenhum) {
        if (medida(texto) <= largura) return std::string(texto);
        return ElideMeio(texto, 0, medida, largura);
    }
    std::size_t fim = inicio;
    if (texto[inicio] == '"') {
        const std::size_t fecho = texto.find('"', inicio + 1);
        fim = fecho == kNenhum ? texto.size() : fecho + 1;
    } else {
        fim = texto.find(' ', inicio);
        if (fim == kNenhum) fim = texto.size();
    }
    return Elide(texto, inicio, fim, medida, largura);
}

}  // namespace pacotim::ui
