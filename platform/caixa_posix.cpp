// Whether a folder ignores letter case, on POSIX: by reading only.
#include "caixa.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace pacotim::plataforma {
namespace {

// Entries looked up before giving up on the folder's own names.
constexpr int kTentativas = 8;

class Descritor {
  public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool Utf8Valido(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b < 0xE0) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            extra = 3;
            c = b & 0x07;
        } else {
            return false;
        }
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
            (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool LetraAscii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name with every ASCII letter in the other case; nullopt when it has
// none, or is not UTF-8 (a folder that folds case compares such a name
// byte for byte).
std::optional<std::string> NoutraCaixa(const char* nome) {
    std::string s(nome);
    if (!Utf8Valido(s)) return std::nullopt;
    bool trocou = false;
    for (char& c : s) {
        if (!LetraAscii(c)) continue;
        c = static_cast<char>(c ^ 0x20);
        trocou = true;
    }
    if (!trocou) return std::nullopt;
    return s;
}

bool MesmaEntrada(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the entry nome of the folder tells, if anything.
std::optional<Caixa> PelaEntrada(int pasta, const char* nome) {
    const std::optional<std::string> outro = NoutraCaixa(nome);
    if (!outro) return std::nullopt;
    struct stat a {};
    struct stat b {};
    if (::fstatat(pasta, nome, &a, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (::fstatat(pasta, outro->c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::nullopt;
        // Only if the entry did not go meanwhile.
        struct stat c {};
        if (::fstatat(pasta, nome, &c, AT_SYMLINK_NOFOLLOW) != 0 || !MesmaEntrada(a, c))
            return std::nullopt;
        return Caixa::Distinta;
    }
    if (!MesmaEntrada(a, b)) return std::nullopt;
    // Two hard links may differ in case alone in a folder that keeps it.
    if (!S_ISDIR(a.st_mode) && a.st_nlink != 1) return std::nullopt;
    return Caixa::Ignorada;
}

std::optional<Caixa> PelasEntradas(int pasta) {
    // The listing takes a copy of the descriptor (closedir closes it); the
    // folder's own stays for the lookups.
    const int copia = ::fcntl(pasta, F_DUPFD_CLOEXEC, 0);
    if (copia < 0) return std::nullopt;
    DIR* d = ::fdopendir(copia);
    if (!d) {
        ::close(copia);
        return std::nullopt;
    }
    std::optional<Caixa> r;
    int tentadas = 0;
    while (const dirent* e = ::readdir(d)) {
        if (!NoutraCaixa(e->d_name)) continue;
        r = PelaEntrada(pasta, e->d_name);
        if (r || ++tentadas == kTentativas) break;
    }
    ::closedir(d);
    return r;
}

#ifdef __linux__
#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

Caixa PeloSistemaDeFicheiros(int pasta) {
    int atributos = 0;
    const bool comAtributos = ::ioctl(pasta, FS_IOC_GETFLAGS, &atributos) == 0;
    if (comAtributos && (atributos & FS_CASEFOLD_FL)) return Caixa::Ignorada;
    struct statfs s {};
    if (::fstatfs(pasta, &s) != 0) return Caixa::Desconhecida;
    switch (static_cast<std::uint32_t>(s.f_type)) {
        case 0x4d44:      // FAT (msdos, vfat)
        case 0x2011BAB0:  // exFAT
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x482b:      // HFS+
        case 0x4244:      // HFS
            return Caixa::Ignorada;
        case 0xEF53:      // ext2, ext3, ext4
        case 0xF2F52010:  // F2FS
        case 0x01021994:  // tmpfs
        case 0xca451a4e:  // bcachefs
            return comAtributos ? Caixa::Distinta : Caixa::Desconhecida;
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x794c7630:  // overlayfs
        case 0x858458f6:  // ramfs
        case 0x52654973:  // ReiserFS
            return Caixa::Distinta;
        default:
            return Caixa::Desconhecida;
    }
}
#else
Caixa PeloSistemaDeFicheiros(int pasta) {
#ifdef _PC_CASE_SENSITIVE
    const long r = ::fpathconf(pasta, _PC_CASE_SENSITIVE);
    if (r == 1) return Caixa::Distinta;
    if (r == 0) return Caixa::Ignorada;
#else
    (void)pasta;
#endif
    return Caixa::Desconhecida;
}
#endif

}  // namespace

Caixa CaixaDaPasta(const std::string& pasta) {
    int aberta = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A folder that may be written but not listed still has a file system type.
    if (aberta < 0 && errno == EACCES)
        aberta = ::open(pasta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    const Descritor fd(aberta);
    if (fd.fd() < 0) return Caixa::Desconhecida;
    if (const std::optional<Caixa> r = PelasEntradas(fd.fd())) return *r;
    return PeloSistemaDeFicheiros(fd.fd());
}

}  // namespace pacotim::plataforma
