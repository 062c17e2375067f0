#include "ui/vista.h"

#include <algorithm>
#include <numeric>

#include "platform/erros.h"

namespace pacotim::ui {

namespace {

// The code points of a UTF-8 text; a byte that starts no valid sequence
// stands for itself, so that any name has a key.
std::u32string Pontos(std::string_view s) {
    std::u32string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        bool valido = n >= 0 && i + static_cast<std::size_t>(n) < s.size();
        for (int k = 1; valido && k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) valido = false;
            c = (c << 6) | (t & 0x3F);
        }
        if (!valido) {
            r.push_back(b);
            ++i;
            continue;
        }
        r.push_back(c);
        i += static_cast<std::size_t>(n) + 1;
    }
    return r;
}

void JuntaUtf8(std::string& r, char32_t c) {
    if (c < 0x80) {
        r += static_cast<char>(c);
    } else if (c < 0x800) {
        r += static_cast<char>(0xC0 | (c >> 6));
        r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        r += static_cast<char>(0xE0 | (c >> 12));
        r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        r += static_cast<char>(0xF0 | (c >> 18));
        r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The lower case of the letters the archive code page (Windows-1252) holds.
char32_t Minuscula(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    switch (c) {
        case 0x160: return 0x161;  // Š
        case 0x152: return 0x153;  // Œ
        case 0x17D: return 0x17E;  // Ž
        case 0x178: return 0xFF;   // Ÿ
        default: return c;
    }
}

// A lower-case letter of the code page without its accent.
char32_t Base(char32_t c) {
    if (c >= 0xE0 && c <= 0xFF) {
        static constexpr char32_t kBase[32] = {
            'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
            'd', 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 'o', 'u', 'u', 'u', 'u', 'y', 0xFE, 'y'};
        return kBase[c - 0xE0];
    }
    if (c == 0xDF) return 's';  // ß
    switch (c) {
        case 0x161: return 's';
        case 0x153: return 'o';
        case 0x17E: return 'z';
        default: return c;
    }
}

bool Digito(char32_t c) {
    return c >= '0' && c <= '9';
}

// Compares a and b with runs of digits taken by value. Runs of one value
// compare equal; *zeros gets the first difference in their leading zeros
// (fewer first), for a tie.
int Natural(const std::u32string& a, const std::u32string& b, int* zeros) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (Digito(a[i]) && Digito(b[j])) {
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && Digito(a[ei])) ++ei;
            while (ej < b.size() && Digito(b[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (std::size_t k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            if (*zeros == 0 && si - i != sj - j) *zeros = si - i < sj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// What a name is ordered by: its letters without accents, then with them
// (both in one case), then as written.
struct Chave {
    std::u32string base, minusculas, pontos;
};

Chave ChaveDe(std::string_view nome) {
    Chave k;
    k.pontos = Pontos(nome);
    k.minusculas.reserve(k.pontos.size());
    k.base.reserve(k.pontos.size());
    for (char32_t c : k.pontos) {
        k.minusculas.push_back(Minuscula(c));
        k.base.push_back(Base(k.minusculas.back()));
    }
    return k;
}

int Compara(const Chave& a, const Chave& b) {
    int zeros = 0;
    if (const int r = Natural(a.base, b.base, &zeros)) return r;
    int ignorado = 0;
    if (const int r = Natural(a.minusculas, b.minusculas, &ignorado)) return r;
    if (const int r = Natural(a.pontos, b.pontos, &ignorado)) return r;
    return zeros;
}

// The first level of Compara as one string that compares as plain code
// units: each run of digits becomes '0', its length without leading zeros,
// then those digits. '0' stands where any digit would against another
// character, and a longer run (a larger value) comes after a shorter one.
std::u32string Primaria(std::string_view nome) {
    const std::u32string pontos = Pontos(nome);
    std::u32string r;
    r.reserve(pontos.size() + 4);
    for (std::size_t i = 0; i < pontos.size();) {
        if (!Digito(pontos[i])) {
            r.push_back(Base(Minuscula(pontos[i])));
            ++i;
            continue;
        }
        while (i < pontos.size() && pontos[i] == '0') ++i;
        std::size_t fim = i;
        while (fim < pontos.size() && Digito(pontos[fim])) ++fim;
        r.push_back('0');
        r.push_back(static_cast<char32_t>(fim - i));
        r.append(pontos, i, fim - i);
        i = fim;
    }
    return r;
}

}  // namespace

int ComparaNomes(std::string_view a, std::string_view b) {
    return Compara(ChaveDe(a), ChaveDe(b));
}

std::string Dobrado(std::string_view nome) {
    std::string r;
    r.reserve(nome.size());
    for (char32_t c : Pontos(nome)) JuntaUtf8(r, Minuscula(c));
    return r;
}

void VistaEntradas::Actualiza(const std::vector<trfFicheiro>& ficheiros) {
    nomes_.clear();
    dobrados_.clear();
    tamanhos_.clear();
    nomes_.reserve(ficheiros.size());
    dobrados_.reserve(ficheiros.size());
    tamanhos_.reserve(ficheiros.size());
    for (const trfFicheiro& f : ficheiros) {
        // Control characters show escaped, as the tool lists them, so that
        // a line break cannot split a row.
        nomes_.push_back(Visivel(f.nome));
        dobrados_.push_back(Dobrado(nomes_.back()));
        tamanhos_.push_back(f.tamanho);
    }
    Ordena();
}

void VistaEntradas::Limpa() {
    *this = VistaEntradas();
}

void VistaEntradas::DefineOrdem(Ordem o) {
    ordem_ = o;
    Ordena();
}

void VistaEntradas::DefineFiltro(const std::string& texto) {
    filtro_ = texto;
    filtroDobrado_ = Dobrado(texto);
    Filtra();
}

void VistaEntradas::Ordena() {
    ordenadas_.resize(nomes_.size());
    std::iota(ordenadas_.begin(), ordenadas_.end(), 0);
    if (ordem_ == Ordem::Nome) {
        // The first level decides nearly every pair; the whole comparison
        // only breaks its ties.
        std::vector<std::u32string> chaves;
        chaves.reserve(nomes_.size());
        for (const std::string& n : nomes_) chaves.push_back(Primaria(n));
        std::stable_sort(ordenadas_.begin(), ordenadas_.end(), [&](int a, int b) {
            const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
            const int r = chaves[ia].compare(chaves[ib]);
            return r != 0 ? r < 0 : ComparaNomes(nomes_[ia], nomes_[ib]) < 0;
        });
    } else if (ordem_ == Ordem::Tamanho) {
        std::stable_sort(ordenadas_.begin(), ordenadas_.end(), [&](int a, int b) {
            return tamanhos_[static_cast<std::size_t>(a)] < tamanhos_[static_cast<std::size_t>(b)];
        });
    }
    Filtra();
}

void VistaEntradas::Filtra() {
    if (filtroDobrado_.empty()) {
        linhas_ = ordenadas_;
        return;
    }
    linhas_.clear();
    for (int i : ordenadas_)
        if (dobrados_[static_cast<std::size_t>(i)].find(filtroDobrado_) != std::string::npos)
            linhas_.push_back(i);
}

int VistaEntradas::Entrada(int linha) const {
    if (linha < 0 || static_cast<std::size_t>(linha) >= linhas_.size()) return -1;
    return linhas_[static_cast<std::size_t>(linha)];
}

std::vector<int> VistaEntradas::Entradas(const std::vector<int>& linhas) const {
    std::vector<int> r;
    r.reserve(linhas.size());
    for (int l : linhas)
        if (const int e = Entrada(l); e >= 0) r.push_back(e);
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

std::vector<std::string> VistaEntradas::Textos() const {
    std::vector<std::string> r;
    r.reserve(linhas_.size());
    for (int i : linhas_) r.push_back(nomes_[static_cast<std::size_t>(i)]);
    return r;
}

}  // namespace pacotim::ui
