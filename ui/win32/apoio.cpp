#include "ui/win32/apoio.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/erros.h"
#include "platform/win32.h"
#include "ui/disposicao.h"

namespace pacotim::ui::win32 {

using plataforma::CaminhoSistema;
using plataforma::DeUtf16;
using plataforma::ParaUtf16;

Retangulo RetanguloDe(Controlo c, int dpi) {
    const Colocacao& k = ColocacaoDe(c);
    int x = k.esquerda, y = k.topo;
    // Positions inside Frame1 are relative to the frame, so its corner is added while still in
    // layout units. Scaling comes last, on the summed edges, so each edge is rounded once.
    if (k.dentroDeFrame1) {
        const Colocacao& f = ColocacaoDe(Controlo::Frame1);
        x += f.esquerda;
        y += f.topo;
    }
    return {Px(x, dpi), Px(y, dpi), Px(x + k.largura, dpi), Px(y + k.altura, dpi)};
}

std::string TextoUnidade(std::string_view raiz, std::string_view etiqueta) {
    // With no backslash, find gives npos and the whole root is kept. Only ASCII letters are
    // lowered below, which leaves the bytes of any UTF-8 sequence untouched.
    std::string r(raiz.substr(0, raiz.find('\\')));
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!etiqueta.empty()) r += " [" + std::string(etiqueta) + "]";
    return r;
}

std::vector<Unidade> UnidadesDoSistema() {
    std::vector<Unidade> r;
    const DWORD n = ::GetLogicalDriveStringsW(0, nullptr);
    if (n == 0) return r;
    std::wstring todas(n, L'\0');
    const DWORD m = ::GetLogicalDriveStringsW(n, todas.data());
    // The first call counts the final NUL, the second does not, so a normal result shortens the
    // string. If the second asks for more room than it was given, min keeps the length at n.
    todas.resize(std::min(m, n));
    // No "insert a disk" box from the system while the drives are looked at.
    const UINT antes = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The roots lie end to end, each closed by a NUL. For "C:\" then "D:\", the first NUL is at 3,
    // so the next root starts at 4.
    for (std::size_t i = 0; i < todas.size();) {
        const std::size_t fim = todas.find(L'\0', i);
        const std::wstring raiz = todas.substr(i, fim - i);
        i = fim == std::wstring::npos ? todas.size() : fim + 1;
        if (raiz.empty()) continue;
        std::string etiqueta;
        const UINT tipo = ::GetDriveTypeW(raiz.c_str());
        if (tipo == DRIVE_FIXED || tipo == DRIVE_CDROM || tipo == DRIVE_RAMDISK) {
            // When the volume cannot be read, as with an empty optical drive, the label stays
            // empty and the drive is still listed.
            wchar_t nome[MAX_PATH + 1] = {};
            if (::GetVolumeInformationW(raiz.c_str(), nome, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                        nullptr, 0))
                etiqueta = DeUtf16(nome);
        }
        const std::string raizUtf8 = DeUtf16(raiz);
        r.push_back({raizUtf8, TextoUnidade(raizUtf8, etiqueta)});
    }
    ::SetErrorMode(antes);
    return r;
}

std::wstring Completo(const std::wstring& w) {
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring r(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, r.data(), nullptr);
    // On success the length excludes the NUL and is therefore below r.size(). An equal or larger
    // value means the path outgrew the buffer between the two calls, for instance after a change
    // of current directory.
    if (n == 0 || n >= r.size()) return {};
    r.resize(n);
    return r;
}

namespace {

// Where the root of a path ends: after "C:\" or after "\\server\share\".
std::size_t FimDaRaiz(const std::wstring& p) {
    if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return 3;
    if (p.starts_with(LR"(\\)")) {
        const std::size_t servidor = p.find(L'\\', 2);
        if (servidor == std::wstring::npos) return p.size();
        const std::size_t partilha = p.find(L'\\', servidor + 1);
        return partilha == std::wstring::npos ? p.size() : partilha + 1;
    }
    return 0;
}

// Names that differ only in case are ordered by their bytes, so the sorted order does not depend
// on the order in which the disk returns them.
bool AntesSemCaixa(const std::string& a, const std::string& b) {
    const std::wstring wa = ParaUtf16(a), wb = ParaUtf16(b);
    const int c = ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                         static_cast<int>(wb.size()), TRUE);
    if (c != CSTR_EQUAL) return c == CSTR_LESS_THAN;
    return a < b;
}

// Opens the listing of pasta at its first entry: INVALID_HANDLE_VALUE for
// a drive root with no entry at all; raises when the folder cannot be read.
HANDLE PrimeiraEntrada(const std::string& pasta, WIN32_FIND_DATAW& e) {
    std::wstring padrao = CaminhoSistema(pasta);
    if (!padrao.ends_with(L'\\')) padrao += L'\\';
    padrao += L'*';
    HANDLE h =
        ::FindFirstFileExW(padrao.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    // The root of an empty drive has no entry at all, not even ".".
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        throw ErroFicheiro(pasta, "Não é possível ler a pasta " + Aspas(pasta));
    return h;
}

// Calls cada for every entry of pasta but "." and "..".
template <typename F>
void Percorre(const std::string& pasta, F&& cada) {
    WIN32_FIND_DATAW e;
    HANDLE h = PrimeiraEntrada(pasta, e);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view nome(e.cFileName);
        if (nome == L"." || nome == L"..") continue;
        cada(e);
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
}

}  // namespace

