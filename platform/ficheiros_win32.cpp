// File services on Win32, with the wide-character calls throughout.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caminhos.h"
#include "erros.h"
#include "ficheiros.h"
#include "ficheiros_comum.h"
#include "win32.h"

namespace pacotim {
namespace plataforma {

std::wstring ParaUtf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) throw ErroCodePage("o texto não está em UTF-8 válido");
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          w.data(), n);
    return w;
}

std::string DeUtf16(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n,
                              nullptr, nullptr);
    return s;
}

namespace {

std::string Motivo(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return "o ficheiro ou a pasta não existe";
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return "permissão negada";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "o ficheiro está a ser usado por outro programa";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "não há espaço livre no disco";
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            return "a quota do disco foi excedida";
        case ERROR_WRITE_PROTECT:
            return "o disco está protegido contra escrita";
        case ERROR_DIRECTORY:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return "o nome do ficheiro, da pasta ou do volume não é válido";
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return "o nome é demasiado longo";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "há demasiados ficheiros abertos";
        case ERROR_NOT_READY:
            return "o dispositivo não está pronto";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "o caminho de rede não foi encontrado";
        case ERROR_NOT_SAME_DEVICE:
            return "o destino está noutro disco";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "já existe";
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
            return "erro de entrada/saída do dispositivo";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "não há memória suficiente";
        case ERROR_FILE_TOO_LARGE:
            return "o ficheiro é demasiado grande";
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:
            return "o ficheiro não pode ser acedido (ligação ou ponto de reanálise)";
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return "a operação não é suportada por este sistema de ficheiros";
        default:
            return "o sistema devolveu o erro número " + std::to_string(e);
    }
}

[[noreturn]] void Falha(const std::string& accao, const std::string& caminho, DWORD e) {
    throw ErroFicheiro(caminho,
                       "Não foi possível " + accao + " " + Aspas(caminho) + ": " + Motivo(e));
}

[[noreturn]] void Falha(const std::string& accao, const std::string& caminho,
                        const std::string& motivo) {
    throw ErroFicheiro(caminho, "Não foi possível " + accao + " " + Aspas(caminho) + ": " + motivo);
}

// A name that was only to be created is taken.
[[noreturn]] void FalhaJaExiste(const std::string& caminho) {
    throw ErroJaExiste(
        caminho, "Não foi possível criar " + Aspas(caminho) + ": " + Motivo(ERROR_ALREADY_EXISTS));
}

bool Separador(char c) {
    return c == '\\' || c == '/';
}

// The folder that holds the file: what comes before its last component, with
// "C:" for "C:nome" and "." for a bare name.
std::string PastaDe(const std::string& caminho) {
    auto pos = caminho.find_last_of("\\/");
    if (pos == std::string::npos) {
        if (caminho.size() >= 2 && caminho[1] == ':') return caminho.substr(0, 2);
        return ".";
    }
    if (pos == 0 || (pos == 2 && caminho[1] == ':')) return caminho.substr(0, pos + 1);
    return caminho.substr(0, pos);
}

std::wstring Sistema(const std::string& accao, const std::string& caminho) {
    try {
        return CaminhoSistema(caminho);
    } catch (const ErroCodePage&) {
        Falha(accao, caminho, "o nome não está em UTF-8 válido");
    }
}

DWORD Atributos(const std::wstring& w) {
    return ::GetFileAttributesW(w.c_str());
}

// The absolute, normalised form of a path, as Win32 gives it; w itself when
// there is none.
std::wstring Completo(const std::wstring& w) {
    if (w.empty()) return w;
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring completo(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, completo.data(), nullptr);
    if (n == 0 || n >= completo.size()) return w;
    completo.resize(n);
    return completo;
}

}  // namespace

