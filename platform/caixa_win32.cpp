// Whether a folder ignores letter case, on Win32: by reading only.
#include <windows.h>

#include <optional>
#include <string>

#include "caixa.h"
#include "erros.h"
#include "win32.h"

namespace pacotim::plataforma {
namespace {

// Entries looked up before giving up on the folder's own names.
constexpr int kTentativas = 8;
// FileCaseSensitiveInfo; the headers number it by _WIN32_WINNT.
constexpr auto kSensibilidadeDaPasta = static_cast<FILE_INFO_BY_HANDLE_CLASS>(23);
constexpr ULONG kPastaSensivel = 0x1;  // FILE_CS_FLAG_CASE_SENSITIVE_DIR

class Pega {
  public:
    explicit Pega(HANDLE h) : h_(h) {}
    ~Pega() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Pega(const Pega&) = delete;
    Pega& operator=(const Pega&) = delete;
    HANDLE h() const { return h_; }

  private:
    HANDLE h_;
};

HANDLE AbreParaVer(const std::wstring& caminho) {
    return ::CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
}

// The entry at caminho, a reparse point not followed; nullopt with the
// error in erro when it cannot be opened.
std::optional<BY_HANDLE_FILE_INFORMATION> Entrada(const std::wstring& caminho, DWORD& erro) {
    const Pega h(AbreParaVer(caminho));
    BY_HANDLE_FILE_INFORMATION i{};
    if (h.h() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h.h(), &i)) {
        erro = ::GetLastError();
        return std::nullopt;
    }
    return i;
}

bool MesmaEntrada(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The name with every ASCII letter in the other case; nullopt when it has none.
std::optional<std::wstring> NoutraCaixa(std::wstring s) {
    bool trocou = false;
    for (wchar_t& c : s) {
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) {
            c = static_cast<wchar_t>(c ^ 0x20);
            trocou = true;
        }
    }
    if (!trocou) return std::nullopt;
    return s;
}

// What the entry nome of the folder tells, if anything.
std::optional<Caixa> PelaEntrada(const std::wstring& pasta, const std::wstring& nome) {
    const std::optional<std::wstring> outro = NoutraCaixa(nome);
    if (!outro) return std::nullopt;
    DWORD erro = 0;
    const auto a = Entrada(pasta + nome, erro);
    if (!a) return std::nullopt;
    const auto b = Entrada(pasta + *outro, erro);
    if (!b) {
        if (erro != ERROR_FILE_NOT_FOUND) return std::nullopt;
        // Only if the entry did not go meanwhile.
        const auto c = Entrada(pasta + nome, erro);
        if (!c || !MesmaEntrada(*a, *c)) return std::nullopt;
        return Caixa::Distinta;
    }
    if (!MesmaEntrada(*a, *b)) return std::nullopt;
    // Two hard links may differ in case alone in a folder that keeps it.
    if (!(a->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && a->nNumberOfLinks != 1)
        return std::nullopt;
    return Caixa::Ignorada;
}

std::optional<Caixa> PelasEntradas(const std::wstring& pasta) {
    WIN32_FIND_DATAW d{};
    const HANDLE h = ::FindFirstFileExW((pasta + L"*").c_str(), FindExInfoBasic, &d,
                                        FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<Caixa> r;
    int tentadas = 0;
    do {
        const std::wstring nome = d.cFileName;
        if (!NoutraCaixa(nome)) continue;
        r = PelaEntrada(pasta, nome);
        if (r || ++tentadas == kTentativas) break;
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    return r;
}

}  // namespace

Caixa CaixaDaPasta(const std::string& pasta) {
    std::wstring w;
    try {
        w = CaminhoSistema(pasta);
    } catch (const Erro&) {
        return Caixa::Ignorada;
    }
    if (w.empty()) return Caixa::Ignorada;
    if (w.back() != L'\\' && w.back() != L'/') w += L'\\';
    if (const std::optional<Caixa> r = PelasEntradas(w)) return *r;
    const Pega h(AbreParaVer(w));
    FILE_CASE_SENSITIVE_INFO info{};
    if (h.h() != INVALID_HANDLE_VALUE &&
        ::GetFileInformationByHandleEx(h.h(), kSensibilidadeDaPasta, &info, sizeof info))
        return (info.Flags & kPastaSensivel) ? Caixa::Distinta : Caixa::Ignorada;
    return Caixa::Ignorada;
}

}  // namespace pacotim::plataforma