std::string PastaLegivel(const std::string& pasta) {
    std::wstring w;
    try {
        w = Completo(ParaUtf16(pasta));
    } catch (const ErroCodePage&) {
        return {};
    }
    if (w.empty()) return {};
    // Trailing separators go, except the root's own.
    while (w.size() > FimDaRaiz(w) && w.ends_with(L'\\')) w.pop_back();
    const std::string r = DeUtf16(w);
    const DWORD a = ::GetFileAttributesW(CaminhoSistema(r).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it needs its own
    // test.
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return {};
    // Readable when its listing opens; the lists read it whole afterwards.
    try {
        WIN32_FIND_DATAW e;
        HANDLE h = PrimeiraEntrada(r, e);
        // An invalid handle without an exception is an empty drive root, which counts as readable.
        if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
    } catch (const ErroFicheiro&) {
        return {};
    }
    return r;
}

std::vector<Pasta> ListaPastas(const std::string& pasta) {
    std::vector<Pasta> r;
    const std::wstring w = ParaUtf16(pasta);
    const std::size_t raiz = FimDaRaiz(w);
    r.push_back({DeUtf16(w.substr(0, std::max<std::size_t>(raiz, 1))),
                 DeUtf16(w.substr(0, std::max<std::size_t>(raiz, 1))), 0, true});
    // For "C:\dados\2024" the root is row 0, then "dados" with path "C:\dados" gets level 1 and
    // "2024" level 2. The level is the row count before the push, and the subfolders then get
    // level 3.
    for (std::size_t i = raiz; i < w.size();) {
        std::size_t fim = w.find(L'\\', i);
        if (fim == std::wstring::npos) fim = w.size();
        if (fim > i)
            r.push_back({DeUtf16(w.substr(i, fim - i)), DeUtf16(w.substr(0, fim)),
                         static_cast<int>(r.size()), true});
        i = fim + 1;
    }
    const int nivel = static_cast<int>(r.size());
    // Subfolders gather apart from the chain: r.back() must remain the current folder while their
    // paths are built, and the sort must not move the chain.
    std::vector<Pasta> filhas;
    Percorre(pasta, [&](const WIN32_FIND_DATAW& e) {
        const DWORD a = e.dwFileAttributes;
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return;
        if (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return;
        const std::string nome = DeUtf16(e.cFileName);
        filhas.push_back({nome,
                          r.back().caminho.ends_with('\\') ? r.back().caminho + nome
                                                           : r.back().caminho + "\\" + nome,
                          nivel, false});
    });
    std::sort(filhas.begin(), filhas.end(),
              [](const Pasta& a, const Pasta& b) { return AntesSemCaixa(a.nome, b.nome); });
    r.insert(r.end(), filhas.begin(), filhas.end());
    return r;
}

std::vector<std::string> ListaFicheiros(const std::string& pasta) {
    std::vector<std::string> r;
    Percorre(pasta, [&](const WIN32_FIND_DATAW& e) {
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
        r.push_back(DeUtf16(e.cFileName));
    });
    std::sort(r.begin(), r.end(), AntesSemCaixa);
    return r;
}

std::vector<Botao> AlargaFila(const std::vector<Botao>& fila, const std::vector<int>& precisa,
                              int minimo, int* alargar) {
    std::vector<Botao> r = fila;
    *alargar = 0;
    if (r.empty()) return r;
    // From the right: each button ends where the gap to the next one starts.
    int direita = r.back().esquerda + r.back().largura;
    // With buttons at 10 and 70, both 50 wide, needs of 60 and 80 and minimo 5: the right end 120
    // puts the second at 40, the gap of 10 puts the first at -30, and the row then moves by 35 to
    // 5 and 75. Gaps are taken from fila because r already holds changed positions.
    for (std::size_t i = r.size(); i-- > 0;) {
        // Buttons beyond the end of precisa keep their width.
        if (i < precisa.size()) r[i].largura = std::max(r[i].largura, precisa[i]);
        r[i].esquerda = direita - r[i].largura;
        if (i > 0)
            direita =
                r[i].esquerda - (fila[i].esquerda - fila[i - 1].esquerda - fila[i - 1].largura);
    }
    if (r.front().esquerda < minimo) {
        *alargar = minimo - r.front().esquerda;
        for (Botao& b : r) b.esquerda += *alargar;
    }
    return r;
}

int LarguraDeBotao(int texto, int caracterMedio, int borda) {
    return texto + 2 * (caracterMedio + borda);
}

Ponto CentroSobre(const Retangulo& dono, int largura, int altura, const Retangulo& area) {
    const auto Cabe = [](int centro, int tamanho, int inicio, int fim) {
        return std::max(inicio, std::min(centro - tamanho / 2, fim - tamanho));
    };
    return {Cabe((dono.esquerda + dono.direita) / 2, largura, area.esquerda, area.direita),
            Cabe((dono.topo + dono.fundo) / 2, altura, area.topo, area.fundo)};
}

std::wstring Largo(std::string_view texto) {
    try {
        return ParaUtf16(texto);
    } catch (const ErroCodePage&) {
        // Without MB_ERR_INVALID_CHARS the conversion replaces bad bytes instead of failing. This
        // first call only measures; the explicit length means no NUL is counted.
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(),
                                            static_cast<int>(texto.size()), nullptr, 0);
        std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
        if (n > 0)
            ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()),
                                  w.data(), n);
        return w;
    }
}

std::wstring SemAcesso(std::wstring_view texto) {
    std::wstring r;
    for (wchar_t c : texto) {
        r += c;
        if (c == L'&') r += L'&';
    }
    return r;
}

// "Texto|*.txt" becomes "Texto", NUL, "*.txt", NUL, NUL. The NULs are part of the string's length,
// so a copy that stops at the first one would lose the patterns.
std::wstring FiltroWin32(std::string_view filtro) {
    std::wstring r = ParaUtf16(filtro);
    std::replace(r.begin(), r.end(), L'|', L'\0');
    r += L'\0';
    r += L'\0';
    return r;
}

}  // namespace pacotim::ui::win32