std::wstring CaminhoSistema(const std::string& caminho) {
    std::wstring w = ParaUtf16(caminho);
    if (w.starts_with(LR"(\\?\)") || w.starts_with(LR"(\\.\)")) return w;
    const std::wstring completo = Completo(w);
    // Folders are limited to MAX_PATH - 12, room for an 8.3 name.
    if (completo.size() < MAX_PATH - 12) return completo;
    if (completo.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + completo.substr(2);
    return LR"(\\?\)" + completo;
}

bool ExisteFicheiro(const std::string& caminho) {
    std::wstring w;
    try {
        w = CaminhoSistema(caminho);
    } catch (const ErroCodePage&) {
        return false;
    }
    const DWORD a = Atributos(w);
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        return false;
    // Device names (NUL, CON, ...) have attributes too; only a disk file counts.
    HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    const bool disco = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    return disco;
}

namespace {
Identidade DaInformacao(const BY_HANDLE_FILE_INFORMATION& i);

// The identity of the file open at h, its change time included where the
// file system keeps one (FAT does not: 0).
Identidade IdentidadeDoHandle(HANDLE h, const std::string& caminho) {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(h, &i)) Falha("examinar", caminho, ::GetLastError());
    Identidade r = DaInformacao(i);
    FILE_BASIC_INFO b{};
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b))
        r.mudanca = static_cast<std::int64_t>(b.ChangeTime.QuadPart);
    return r;
}
}  // namespace

Identidade IdentidadeDe(const std::string& caminho) {
    const std::wstring w = Sistema("examinar", caminho);
    // No access right is asked for, so a file open elsewhere is still seen;
    // links are followed, and folders can be opened this way too.
    HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
            return {};
        Falha("examinar", caminho, e);
    }
    try {
        const Identidade r = IdentidadeDoHandle(h, caminho);
        ::CloseHandle(h);
        return r;
    } catch (...) {
        ::CloseHandle(h);
        throw;
    }
}

Identidade FicheiroLeitura::IdentidadeAberta() const {
    return IdentidadeDoHandle(fd_, caminho_);
}

namespace {
Identidade DaInformacao(const BY_HANDLE_FILE_INFORMATION& i) {
    Identidade r;
    r.existe = true;
    r.volume = i.dwVolumeSerialNumber;
    r.indice = (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
    r.tamanho = static_cast<std::int64_t>((static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) |
                                          i.nFileSizeLow);
    r.modificacao = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(i.ftLastWriteTime.dwHighDateTime) << 32) |
        i.ftLastWriteTime.dwLowDateTime);
    return r;
}
}  // namespace

FicheiroLeitura::FicheiroLeitura(const std::string& caminho, Partilha partilha)
    : caminho_(caminho) {
    const std::wstring w = Sistema("abrir", caminho);
    // Others may read, rename or delete it meanwhile, as on POSIX, so a save
    // can replace the archive that it reads; with Tudo they may also write.
    const DWORD partilhado =
        FILE_SHARE_READ | FILE_SHARE_DELETE | (partilha == Partilha::Tudo ? FILE_SHARE_WRITE : 0);
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, partilhado, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        const DWORD a = Atributos(w);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            Falha("abrir", caminho, "é uma pasta");
        Falha("abrir", caminho, e);
    }
    fd_ = h;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        Fecha();
        Falha("abrir", caminho, "não é um ficheiro normal");
    }
}

FicheiroLeitura::~FicheiroLeitura() {
    Fecha();
}

void FicheiroLeitura::Fecha() {
    if (fd_ != nullptr) {
        ::CloseHandle(fd_);
        fd_ = nullptr;
    }
}

std::int64_t FicheiroLeitura::Tamanho() const {
    LARGE_INTEGER n{};
    if (!::GetFileSizeEx(fd_, &n)) Falha("ler", caminho_, ::GetLastError());
    return n.QuadPart;
}

void FicheiroLeitura::LeEm(std::int64_t offset, void* destino, std::size_t n) {
    auto* p = static_cast<char*>(destino);
    while (n > 0) {
        const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD lidos = 0;
        if (!::ReadFile(fd_, p, pedido, &lidos, &o)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_HANDLE_EOF) Falha("ler", caminho_, e);
            lidos = 0;
        }
        if (lidos == 0) Falha("ler", caminho_, "o ficheiro é mais curto do que o esperado");
        p += lidos;
        n -= lidos;
        offset += lidos;
    }
}

