#include "ficheiros.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "erros.h"

namespace pacotim {

std::string Aspas(const std::string& texto) {
    return "\"" + texto + "\"";
}

namespace plataforma {
namespace {

std::string Motivo(int e) {
    switch (e) {
        case ENOENT:
            return "o ficheiro ou a pasta não existe";
        case EACCES:
        case EPERM:
            return "permissão negada";
        case ENOSPC:
            return "não há espaço livre no disco";
        case EDQUOT:
            return "a quota do disco foi excedida";
        case EISDIR:
            return "é uma pasta";
        case ENOTDIR:
            return "um componente do caminho não é uma pasta";
        case EROFS:
            return "o sistema de ficheiros só permite leitura";
        case ENAMETOOLONG:
            return "o nome é demasiado longo";
        case EIO:
            return "erro de entrada/saída do dispositivo";
        case EMFILE:
        case ENFILE:
            return "há demasiados ficheiros abertos";
        case EFBIG:
            return "o ficheiro é demasiado grande";
        case ELOOP:
            return "há demasiadas ligações simbólicas no caminho";
        default:
            return std::strerror(e);
    }
}

[[noreturn]] void Falha(const std::string& accao, const std::string& caminho, int e) {
    throw ErroFicheiro(caminho,
                       "Não foi possível " + accao + " " + Aspas(caminho) + ": " + Motivo(e));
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

FicheiroLeitura::FicheiroLeitura(const std::string& caminho) : caminho_(caminho) {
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

// Read once before main, while there is one thread: umask(0) would
// otherwise briefly change the mode of files other threads create.
const mode_t kMascara = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}();

mode_t Umask() {
    return kMascara;
}

// A fresh hidden name in the destination's folder.
std::string NomeTemporario(const std::string& destino) {
    thread_local std::mt19937_64 gerador{std::random_device{}()};
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string nome = PastaDe(destino) + "/.pacotim-";
    for (int i = 0; i < 10; ++i) nome += kLetras[gerador() % (sizeof kLetras - 1)];
    return nome;
}

bool semNome = true;

#ifdef O_TMPFILE
// Whether an unnamed file can be given a name through /proc.
bool ProcDisponivel() {
    static const bool ha = ::access("/proc/self/fd", X_OK) == 0;
    return ha;
}
#endif

}  // namespace

void UsaFicheirosSemNome(bool usar) {
    semNome = usar;
}

EscritaAtomica::EscritaAtomica(std::string destino, Sincronia sincronia)
    : destino_(std::move(destino)), sincronia_(sincronia) {
    if (destino_.empty() || destino_.back() == '/') Falha("escrever", destino_, EISDIR);

#ifdef O_TMPFILE
    // An unnamed file in the destination's folder: nothing is left behind if
    // the process stops before Conclui.
    if (semNome && ProcDisponivel()) {
        fd_ = ::open(PastaDe(destino_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            Falha("escrever", destino_, errno);
    }
#endif
    if (fd_ < 0) {
        std::string modelo = PastaDe(destino_) + "/.pacotim-XXXXXX";
        std::vector<char> nome(modelo.begin(), modelo.end());
        nome.push_back('\0');
        fd_ = ::mkostemp(nome.data(), O_CLOEXEC);
        if (fd_ < 0) Falha("escrever", destino_, errno);
        temporario_ = nome.data();
        TomaModoDoDestino();
    }
}

// A replaced regular file keeps its permission bits; anything else gets
// those of a new file.
void EscritaAtomica::TomaModoDoDestino() {
    mode_t modo = static_cast<mode_t>(0666 & ~Umask());
    struct stat st {};
    if (::lstat(destino_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) modo = st.st_mode & 07777;
    if (::fchmod(fd_, modo) != 0) {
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
        ::unlink(temporario_.c_str());
        temporario_.clear();
    }
}

void EscritaAtomica::Escreve(const void* dados, std::size_t n) {
    const auto* p = static_cast<const char*>(dados);
    while (n > 0) {
        ssize_t r = ::write(fd_, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            Abandona();
            Falha("escrever", destino_, e);
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

void EscritaAtomica::Conclui() {
    if (fd_ < 0) Falha("escrever", destino_, EBADF);
    if (sincronia_ == Sincronia::Sim && ::fsync(fd_) != 0) {
        int e = errno;
        Abandona();
        Falha("escrever", destino_, e);
    }
    if (temporario_.empty()) {
        // Unnamed: link it in under the destination's name when that is
        // free, otherwise under a temporary name to rename over it.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, destino_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) {
                int e = errno;
                Abandona();
                Falha("escrever", destino_, e);
            }
            TomaModoDoDestino();
            for (int tentativa = 0;; ++tentativa) {
                std::string nome = NomeTemporario(destino_);
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, nome.c_str(), AT_SYMLINK_FOLLOW) ==
                    0) {
                    temporario_ = std::move(nome);
                    break;
                }
                if (errno != EEXIST || tentativa == 100) {
                    int e = errno;
                    Abandona();
                    Falha("escrever", destino_, e);
                }
            }
        }
    }
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
        int e = errno;
        Abandona();
        Falha("escrever", destino_, e);
    }
    if (!temporario_.empty()) {
        if (::rename(temporario_.c_str(), destino_.c_str()) != 0) {
            int e = errno;
            Abandona();
            Falha("substituir", destino_, e);
        }
        temporario_.clear();
    }
    if (sincronia_ == Sincronia::Sim) {
        // The new name is durable only once the folder is synced; a folder
        // that cannot be synced still holds the new file.
        int d = ::open(PastaDe(destino_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            (void)::fsync(d);
            ::close(d);
        }
    }
}

void EscreveFicheiro(const std::string& destino, const void* dados, std::size_t n,
                     Sincronia sincronia) {
    EscritaAtomica escrita(destino, sincronia);
    escrita.Escreve(dados, n);
    escrita.Conclui();
}

}  // namespace plataforma
}  // namespace pacotim
