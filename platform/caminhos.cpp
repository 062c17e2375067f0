/*
 * Builds, converts and checks paths held as UTF-8 text, and chooses where an extracted entry is
 * written. CaminhoDestino keeps the last component of an entry's name, refuses it with a reason if
 * it cannot name a file, and hands it to JuntaCaminho with the folder. ChaveSemCaixa makes
 * comparison keys, through the system's mapping on Windows and a small byte-wise table elsewhere.
 * No state is kept between calls, and nothing here looks at the disk.
 */
#include "caminhos.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "erros.h"

#ifdef _WIN32
#include <windows.h>

#include "win32.h"
#endif

namespace pacotim::plataforma {

std::string JuntaCaminho(std::string_view pasta, std::string_view nome) {
    std::string r(pasta);
    // The empty test must come first, since back() on an empty string is undefined.
    if (r.empty() || r.back() != kSeparador) r += kSeparador;
    r += nome;
    return r;
}

std::filesystem::path CaminhoFs(const std::string& utf8) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string TextoFs(const std::filesystem::path& caminho) {
#ifdef _WIN32
    const std::u8string s = caminho.u8string();
    return std::string(s.begin(), s.end());
#else
    return caminho.string();
#endif
}

#ifdef _WIN32
std::string ChaveSemCaixa(std::string_view caminho) {
    std::wstring w;
    try {
        w = ParaUtf16(caminho);
    } catch (const ErroCodePage&) {
        // Text that cannot be converted becomes its own key, so it matches only the same bytes.
        return std::string(caminho);
    }
    // LCMapStringEx fails on a length of zero, so an empty path gets its empty key here.
    if (w.empty()) return {};
    // Without LCMAP_LINGUISTIC_CASING the mapping follows the file system's.
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(),
                                  static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr, 0);
    // The first call only measures. The second must fill exactly that many units, or the unchanged
    // path is the key.
    std::wstring maiusculas(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n <= 0 || ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(),
                                  static_cast<int>(w.size()), maiusculas.data(), n, nullptr,
                                  nullptr, 0) != n)
        return std::string(caminho);
    return DeUtf16(maiusculas);
}
#else
std::string ChaveSemCaixa(std::string_view caminho) {
    std::string r;
    r.reserve(caminho.size());
    for (std::size_t i = 0; i < caminho.size(); ++i) {
        const auto c = static_cast<unsigned char>(caminho[i]);
        // At the last byte d is 0, which no two-byte case accepts, so a cut sequence is copied as
        // it stands.
        const auto d = i + 1 < caminho.size() ? static_cast<unsigned char>(caminho[i + 1]) : 0u;
        if (c >= 'A' && c <= 'Z') {
            r += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && d >= 0x80 && d <= 0x9E && d != 0x97) {  // À..Þ but ×
            // In UTF-8 the small letter lies 0x20 above the capital: "À" (C3 80) becomes "à" (C3
            // A0). Without the exception "×" (C3 97) would turn into "÷" (C3 B7).
            r += "\xC3";
            r += static_cast<char>(d + 0x20);
            ++i;
        } else if (c == 0xC3 && d == 0x9F) {  // ß
            // The key is for comparing only: "Straße" and "STRASSE" both give "strasse".
            r += "ss";
            ++i;
        } else if (c == 0xC5 && (d == 0x92 || d == 0xA0 || d == 0xBD)) {  // Œ Š Ž
            // These pairs are neighbours: "Š" (C5 A0) becomes "š" (C5 A1).
            r += "\xC5";
            r += static_cast<char>(d + 1);
            ++i;
        } else if (c == 0xC5 && d == 0xB8) {  // Ÿ
            // "ÿ" is U+00FF, so here the lead byte changes too.
            r += "\xC3\xBF";
            ++i;
        } else if (c == 0xC2 && d == 0xB5) {  // µ folds to Greek mu
            r += "\xCE\xBC";
            ++i;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}
#endif

}  // namespace pacotim::plataforma

namespace pacotim::PacotimMain {
namespace {

bool Separa(char c) {
    return c == '\\' || (plataforma::kSeparador == '/' && c == '/');
}

// Every separator of the file system: "/" also separates on Windows.
bool SeparaNoSistema(char c) {
    return c == '\\' || c == '/';
}

// The reverse search stops at the last separator, and rend() - it counts the characters up to and
// including it. For "a\b" that is 2, which leaves "b"; with no separator it is 0 and the whole
// text stays; after a trailing separator the result is "".
std::string_view Ultimo(std::string_view caminho, bool (*separa)(char)) {
    auto it = std::find_if(caminho.rbegin(), caminho.rend(), separa);
    return caminho.substr(static_cast<std::size_t>(caminho.rend() - it));
}

#ifdef _WIN32
// Why Windows cannot take s as a file name, or "" when it can.
std::string RecusaWindows(std::string_view s) {
    if (s.find(':') != std::string_view::npos)
        return "tem \":\", que no Windows abre um fluxo alternativo de dados";
    if (s.find_first_of("<>\"|?*") != std::string_view::npos)
        return "tem um carácter que o Windows não aceita em nomes (< > \" | ? *)";
    // back() needs a name that is not empty; CaminhoDestino rules out the empty one before
    // calling.
    if (s.back() == '.' || s.back() == ' ')
        return "termina em ponto ou espaço, que o Windows retira do nome";
    // The device names stay reserved with any extension ("CON.txt").
    std::string raiz(s.substr(0, s.find('.')));
    while (!raiz.empty() && raiz.back() == ' ') raiz.pop_back();
    // Device names match in any case: "nul.tar.gz" is cut at its first dot and compared as "NUL".
    // The unsigned char parameter keeps bytes above 0x7F from reaching toupper as negative values.
    std::transform(raiz.begin(), raiz.end(), raiz.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::array<const char*, 6> simples = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    bool reservado = false;
    for (auto* r : simples) reservado = reservado || raiz == r;
    // Just one digit may follow, so "COM1" is refused while "COM10" and "COM" alone pass.
    if (raiz.starts_with("COM") || raiz.starts_with("LPT")) {
        const std::string_view numero = std::string_view(raiz).substr(3);
        // 1 to 9, and the superscripts ¹ ² ³ that Windows counts as digits.
        reservado = reservado || (numero.size() == 1 && numero[0] >= '1' && numero[0] <= '9') ||
                    numero == "\xC2\xB9" || numero == "\xC2\xB2" || numero == "\xC2\xB3";
    }
    if (reservado) return "é um nome de dispositivo que o Windows reserva";
    return "";
}
#endif

}  // namespace

std::string NomeBase(std::string_view caminho) {
    if (caminho.empty())
        throw ErroForaDeIntervalo("o caminho está vazio: não tem último componente");
    return std::string(Ultimo(caminho, Separa));
}

std::string CaminhoDestino(std::string_view pasta, std::string_view nomeEntrada) {
    std::string entrada(nomeEntrada);
    if (nomeEntrada.empty())
        throw ErroNomeDestino("A entrada " + Aspas(entrada) + " não tem nome de ficheiro");
    // A name made on either system gives its last component, whatever the
    // separator it was written with.
    std::string base(Ultimo(nomeEntrada, SeparaNoSistema));
    // Stays empty while the name is acceptable; otherwise it ends the sentence of the error raised
    // below.
    std::string motivo;
    // Visivel changes a text only where it has control characters, so a difference reveals one.
    if (base.empty() || base == "." || base == ".." || Visivel(base) != base)
        motivo = "não é um nome de ficheiro válido";
#ifdef _WIN32
    if (motivo.empty()) motivo = RecusaWindows(base);
#endif
    if (!motivo.empty()) {
        throw ErroNomeDestino("A entrada " + Aspas(entrada) +
                              " não pode ser extraída: o seu último componente " + Aspas(base) +
                              " " + motivo);
    }
    // The entry's own folders are dropped: "docs\a.txt" and "b/a.txt" both go to "a.txt" in pasta.
    return plataforma::JuntaCaminho(pasta, base);
}

}  // namespace pacotim::PacotimMain
