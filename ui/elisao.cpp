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

// Where a word may break: after a separator, but not after the word's
// first one (nor the rest of its run), not inside a run, and only with more
// of a name after it. The positions are just after the separator.
std::vector<std::size_t> CortesDaPalavra(std::string_view t, std::size_t a, std::size_t b) {
    std::vector<std::size_t> r;
    bool depoisDoPrimeiro = false;  // the first separator is behind
    bool nome = false;              // a name since the last separator
    for (std::size_t i = a; i < b; ++i) {
        const char c = t[i];
        if (!Separador(c)) {
            if (c != '"') nome = true;
            continue;
        }
        if (depoisDoPrimeiro && nome && i + 1 < b && !Separador(t[i + 1])) {
            bool resta = false;
            for (std::size_t k = i + 1; k < b && !resta; ++k)
                resta = !Separador(t[k]) && t[k] != '"';
            if (resta) r.push_back(i + 1);
        }
        depoisDoPrimeiro = true;
        nome = false;
    }
    return r;
}

// One line of a message broken to largura, its continuations indented as it is.
void QuebraLinha(std::string_view linha, const Medida& medida, int largura, std::string& saida) {
    if (medida(linha) <= largura) {
        saida += linha;
        return;
    }
    std::size_t recuo = 0;
    while (recuo < linha.size() && linha[recuo] == ' ') ++recuo;
    const std::string margem(linha.substr(0, recuo));
    // The pieces: words, and the parts of a word between its breaks; a
    // piece that starts a word has its space before it.
    struct Peca {
        std::size_t inicio, fim;
        bool palavra;  // starts a word: a break there drops the space
    };
    std::vector<Peca> pecas;
    for (std::size_t i = recuo; i < linha.size();) {
        std::size_t espacos = i;
        while (espacos < linha.size() && linha[espacos] == ' ') ++espacos;
        if (espacos == linha.size()) break;
        std::size_t fim = linha.find(' ', espacos);
        if (fim == kNenhum) fim = linha.size();
        std::size_t desde = espacos;
        for (std::size_t corte : CortesDaPalavra(linha, espacos, fim)) {
            pecas.push_back({desde == espacos ? i : desde, corte, desde == espacos});
            desde = corte;
        }
        pecas.push_back({desde == espacos ? i : desde, fim, desde == espacos});
        i = fim;
    }
    std::string actual = margem;
    bool vazia = true;  // nothing but the indent on the line yet
    for (const Peca& p : pecas) {
        std::string_view texto = linha.substr(p.inicio, p.fim - p.inicio);
        std::string_view semEspaco = texto;
        if (p.palavra)
            while (!semEspaco.empty() && semEspaco.front() == ' ') semEspaco.remove_prefix(1);
        if (vazia) {
            actual += semEspaco;
            vazia = false;
            continue;
        }
        std::string tentativa = actual;
        tentativa += texto;
        if (medida(tentativa) <= largura) {
            actual = std::move(tentativa);
            continue;
        }
        saida += actual;
        saida += '\n';
        actual = margem;
        actual += semEspaco;
    }
    saida += actual;
}

}  // namespace

std::string QuebraLinhas(std::string_view texto, const Medida& medida, int largura) {
    std::string r;
    for (std::size_t i = 0;;) {
        const std::size_t fim = texto.find('\n', i);
        QuebraLinha(texto.substr(i, fim == kNenhum ? kNenhum : fim - i), medida, largura, r);
        if (fim == kNenhum) break;
        r += '\n';
        i = fim + 1;
    }
    return r;
}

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