namespace {

std::string PrefixoTemporario(const std::string& alvo) {
    std::string pasta = PastaDe(alvo);
    if (!pasta.empty() && !Separador(pasta.back()) && pasta.back() != ':') pasta += '\\';
    return pasta + comum::kPrefixoTemporario + std::to_string(::GetCurrentProcessId()) + "-";
}

// A fresh name in the destination's folder.
std::string NomeTemporario(const std::string& alvo) {
    return PrefixoTemporario(alvo) + comum::Ficha() + ".tmp";
}

// A new temporary file beside alvo, shared with nobody while it is open and
// marked as a temporary file; its name in nome. A failure names destino
// (the temporary file itself when empty).
HANDLE CriaTemporario(const std::string& alvo, const std::string& destino, std::string& nome) {
    for (int tentativa = 0;; ++tentativa) {
        std::string n = NomeTemporario(alvo);
        const std::wstring t = Sistema("escrever", n);
        HANDLE h = ::CreateFileW(t.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            nome = std::move(n);
            return h;
        }
        const DWORD e = ::GetLastError();
        if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || tentativa == 100)
            Falha("escrever", destino.empty() ? n : destino, e);
    }
}

// Writes n bytes to fd, as the write-fault seam allows, counting them in
// escritos: 0, or the system's error (a full disk when the seam stops it).
DWORD EscreveTudo(HANDLE fd, const void* dados, std::size_t n, std::int64_t& escritos) {
    const auto* p = static_cast<const char*>(dados);
    const std::size_t permitido = comum::PermitidoEscrever(escritos, n);
    for (std::size_t falta = permitido; falta > 0;) {
        const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(falta, 1u << 30));
        DWORD feitos = 0;
        if (!::WriteFile(fd, p, pedido, &feitos, nullptr) || feitos == 0)
            return feitos == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                    : ::GetLastError();
        p += feitos;
        falta -= feitos;
        escritos += feitos;
    }
    return permitido < n ? ERROR_DISK_FULL : 0;
}

// Closes a temporary file still open and removes it, whatever happens.
void FechaERemove(HANDLE& fd, std::string& temporario) noexcept {
    if (fd != nullptr) {
        ::CloseHandle(fd);
        fd = nullptr;
    }
    if (!temporario.empty()) {
        try {
            ::DeleteFileW(CaminhoSistema(temporario).c_str());
        } catch (...) {
        }
        temporario.clear();
    }
}

std::int64_t Segundos(const FILETIME& t) {
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000000u);
}

// Removes the entry e of the folder w (ending in a separator) when it is a
// leftover that may go: a file with the temporary attribute that writers
// set (and take off before publishing), older than an hour, that nobody
// holds open: the writer's own handle shares nothing, so opening it alone
// proves the writer gone. The file is removed through that handle.
void RemoveEsperaSeMorta(const std::wstring& w, const WIN32_FIND_DATAW& e);

void RemoveSeForResto(const std::wstring& w, const WIN32_FIND_DATAW& e) {
    constexpr DWORD kNao = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((e.dwFileAttributes & kNao) == FILE_ATTRIBUTE_DIRECTORY &&
        comum::FormaDeTemporario(DeUtf16(e.cFileName), comum::kSufixoEspera))
        return RemoveEsperaSeMorta(w, e);
    if ((e.dwFileAttributes & kNao) || !(e.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY) ||
        !comum::FormaDeTemporario(DeUtf16(e.cFileName), ".tmp"))
        return;
    FILETIME agora{};
    ::GetSystemTimeAsFileTime(&agora);
    if (Segundos(agora) - Segundos(e.ftLastWriteTime) < comum::kIdadeDosRestos) return;
    HANDLE h = ::CreateFileW((w + e.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO apaga{};
    apaga.DeleteFile = TRUE;
    if (::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & kNao) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY))
        (void)::SetFileInformationByHandle(h, FileDispositionInfo, &apaga, sizeof apaga);
    ::CloseHandle(h);
}

