#include "ficheiros.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <vector>

#include "caminhos.h"
#include "erros.h"
#include "ficheiros_comum.h"

namespace pacotim::plataforma {
namespace {

[[noreturn]] void Falha(const std::string& accao, const std::string& caminho, int e) {
    throw ErroFicheiro(
        caminho, "Não foi possível " + accao + " " + Aspas(caminho) + ": " + MotivoDoSistema(e));
}

// A name that was only to be created is taken.
[[noreturn]] void FalhaJaExiste(const std::string& caminho) {
    throw ErroJaExiste(caminho,
                       "Não foi possível criar " + Aspas(caminho) + ": " + MotivoDoSistema(EEXIST));
}

// The rename or link that was to give a temporary file its name failed.
[[noreturn]] void FalhaAoPublicar(bool apenasCria, const std::string& destino, int e) {
    if (apenasCria && e == EEXIST) FalhaJaExiste(destino);
    // A folder that appeared since the last check.
    if (e == EISDIR) Falha("escrever", destino, e);
    Falha(apenasCria ? "criar" : "substituir", destino, e);
}

std::string PastaDe(const std::string& caminho) {
    auto pos = caminho.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return caminho.substr(0, pos);
}

}  // namespace

bool ExisteFicheiro(const std::string& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto pos = caminho.find_last_of('/');
    std::string base = pos == std::string::npos ? caminho : caminho.substr(pos + 1);
    return !base.empty() && base[0] != '.';
}

namespace {
Identidade DoEstado(const struct stat& st) {
    Identidade r;
    r.existe = true;
    r.volume = static_cast<std::uint64_t>(st.st_dev);
    r.indice = static_cast<std::uint64_t>(st.st_ino);
    r.tamanho = static_cast<std::int64_t>(st.st_size);
    r.modificacao = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    r.mudanca = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return r;
}
}  // namespace

Identidade IdentidadeDe(const std::string& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        Falha("examinar", caminho, errno);
    }
    return DoEstado(st);
}

Identidade FicheiroLeitura::IdentidadeAberta() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Falha("examinar", caminho_, errno);
    return DoEstado(st);
}

FicheiroLeitura::FicheiroLeitura(const std::string& caminho, Partilha) : caminho_(caminho) {
    do {
        fd_ = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Falha("abrir", caminho, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int e = errno;
        Fecha();
        Falha("abrir", caminho, e);
    }
    if (!S_ISREG(st.st_mode)) {
        Fecha();
        if (S_ISDIR(st.st_mode)) Falha("abrir", caminho, EISDIR);
        throw ErroFicheiro(
            caminho, "Não foi possível abrir " + Aspas(caminho) + ": não é um ficheiro normal");
    }
}

FicheiroLeitura::~FicheiroLeitura() {
    Fecha();
}

void FicheiroLeitura::Fecha() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int64_t FicheiroLeitura::Tamanho() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Falha("ler", caminho_, errno);
    return static_cast<std::int64_t>(st.st_size);
}

void FicheiroLeitura::LeEm(std::int64_t offset, void* destino, std::size_t n) {
    auto* p = static_cast<char*>(destino);
    while (n > 0) {
        ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            Falha("ler", caminho_, errno);
        }
        if (r == 0) {
            throw ErroFicheiro(caminho_, "Não foi possível ler " + Aspas(caminho_) +
                                             ": o ficheiro é mais curto do que o esperado");
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += r;
    }
}