// Removes the files of the folder w (ending in a separator), not its
// subfolders; whether none was left.
bool EsvaziaPasta(const std::wstring& w) noexcept {
    WIN32_FIND_DATAW e{};
    HANDLE h = ::FindFirstFileW((w + L"*").c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool vazia = true;
    do {
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!::DeleteFileW((w + e.cFileName).c_str())) vazia = false;
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
    return vazia;
}

// The hidden folder of a run that is gone: one that nobody holds open, as
// its run holds it for its whole life with a handle that shares no deletion.
void RemoveEsperaSeMorta(const std::wstring& w, const WIN32_FIND_DATAW& e) {
    const std::wstring pasta = w + e.cFileName;
    HANDLE h = ::CreateFileW(pasta.c_str(), DELETE | FILE_LIST_DIRECTORY, 0, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool pastaSimples =
        ::GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            FILE_ATTRIBUTE_DIRECTORY;
    if (pastaSimples) (void)EsvaziaPasta(pasta + L"\\");
    ::CloseHandle(h);
    if (pastaSimples) (void)::RemoveDirectoryW(pasta.c_str());
}

// Removes, once per folder and process, the temporary files left by writers
// that are gone (ended before they could clean up).
void LimpaRestos(const std::string& pasta) {
    if (!comum::PrimeiraVezNaPasta(pasta)) return;
    std::wstring w;
    try {
        w = CaminhoSistema(pasta);
    } catch (const ErroCodePage&) {
        return;
    }
    if (!w.empty() && w.back() != L'\\') w += L'\\';
    WIN32_FIND_DATAW e{};
    HANDLE h = ::FindFirstFileW((w + ParaUtf16(comum::kPrefixoTemporario) + L"*").c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        RemoveSeForResto(w, e);
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
}

// The file a link at caminho ends at; caminho itself when it is no link or
// its target cannot be reached.
std::string SegueLigacao(const std::string& caminho) {
    const std::wstring w = Sistema("escrever", caminho);
    const DWORD a = Atributos(w);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return caminho;
    HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return caminho;
    std::wstring final(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n == 0 || n >= final.size()) return caminho;
    final.resize(n);
    return DeUtf16(final);
}

}  // namespace

void UsaFicheirosSemNome(bool) {}

EscritaAtomica::EscritaAtomica(std::string destino, Sincronia sincronia, Ligacao ligacao,
                               Publicacao publicacao)
    : destino_(std::move(destino)),
      sincronia_(sincronia),
      apenasCria_(publicacao == Publicacao::SoCria || ApenasCria::Marcado(destino_)) {
    if (destino_.empty() || Separador(destino_.back())) Falha("escrever", destino_, "é uma pasta");
    alvo_ = ligacao == Ligacao::Segue && !apenasCria_ ? SegueLigacao(destino_) : destino_;
    const DWORD a = Atributos(Sistema("escrever", alvo_));
    // Only a friendlier early error: publishing is what never replaces.
    if (apenasCria_ && a != INVALID_FILE_ATTRIBUTES) FalhaJaExiste(destino_);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        Falha("escrever", destino_, "é uma pasta");
    VerificaSubstituivel();
    LimpaRestos(PastaDe(alvo_));
    fd_ = CriaTemporario(alvo_, destino_, temporario_);
    marcado_ = true;
}

// Refuses to replace a folder, a read-only file, or one this user may not
// write; a name that is free passes.
void EscritaAtomica::VerificaSubstituivel() {
    if (apenasCria_) return;
    const std::wstring w = Sistema("substituir", alvo_);
    const DWORD a = Atributos(w);
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        Abandona();
        Falha("escrever", destino_, "é uma pasta");
    }
    bool negado = (a & FILE_ATTRIBUTE_READONLY) != 0;
    if (!negado) {
        HANDLE h = ::CreateFileW(w.c_str(), FILE_WRITE_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            negado = ::GetLastError() == ERROR_ACCESS_DENIED;
        else
            ::CloseHandle(h);
    }
    if (negado) {
        Abandona();
        Falha("substituir", destino_, ERROR_ACCESS_DENIED);
    }
}

EscritaAtomica::~EscritaAtomica() {
    Abandona();
}

void EscritaAtomica::Abandona() noexcept {
    const bool tinha = !temporario_.empty();
    FechaERemove(fd_, temporario_);
    if (tinha) Largado();
}

void EscritaAtomica::Largado() noexcept {
    if (espera_) espera_->LargaEspera();
    espera_ = nullptr;
}

// Attributes, not mode bits, travel with the replaced file (see Conclui).
void EscritaAtomica::TomaModoDoDestino() {}

// The published file is not a temporary one.
void EscritaAtomica::Desmarca() noexcept {
    if (!marcado_) return;
    FILE_BASIC_INFO basico{};
    basico.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)::SetFileInformationByHandle(fd_, FileBasicInfo, &basico, sizeof basico);
    marcado_ = false;
}

void EscritaAtomica::Escreve(const void* dados, std::size_t n) {
    if (fd_ == nullptr) Falha("escrever", destino_, ERROR_INVALID_HANDLE);
    if (const DWORD e = EscreveTudo(fd_, dados, n, escritos_)) {
        Abandona();
        Falha("escrever", destino_, e);
    }
}

void EscritaAtomica::Conclui(const std::function<void()>& verifica) {
    if (fd_ == nullptr) Falha("escrever", destino_, ERROR_INVALID_HANDLE);
    if (sincronia_ == Sincronia::Sim && !::FlushFileBuffers(fd_)) {
        const DWORD e = ::GetLastError();
        Abandona();
        Falha("escrever", destino_, e);
    }
    Desmarca();
    const bool fechado = ::CloseHandle(fd_) != 0;
    fd_ = nullptr;
    if (!fechado) {
        const DWORD e = ::GetLastError();
        Abandona();
        Falha("escrever", destino_, e);
    }
    VerificaSubstituivel();
    Verifica(verifica);
    const std::wstring d = Sistema("substituir", alvo_);
    const std::wstring t = Sistema("substituir", temporario_);
    if (apenasCria_) {
        // Fails when the name exists, even if it appeared meanwhile.
        if (!::MoveFileExW(t.c_str(), d.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD e = ::GetLastError();
            Abandona();
            // A folder in the way may be reported as a denied access.
            if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ||
                Atributos(d) != INVALID_FILE_ATTRIBUTES)
                FalhaJaExiste(destino_);
            Falha("criar", destino_, e);
        }
        temporario_.clear();
        Largado();
        return;
    }
    // A file that another program holds open without sharing its deletion
    // cannot be renamed over; say so before ReplaceFileW tries (some of its
    // implementations leave a file of their own behind when they fail).
    HANDLE uso =
        ::CreateFileW(d.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (uso != INVALID_HANDLE_VALUE) {
        ::CloseHandle(uso);
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
        Abandona();
        Falha("substituir", destino_, ERROR_SHARING_VIOLATION);
    }
    // An existing regular file is replaced with ReplaceFileW, which keeps its
    // attributes and its security; a new name, a link, or a file system
    // without ReplaceFileW gets the rename. The attributes are carried over
    // beforehand too, for the ReplaceFileW implementations that drop them.
    const DWORD a = Atributos(d);
    const bool substitui = a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
    constexpr DWORD kMantidos = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (substitui && (a & kMantidos)) (void)::SetFileAttributesW(t.c_str(), a & kMantidos);
    bool feito = false;
    if (substitui)
        feito = ::ReplaceFileW(d.c_str(), t.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                               nullptr, nullptr) != 0;
    if (!feito &&
        !::MoveFileExW(t.c_str(), d.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = ::GetLastError();
        Abandona();
        Falha("substituir", destino_, e);
    }
    temporario_.clear();
    Largado();
}

// The hidden folder of a PastaDeEscrita's waiting files, made when the
// first one needs it and removed when its last one leaves.
struct PastaDeEscrita::Espera {
    std::mutex m;
    HANDLE h = nullptr;   // the folder, held so that no other run removes it
    std::string caminho;  // its path; empty while there is none
    std::size_t dentro = 0;
    std::atomic<bool> abandonada{false};
    std::atomic<std::uint64_t> seguinte{0};
};

namespace {

// Makes the hidden folder in pasta and holds it open, sharing no deletion;
// its path in caminho. A run that cleans up leftovers may take it in the
// instant before: then another is made.
HANDLE CriaPastaDeEspera(const std::string& pasta, std::string& caminho) {
    for (int tentativa = 0;; ++tentativa) {
        const std::string n = JuntaCaminho(pasta, comum::kPrefixoTemporario +
                                                      std::to_string(::GetCurrentProcessId()) +
                                                      "-" + comum::Ficha() + comum::kSufixoEspera);
        const std::wstring w = Sistema("escrever", n);
        if (!::CreateDirectoryW(w.c_str(), nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_ALREADY_EXISTS && tentativa < 100) continue;
            Falha("escrever", n, e);
        }
        HANDLE h = ::CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = ::GetLastError();
            if (tentativa < 100) continue;
            Falha("escrever", n, e);
        }
        (void)::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_HIDDEN);
        caminho = n;
        return h;
    }
}

// Removes the hidden folder at caminho, held by h, with what is left in it.
// A file still open by a writer, whose deletion waits for its handle, keeps
// the folder: it is tried again for a while, until the writers let go.
void RemovePastaDeEspera(const std::string& caminho, HANDLE h) noexcept {
    std::wstring w;
    try {
        w = CaminhoSistema(caminho);
    } catch (...) {
        ::CloseHandle(h);
        return;
    }
    for (int tentativa = 0; tentativa < 300; ++tentativa) {
        (void)EsvaziaPasta(w + L"\\");
        if (h) {
            ::CloseHandle(h);
            h = nullptr;
        }
        if (::RemoveDirectoryW(w.c_str())) return;
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Each file is opened by its whole path: Win32 has no calls relative to a
// folder.
PastaDeEscrita::PastaDeEscrita(std::string caminho)
    : caminho_(std::move(caminho)), espera_(std::make_unique<Espera>()) {
    LimpaRestos(caminho_);
}

PastaDeEscrita::~PastaDeEscrita() {
    if (espera_->h) RemovePastaDeEspera(espera_->caminho, espera_->h);
}

void PastaDeEscrita::AbandonaEsperas() const noexcept {
    Espera& e = *espera_;
    e.abandonada.store(true);
    std::lock_guard l(e.m);
    if (e.h) {
        RemovePastaDeEspera(e.caminho, e.h);
        e.h = nullptr;
    }
}

void PastaDeEscrita::LargaEspera() const noexcept {
    Espera& e = *espera_;
    std::lock_guard l(e.m);
    if (e.dentro > 0 && --e.dentro == 0 && e.h) {
        RemovePastaDeEspera(e.caminho, e.h);
        e.h = nullptr;
    }
}

std::unique_ptr<EscritaAtomica> PastaDeEscrita::Abre(const std::string& nome,
                                                     Publicacao publicacao) const {
    return std::make_unique<EscritaAtomica>(JuntaCaminho(caminho_, nome), Sincronia::Nao,
                                            Ligacao::Substitui, publicacao);
}

void PastaDeEscrita::EscreveFicheiro(const std::string& nome, const void* dados, std::size_t n,
                                     Publicacao publicacao) const {
    plataforma::EscreveFicheiro(JuntaCaminho(caminho_, nome), dados, n, Sincronia::Nao, publicacao);
}

EscritaAtomica::EscritaAtomica(FicheiroEmEspera& espera, const std::string& nome,
                               Publicacao publicacao)
    : destino_(JuntaCaminho(espera.pasta_.caminho(), nome)),
      sincronia_(Sincronia::Nao),
      apenasCria_(publicacao == Publicacao::SoCria || ApenasCria::Marcado(destino_)) {
    // A failure before the file is taken over leaves it to espera.
    if (nome.empty() || Separador(nome.back())) Falha("escrever", destino_, "é uma pasta");
    alvo_ = destino_;
    const DWORD a = Atributos(Sistema("escrever", alvo_));
    if (apenasCria_ && a != INVALID_FILE_ATTRIBUTES) FalhaJaExiste(destino_);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        Falha("escrever", destino_, "é uma pasta");
    VerificaSubstituivel();
    if (espera.fd_ != nullptr) {
        fd_ = espera.fd_;
        espera.fd_ = nullptr;
    } else {
        // Shared for deletion, as while it was written, so that a clean-up
        // on a signal can still remove it.
        const std::wstring t = Sistema("escrever", espera.temporario_);
        HANDLE h = ::CreateFileW(t.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) Falha("escrever", destino_, ::GetLastError());
        // More bytes go after those that wait.
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            Falha("escrever", destino_, e);
        }
        fd_ = h;
    }
    temporario_ = std::move(espera.temporario_);
    espera.temporario_.clear();
    espera_ = &espera.pasta_;
    marcado_ = true;
    escritos_ = espera.escritos_;
}

FicheiroEmEspera::FicheiroEmEspera(const PastaDeEscrita& pasta, std::int64_t) : pasta_(pasta) {
    PastaDeEscrita::Espera& e = *pasta.espera_;
    std::string nome;
    {
        std::lock_guard l(e.m);
        if (e.abandonada.load())
            Falha("escrever", pasta.caminho(), "a extracção foi interrompida");
        if (!e.h) e.h = CriaPastaDeEspera(pasta.caminho(), e.caminho);
        ++e.dentro;
        nome = JuntaCaminho(e.caminho, std::to_string(e.seguinte.fetch_add(1)) + ".tmp");
    }
    // Shared for deletion: a clean-up on a signal removes it while a writer
    // still holds it.
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD erro = 0;
    try {
        const std::wstring t = Sistema("escrever", nome);
        h = ::CreateFileW(t.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY, nullptr);
        erro = ::GetLastError();
    } catch (...) {
        pasta.LargaEspera();
        throw;
    }
    if (h == INVALID_HANDLE_VALUE) {
        pasta.LargaEspera();
        Falha("escrever", nome, erro);
    }
    fd_ = h;
    temporario_ = std::move(nome);
}

FicheiroEmEspera::~FicheiroEmEspera() {
    Remove();
}

std::string FicheiroEmEspera::caminho() const {
    return temporario_;
}

void FicheiroEmEspera::Escreve(const void* dados, std::size_t n) {
    if (fd_ == nullptr) Falha("escrever", caminho(), ERROR_INVALID_HANDLE);
    if (const DWORD e = EscreveTudo(fd_, dados, n, escritos_)) Falha("escrever", caminho(), e);
}

void FicheiroEmEspera::Fecha() {
    if (fd_ == nullptr) return;
    const bool fechado = ::CloseHandle(fd_) != 0;
    fd_ = nullptr;
    if (!fechado) {
        const DWORD e = ::GetLastError();
        Falha("escrever", caminho(), e);
    }
}

void FicheiroEmEspera::Remove() noexcept {
    const bool tinha = !temporario_.empty();
    FechaERemove(fd_, temporario_);
    if (tinha) pasta_.LargaEspera();
}

std::string CaminhoAbsoluto(const std::string& caminho) {
    if (caminho.empty()) Falha("abrir", caminho, ERROR_FILE_NOT_FOUND);
    // Win32 itself resolves "." and ".." by the text of the path, so the
    // normalised absolute path is the file that opening opens.
    std::wstring completo;
    try {
        completo = Completo(ParaUtf16(caminho));
    } catch (const ErroCodePage&) {
        Falha("abrir", caminho, "o nome não está em UTF-8 válido");
    }
    const std::string r = DeUtf16(completo);
    const DWORD a = Atributos(CaminhoSistema(PastaDe(r)));
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        Falha("abrir", caminho, ERROR_PATH_NOT_FOUND);
    return r;
}

}  // namespace plataforma
}  // namespace pacotim