namespace {

std::string PrefixoTemporario(const std::string& alvo) {
    return JuntaCaminho(PastaDe(alvo),
                        comum::kPrefixoTemporario + std::to_string(::getpid()) + "-");
}

// A fresh temporary name in the destination's folder.
std::string NomeTemporario(const std::string& alvo) {
    return PrefixoTemporario(alvo) + comum::Ficha();
}

// The extended attribute that marks a temporary file as this program's,
// and its value for the file named base: this host's name and the name.
constexpr const char* kAtributoMarca = "user.pacotim.temporario";

std::string ValorDaMarca(std::string_view base) {
    static const std::string maquina = [] {
        char nome[256] = {};
        return ::gethostname(nome, sizeof nome - 1) == 0 ? std::string(nome) : std::string();
    }();
    if (maquina.empty()) return {};
    return maquina + "/" + std::string(base);
}

std::string_view Base(std::string_view caminho) {
    const auto barra = caminho.find_last_of('/');
    return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

// Removes the entry nome of the open folder d if it is a leftover that may
// go: a regular file of this user, older than an hour, with the mark of this
// host for this name, that no writer holds. An empty one with no mark on a
// file system that takes marks goes too when no process has the pid in its
// name: a writer marks its file just after making it, before any byte, so
// that is one killed in between. The file is checked through a descriptor
// and removed only while the name still leads to it.
void RemoveEsperaSeMorta(int d, const char* nome);

// Whether no process of this PID namespace has the pid of the temporary name
// nome (of the form FormaDeTemporario checks).
bool PidAcabado(std::string_view nome) {
    nome.remove_prefix(comum::kPrefixoTemporario.size());
    long long pid = 0;
    const auto r = std::from_chars(nome.data(), nome.data() + nome.size(), pid);
    return r.ec == std::errc() && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveSeForResto(int d, const char* nome) {
    if (comum::FormaDeTemporario(nome, comum::kSufixoEspera)) return RemoveEsperaSeMorta(d, nome);
    if (!comum::FormaDeTemporario(nome)) return;
    struct stat st {};
    if (::fstatat(d, nome, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() ||
        static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime) <
            comum::kIdadeDosRestos)
        return;
    const int f = ::openat(d, nome, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) return;
    struct stat aberto {};
    const std::string esperado = ValorDaMarca(nome);
    std::string valor(esperado.size() + 1, '\0');
    const auto marcado = [&] {
        const ssize_t n = ::fgetxattr(f, kAtributoMarca, valor.data(), valor.size());
        if (n < 0) return errno == ENODATA && aberto.st_size == 0 && PidAcabado(nome);
        return n == static_cast<ssize_t>(esperado.size()) &&
               valor.compare(0, esperado.size(), esperado) == 0;
    };
    // A shared lock is refused while the writer holds its exclusive one (on
    // NFS too, where flock becomes a byte-range lock that needs read access).
    if (::fstat(f, &aberto) == 0 && aberto.st_dev == st.st_dev && aberto.st_ino == st.st_ino &&
        !esperado.empty() && marcado() && ::flock(f, LOCK_SH | LOCK_NB) == 0) {
        struct stat agora {};
        if (::fstatat(d, nome, &agora, AT_SYMLINK_NOFOLLOW) == 0 && agora.st_dev == st.st_dev &&
            agora.st_ino == st.st_ino)
            (void)::unlinkat(d, nome, 0);
    }
    ::close(f);
}

// Removes every entry of the open folder f but its subfolders; whether it
// found none left.
bool EsvaziaPasta(int f) noexcept {
    const int copia = ::dup(f);
    if (copia < 0) return false;
    DIR* d = ::fdopendir(copia);
    if (!d) {
        ::close(copia);
        return false;
    }
    ::rewinddir(d);
    bool vazia = true;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' &&
            (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        if (::unlinkat(f, e->d_name, 0) != 0) vazia = false;
    }
    ::closedir(d);
    return vazia;
}

// The hidden folder of a run that is gone: a folder of this user that no
// writer holds locked. With this host's mark it goes whole; without one (the
// run stopped before marking it, or the file system takes no mark) only if
// empty. The name must still lead to the folder checked.
void RemoveEsperaSeMorta(int d, const char* nome) {
    struct stat st {};
    if (::fstatat(d, nome, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return;
    const int f = ::openat(d, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return;
    struct stat aberto {};
    if (::fstat(f, &aberto) == 0 && aberto.st_dev == st.st_dev && aberto.st_ino == st.st_ino &&
        ::flock(f, LOCK_SH | LOCK_NB) == 0) {
        const std::string esperado = ValorDaMarca(nome);
        std::string valor(esperado.size() + 1, '\0');
        const bool marcada = !esperado.empty() &&
                             ::fgetxattr(f, kAtributoMarca, valor.data(), valor.size()) ==
                                 static_cast<ssize_t>(esperado.size()) &&
                             valor.compare(0, esperado.size(), esperado) == 0;
        struct stat agora {};
        if (::fstatat(d, nome, &agora, AT_SYMLINK_NOFOLLOW) == 0 && agora.st_dev == st.st_dev &&
            agora.st_ino == st.st_ino) {
            if (marcada) (void)EsvaziaPasta(f);
            (void)::unlinkat(d, nome, AT_REMOVEDIR);
        }
    }
    ::close(f);
}

// Removes, once per folder and process, the temporary files left by writers
// that are gone (killed before they could clean up).
void LimpaRestos(const std::string& pasta) {
    if (!comum::PrimeiraVezNaPasta(pasta)) return;
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) RemoveSeForResto(::dirfd(d), e->d_name);
    ::closedir(d);
}

// The file a chain of symbolic links ends at (which may not exist yet).
std::string SegueLigacoes(const std::string& caminho) {
    std::string p = caminho;
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(PATH_MAX);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) Falha("escrever", caminho, errno);
        if (static_cast<std::size_t>(n) == buf.size()) Falha("escrever", caminho, ENAMETOOLONG);
        std::string alvo(buf.data(), static_cast<std::size_t>(n));
        p = alvo.starts_with('/') ? alvo : JuntaCaminho(PastaDe(p), alvo);
    }
    Falha("escrever", caminho, ELOOP);
}

bool semNome = true;

// A descriptor closed when it goes.
struct Descritor {
    int fd;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

#ifdef O_TMPFILE
// Whether an unnamed file can be given a name through /proc.
bool ProcDisponivel() {
    static const bool ha = ::access("/proc/self/fd", X_OK) == 0;
    return ha;
}
#endif

// Gives the temporary file the destination's name, failing when that name
// exists: one call where the file system has it, a link otherwise. Where it
// has neither (exFAT, FAT through FUSE), the name is looked at just before a
// plain rename: only a file made in that instant can still be replaced.
int PublicaSemSubstituir(int origem, const std::string& temporario, int pasta,
                         const std::string& alvo) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(origem, temporario.c_str(), pasta, alvo.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::linkat(origem, temporario.c_str(), pasta, alvo.c_str(), 0) == 0) {
        (void)::unlinkat(origem, temporario.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st {};
    if (::fstatat(pasta, alvo.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(origem, temporario.c_str(), pasta, alvo.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void UsaFicheirosSemNome(bool usar) {
    semNome = usar;
}

EscritaAtomica::EscritaAtomica(std::string destino, Sincronia sincronia, Ligacao ligacao,
                               Publicacao publicacao)
    : destino_(std::move(destino)),
      sincronia_(sincronia),
      apenasCria_(publicacao == Publicacao::SoCria || ApenasCria::Marcado(destino_)),
      pasta_(AT_FDCWD),
      pastaTemporario_(AT_FDCWD) {
    if (destino_.empty() || destino_.back() == '/') Falha("escrever", destino_, EISDIR);
    alvo_ = ligacao == Ligacao::Segue && !apenasCria_ ? SegueLigacoes(destino_) : destino_;
    struct stat st {};
    // Only a friendlier early error: publishing is what never replaces.
    if (apenasCria_ && ::lstat(alvo_.c_str(), &st) == 0) FalhaJaExiste(destino_);
    VerificaSubstituivel();
    LimpaRestos(PastaDe(alvo_));
    Abre();
}

EscritaAtomica::EscritaAtomica(const PastaDeEscrita& pasta, const std::string& nome,
                               Publicacao publicacao)
    : destino_(JuntaCaminho(pasta.caminho(), nome)),
      alvo_(nome),
      sincronia_(Sincronia::Nao),
      apenasCria_(publicacao == Publicacao::SoCria || ApenasCria::Marcado(destino_)),
      pasta_(pasta.fd_),
      pastaTemporario_(pasta.fd_) {
    if (nome.empty() || nome.find('/') != std::string::npos) Falha("escrever", destino_, EINVAL);
    struct stat st {};
    if (apenasCria_ && ::fstatat(pasta_, alvo_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        FalhaJaExiste(destino_);
    Abre();
}

// Opens the new file: unnamed where the system can, otherwise under a
// temporary name beside the destination. Paths are relative to pasta_.
void EscritaAtomica::Abre() {
#ifdef O_TMPFILE
    // An unnamed file in the destination's folder: nothing is left behind if
    // the process stops before Conclui.
    if (semNome && ProcDisponivel()) {
        fd_ = ::openat(pasta_, PastaDe(alvo_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            Falha("escrever", destino_, errno);
    }
#endif
    if (fd_ < 0) {
        // Created by the kernel with a new file's rights (0666 less the
        // umask, or the folder's default ACL).
        for (int tentativa = 0; fd_ < 0; ++tentativa) {
            std::string nome = NomeTemporario(alvo_);
            fd_ = ::openat(pasta_, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                temporario_ = std::move(nome);
            else if (errno != EEXIST || tentativa == 100)
                Falha("escrever", destino_, errno);
        }
        comum::PassoDoTemporario(temporario_);
        Marca();
        TomaModoDoDestino();
    }
}

// Refuses to replace a folder, and what this user could not open for
// writing; root may write anything, so there a file with no write bit is
// refused. A link that is itself replaced, and a name that is free, pass.
void EscritaAtomica::VerificaSubstituivel() {
    struct stat st {};
    if (apenasCria_ || ::fstatat(pasta_, alvo_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        Abandona();
        Falha("escrever", destino_, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) return;
    int e = 0;
    if (::faccessat(pasta_, alvo_.c_str(), W_OK, AT_EACCESS) != 0)
        e = errno;
    else if (::geteuid() == 0 && (st.st_mode & 0222) == 0)
        e = EACCES;
    if (e != 0 && e != ENOENT) {
        Abandona();
        Falha("substituir", destino_, e);
    }
}

// Holds the named temporary file locked for its whole life, then marks it
// as this program's; without the lock it is left unmarked, so that nothing
// removes it once it holds a byte.
void EscritaAtomica::Marca() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return;
    const std::string valor = ValorDaMarca(Base(temporario_));
    marcado_ =
        !valor.empty() && ::fsetxattr(fd_, kAtributoMarca, valor.data(), valor.size(), 0) == 0;
}

// The published file does not carry the mark.
void EscritaAtomica::Desmarca() noexcept {
    if (marcado_) (void)::fremovexattr(fd_, kAtributoMarca);
    marcado_ = false;
}

// A replaced regular file keeps its permission bits; otherwise the new file
// keeps the rights it was created with.
void EscritaAtomica::TomaModoDoDestino() {
    struct stat st {};
    if (::fstatat(pasta_, alvo_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    if ((fd_ >= 0 ? ::fchmod(fd_, st.st_mode & 0777)
                  : ::fchmodat(pastaTemporario_, temporario_.c_str(), st.st_mode & 0777, 0)) != 0) {
        int e = errno;
        Abandona();
        Falha("escrever", destino_, e);
    }
}

EscritaAtomica::~EscritaAtomica() {
    Abandona();
}

void EscritaAtomica::Abandona() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporario_.empty()) {
        ::unlinkat(pastaTemporario_, temporario_.c_str(), 0);
        temporario_.clear();
        Largado();
    }
}

// A file that waited in the hidden folder has left it.
void EscritaAtomica::Largado() noexcept {
    if (espera_) espera_->LargaEspera();
    espera_ = nullptr;
}

void EscritaAtomica::Escreve(const void* dados, std::size_t n) {
    if (fd_ < 0 && espera_ && !temporario_.empty()) {
        // More bytes after those that wait.
        fd_ = ::openat(pastaTemporario_, temporario_.c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            const int e = errno;
            Abandona();
            Falha("escrever", destino_, e);
        }
    }
    const auto* p = static_cast<const char*>(dados);
    const std::size_t permitido = comum::PermitidoEscrever(escritos_, n);
    for (std::size_t falta = permitido; falta > 0;) {
        ssize_t r = ::write(fd_, p, falta);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            Abandona();
            Falha("escrever", destino_, e);
        }
        p += r;
        falta -= static_cast<std::size_t>(r);
        escritos_ += r;
    }
    if (permitido < n) {
        Abandona();
        Falha("escrever", destino_, ENOSPC);
    }
}

void EscritaAtomica::Conclui(const std::function<void()>& verifica) {
    if (espera_ && !temporario_.empty()) {
        if (fd_ >= 0) {
            const int r = ::close(fd_);
            fd_ = -1;
            if (r != 0 && errno != EINTR) {
                const int e = errno;
                Abandona();
                Falha("escrever", destino_, e);
            }
        }
        return PublicaDaEspera(verifica);
    }
    if (fd_ < 0) Falha("escrever", destino_, EBADF);
    if (sincronia_ == Sincronia::Sim && ::fsync(fd_) != 0) {
        int e = errno;
        Abandona();
        Falha("escrever", destino_, e);
    }
    Verifica(verifica);
    // Set when the unnamed file went straight in under the destination's
    // name, which must then go again if closing reports a failure.
    bool noDestino = false;
    if (!temporario_.empty()) {
        VerificaSubstituivel();
    } else {
        // Unnamed: link it in under the destination's name when that is
        // free (nothing is replaced, so nothing to check), otherwise under a
        // temporary name to rename over it.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, proc.c_str(), pasta_, alvo_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            noDestino = true;
        } else {
            // Taken: go on as for a replacement, unless nothing may be
            // replaced.
            int e = errno;
            if (e != EEXIST) {
                Abandona();
                Falha("escrever", destino_, e);
            }
            if (apenasCria_) {
                Abandona();
                FalhaJaExiste(destino_);
            }
            VerificaSubstituivel();
            TomaModoDoDestino();
            for (int tentativa = 0;; ++tentativa) {
                // Named only until the rename below, locked and marked
                // before it has the name, so that a kill leaves a leftover
                // that goes.
                temporario_ = NomeTemporario(alvo_);
                Marca();
                if (::linkat(AT_FDCWD, proc.c_str(), pasta_, temporario_.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    break;
                e = errno;
                temporario_.clear();
                if (e != EEXIST || tentativa == 100) {
                    Abandona();
                    Falha("escrever", destino_, e);
                }
            }
        }
    }
    // The lock and the mark stay until the file has its name: a copy of the
    // descriptor holds the lock past the close, whose report is needed.
    const Descritor trinco{marcado_ ? ::dup(fd_) : -1};
    if (trinco.fd < 0) Desmarca();
    struct stat proprio {};
    if (noDestino) (void)::fstat(fd_, &proprio);
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
        int e = errno;
        // Nothing may stay at the destination when a failure is reported;
        // remove the name only while it is still this file.
        struct stat agora {};
        if (noDestino && ::fstatat(pasta_, alvo_.c_str(), &agora, AT_SYMLINK_NOFOLLOW) == 0 &&
            agora.st_dev == proprio.st_dev && agora.st_ino == proprio.st_ino)
            (void)::unlinkat(pasta_, alvo_.c_str(), 0);
        Abandona();
        Falha("escrever", destino_, e);
    }
    if (!temporario_.empty()) {
        comum::PassoDoTemporario(temporario_);
        const int e =
            apenasCria_
                ? PublicaSemSubstituir(pastaTemporario_, temporario_, pasta_, alvo_)
                : (::renameat(pastaTemporario_, temporario_.c_str(), pasta_, alvo_.c_str()) == 0
                       ? 0
                       : errno);
        if (e != 0) {
            Abandona();
            FalhaAoPublicar(apenasCria_, destino_, e);
        }
        temporario_.clear();
    }
    if (trinco.fd >= 0) {
        (void)::fremovexattr(trinco.fd, kAtributoMarca);
        marcado_ = false;
    }
    if (sincronia_ == Sincronia::Sim) {
        // The new name is durable only once the folder is synced; a folder
        // that cannot be synced still holds the new file.
        int d = ::openat(pasta_, PastaDe(alvo_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            (void)::fsync(d);
            ::close(d);
        }
    }
}

// The hidden folder of a PastaDeEscrita's waiting files, made when the
// first one needs it and removed when its last one leaves.
struct PastaDeEscrita::Espera {
    std::mutex m;
    int fd = -1;          // the folder, open and locked; -1 while there is none
    std::string nome;     // its name in the folder
    std::size_t dentro = 0;  // files in it
    std::atomic<bool> abandonada{false};
    std::atomic<std::uint64_t> seguinte{0};  // the next file's name
    long semNome = 0;  // how many files of the process may wait unnamed
};

namespace {

// Makes and locks the hidden folder in the open folder pasta; its fd, with
// its name in nome. The lock is taken before anything is in it and before
// its mark, and the name is checked to lead to the folder locked: a run that
// cleans up leftovers may take an unlocked one in that instant, and then
// another is made.
int CriaPastaDeEspera(int pasta, const std::string& caminho, std::string& nome) {
    for (int tentativa = 0;; ++tentativa) {
        std::string n = comum::kPrefixoTemporario + std::to_string(::getpid()) + "-" +
                        comum::Ficha() + comum::kSufixoEspera;
        if (::mkdirat(pasta, n.c_str(), 0700) != 0) {
            const int e = errno;
            if (e == EEXIST && tentativa < 100) continue;
            Falha("escrever", JuntaCaminho(caminho, n), e);
        }
        const int f = ::openat(pasta, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f < 0) {
            if (tentativa < 100) continue;
            Falha("escrever", JuntaCaminho(caminho, n), errno);
        }
        const bool trancada = ::flock(f, LOCK_EX | LOCK_NB) == 0;
        if (!trancada && errno == EWOULDBLOCK && tentativa < 100) {
            ::close(f);
            continue;
        }
        struct stat aberta {}, agora {};
        if (::fstat(f, &aberta) != 0 || ::fstatat(pasta, n.c_str(), &agora, AT_SYMLINK_NOFOLLOW) != 0 ||
            aberta.st_dev != agora.st_dev || aberta.st_ino != agora.st_ino) {
            ::close(f);
            if (tentativa < 100) continue;
            Falha("escrever", JuntaCaminho(caminho, n), ENOENT);
        }
        // Without the lock it stays unmarked, so that only an empty one is
        // ever taken for a leftover.
        if (trancada) {
            const std::string valor = ValorDaMarca(n);
            if (!valor.empty())
                (void)::fsetxattr(f, kAtributoMarca, valor.data(), valor.size(), 0);
        }
        nome = std::move(n);
        return f;
    }
}

// Removes the hidden folder nome of pasta, open as f, with what is left in
// it. A file made in it meanwhile keeps the folder: it is tried again for a
// while, until whoever makes them has stopped.
void RemovePastaDeEspera(int pasta, const std::string& nome, int f) noexcept {
    for (int tentativa = 0; tentativa < 400; ++tentativa) {
        (void)EsvaziaPasta(f);
        if (::unlinkat(pasta, nome.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::atomic<long> descritoresSemNome{0};

// How many files may wait unnamed at once, each holding a descriptor: what
// the process may open, less a reserve for everything else.
long LimiteSemNome() {
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0L;
    return static_cast<long>(r.rlim_cur) - 256;
}

bool TomaDescritor(long limite) {
    if (descritoresSemNome.fetch_add(1) < limite) return true;
    descritoresSemNome.fetch_sub(1);
    return false;
}
void LargaDescritor() {
    descritoresSemNome.fetch_sub(1);
}

// A file up to this size may wait unnamed; a larger one costs mostly its
// bytes, and waits in the hidden folder.
constexpr std::int64_t kSemNomeAte = 1024 * 1024;

}  // namespace

PastaDeEscrita::PastaDeEscrita(std::string caminho)
    : caminho_(std::move(caminho)), espera_(std::make_unique<Espera>()) {
    do {
        fd_ = ::open(caminho_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Falha("abrir", caminho_, errno);
    espera_->semNome = LimiteSemNome();
    LimpaRestos(caminho_);
}

PastaDeEscrita::~PastaDeEscrita() {
    if (espera_->fd >= 0) {
        if (!espera_->nome.empty()) RemovePastaDeEspera(fd_, espera_->nome, espera_->fd);
        ::close(espera_->fd);
    }
    ::close(fd_);
}

void PastaDeEscrita::AbandonaEsperas() const noexcept {
    Espera& e = *espera_;
    e.abandonada.store(true);
    std::lock_guard l(e.m);
    if (e.fd >= 0 && !e.nome.empty()) {
        RemovePastaDeEspera(fd_, e.nome, e.fd);
        // The descriptor stays open, as other threads may still use it;
        // nothing can be made in a removed folder.
        e.nome.clear();
    }
}

void PastaDeEscrita::LargaEspera() const noexcept {
    Espera& e = *espera_;
    std::lock_guard l(e.m);
    if (e.dentro > 0 && --e.dentro == 0 && e.fd >= 0 && !e.nome.empty()) {
        (void)::unlinkat(fd_, e.nome.c_str(), AT_REMOVEDIR);
        ::close(e.fd);
        e.fd = -1;
        e.nome.clear();
    }
}

std::unique_ptr<EscritaAtomica> PastaDeEscrita::Abre(const std::string& nome,
                                                     Publicacao publicacao) const {
    return std::unique_ptr<EscritaAtomica>(new EscritaAtomica(*this, nome, publicacao));
}

void PastaDeEscrita::EscreveFicheiro(const std::string& nome, const void* dados, std::size_t n,
                                     Publicacao publicacao) const {
    EscritaAtomica escrita(*this, nome, publicacao);
    escrita.Escreve(dados, n);
    escrita.Conclui();
}

EscritaAtomica::EscritaAtomica(FicheiroEmEspera& espera, const std::string& nome,
                               Publicacao publicacao)
    : destino_(JuntaCaminho(espera.pasta_.caminho(), nome)),
      alvo_(nome),
      sincronia_(Sincronia::Nao),
      apenasCria_(publicacao == Publicacao::SoCria || ApenasCria::Marcado(destino_)),
      pasta_(espera.pasta_.fd_),
      pastaTemporario_(espera.pasta_.fd_) {
    // A failure before the file is taken over leaves it to espera.
    if (nome.empty() || nome.find('/') != std::string::npos) Falha("escrever", destino_, EINVAL);
    struct stat st {};
    if (apenasCria_ && ::fstatat(pasta_, alvo_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        FalhaJaExiste(destino_);
    if (espera.semNome_) {
        // Named by Conclui, as a write's own unnamed file is.
        fd_ = espera.fd_;
        espera.fd_ = -1;
        espera.semNome_ = false;
        LargaDescritor();
    } else {
        // Renamed from the hidden folder by Conclui; the descriptor of a file
        // still open goes, as its bytes are all there.
        if (espera.fd_ >= 0) {
            const int r = ::close(espera.fd_);
            espera.fd_ = -1;
            if (r != 0 && errno != EINTR) Falha("escrever", destino_, errno);
        }
        pastaTemporario_ = espera.pasta_.espera_->fd;
        temporario_ = std::move(espera.temporario_);
        espera.temporario_.clear();
        espera_ = &espera.pasta_;
    }
    escritos_ = espera.escritos_;
}

// A file that waited, closed, in the hidden folder: renamed into place at
// once when its name is free, as nothing is replaced then; otherwise
// checked as any replacement first.
void EscritaAtomica::PublicaDaEspera(const std::function<void()>& verifica) {
    Verifica(verifica);
    int e = 0;
    if (apenasCria_) {
        e = PublicaSemSubstituir(pastaTemporario_, temporario_, pasta_, alvo_);
    } else {
#ifdef RENAME_NOREPLACE
        e = ::renameat2(pastaTemporario_, temporario_.c_str(), pasta_, alvo_.c_str(),
                        RENAME_NOREPLACE) == 0
                ? 0
                : errno;
#else
        e = EINVAL;
#endif
        if (e == EEXIST || e == EINVAL || e == ENOSYS) {
            VerificaSubstituivel();
            TomaModoDoDestino();
            e = ::renameat(pastaTemporario_, temporario_.c_str(), pasta_, alvo_.c_str()) == 0
                    ? 0
                    : errno;
        }
    }
    if (e != 0) {
        Abandona();
        FalhaAoPublicar(apenasCria_, destino_, e);
    }
    temporario_.clear();
    Largado();
}

FicheiroEmEspera::FicheiroEmEspera(const PastaDeEscrita& pasta, std::int64_t tamanho)
    : pasta_(pasta) {
#ifdef O_TMPFILE
    if (semNome && tamanho >= 0 && tamanho <= kSemNomeAte && ProcDisponivel() &&
        !pasta.espera_->abandonada.load() && TomaDescritor(pasta.espera_->semNome)) {
        fd_ = ::openat(pasta.fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            semNome_ = true;
            return;
        }
        LargaDescritor();
    }
#else
    (void)tamanho;
#endif
    PastaDeEscrita::Espera& e = *pasta.espera_;
    int d;
    {
        std::lock_guard l(e.m);
        if (e.abandonada.load()) Falha("escrever", pasta.caminho(), ECANCELED);
        if (e.fd < 0) e.fd = CriaPastaDeEspera(pasta.fd_, pasta.caminho(), e.nome);
        ++e.dentro;
        d = e.fd;
    }
    std::string nome = std::to_string(e.seguinte.fetch_add(1));
    fd_ = ::openat(d, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int erro = errno;
        pasta.LargaEspera();
        Falha("escrever", JuntaCaminho(JuntaCaminho(pasta.caminho(), e.nome), nome), erro);
    }
    temporario_ = std::move(nome);
}

FicheiroEmEspera::~FicheiroEmEspera() {
    Remove();
}

std::string FicheiroEmEspera::caminho() const {
    if (temporario_.empty()) return pasta_.caminho();
    return JuntaCaminho(JuntaCaminho(pasta_.caminho(), pasta_.espera_->nome), temporario_);
}

void FicheiroEmEspera::Escreve(const void* dados, std::size_t n) {
    if (fd_ < 0) Falha("escrever", caminho(), EBADF);
    const auto* p = static_cast<const char*>(dados);
    const std::size_t permitido = comum::PermitidoEscrever(escritos_, n);
    for (std::size_t falta = permitido; falta > 0;) {
        const ssize_t r = ::write(fd_, p, falta);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            Falha("escrever", caminho(), e);
        }
        p += r;
        falta -= static_cast<std::size_t>(r);
        escritos_ += r;
    }
    if (permitido < n) Falha("escrever", caminho(), ENOSPC);
}

void FicheiroEmEspera::Fecha() {
    // An unnamed file is its descriptor.
    if (fd_ < 0 || semNome_) return;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
        const int e = errno;
        Falha("escrever", caminho(), e);
    }
}

void FicheiroEmEspera::Remove() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (semNome_) {
        semNome_ = false;
        LargaDescritor();
    }
    if (!temporario_.empty()) {
        const int d = pasta_.espera_->fd;
        if (d >= 0) (void)::unlinkat(d, temporario_.c_str(), 0);
        temporario_.clear();
        pasta_.LargaEspera();
    }
}

std::string CaminhoAbsoluto(const std::string& caminho) {
    if (caminho.empty()) Falha("abrir", caminho, ENOENT);
    const auto barra = caminho.find_last_of('/');
    std::string base = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    std::string pasta = barra == std::string::npos ? "."
                        : barra == 0               ? "/"
                                                   : caminho.substr(0, barra);
    // "." and ".." are folders themselves: resolve the whole path.
    if (base.empty() || base == "." || base == "..") {
        pasta = caminho;
        base.clear();
    }
    char* real = ::realpath(pasta.c_str(), nullptr);
    if (!real) Falha("abrir", caminho, errno);
    std::string r(real);
    std::free(real);
    return base.empty() ? r : JuntaCaminho(r, base);
}

}  // namespace pacotim::plataforma
