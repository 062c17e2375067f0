/*
 * Builds a 32 MiB file system image, mounts it and makes a folder on it that ignores case, by
 * running the system's own tools as child processes. The constructor does it all through Monta and
 * keeps the returned text, empty on success, as the reason for a skip. Monta records each thing to
 * undo as soon as it exists, so Desmonta, run by the destructor, can clean up after a failure at a
 * later step.
 */
#include "pasta_sem_caixa.h"

#include <fstream>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pacotim::teste {
namespace fs = std::filesystem;

const std::vector<TipoSemCaixa>& TiposSemCaixa() {
    static const std::vector<TipoSemCaixa> tipos = {
        {"Ext4Casefold", SistemaSemCaixa::Ext4Casefold, true, false},
        {"Vfat", SistemaSemCaixa::Vfat, false, false},
        {"ExfatFuse", SistemaSemCaixa::ExfatFuse, false, true},
    };
    return tipos;
}

#ifdef __linux__
namespace {

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

// Runs a command with its output in the file saida (emptied first); its
// exit status, or -1.
int Corre(const std::vector<std::string>& args, const fs::path& saida) {
    const pid_t filho = ::fork();
    if (filho < 0) return -1;
    if (filho == 0) {
        // Both output streams go to saida, where an error message can be read back; if it cannot
        // be opened, the command still runs with the inherited ones.
        const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int estado = 0;
    if (::waitpid(filho, &estado, 0) != filho) return -1;
    // A command killed by a signal gives -1 and one that could not be started gives 127, so
    // callers need only compare with 0.
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// The first line a command printed.
std::string Primeira(const fs::path& saida) {
    std::ifstream f(saida);
    std::string linha;
    // Blank lines are passed over; with no output at all the result is empty.
    while (std::getline(f, linha))
        if (!linha.empty()) break;
    return linha;
}

}  // namespace

std::string PastaSemCaixa::Monta(SistemaSemCaixa sistema, const fs::path& dentro) {
    if (::geteuid() != 0) return "montar uma imagem precisa de root";
    const fs::path imagem = dentro / "imagem";
    const fs::path saida = dentro / "comando.txt";
    montagem_ = dentro / "montagem";
    fs::create_directory(montagem_);
    { std::ofstream f(imagem, std::ios::binary); }
    fs::resize_file(imagem, 32 << 20);
    auto falhou = [&](const std::string& oque) { return oque + " falhou: " + Primeira(saida); };
    switch (sistema) {
        case SistemaSemCaixa::Ext4Casefold:
            if (Corre({"mkfs.ext4", "-q", "-O", "casefold", imagem.string()}, saida) != 0)
                return falhou("mkfs.ext4 -O casefold");
            if (Corre({"mount", "-o", "loop", imagem.string(), montagem_.string()}, saida) != 0)
                return falhou("montar o ext4 com casefold");
            break;
        case SistemaSemCaixa::Vfat:
            if (Corre({"mkfs.vfat", imagem.string()}, saida) != 0) return falhou("mkfs.vfat");
            if (Corre({"mount", "-t", "vfat", "-o", "loop", imagem.string(), montagem_.string()},
                      saida) != 0)
                return falhou("montar o vfat");
            break;
        case SistemaSemCaixa::ExfatFuse: {
            if (Corre({"mkfs.exfat", imagem.string()}, saida) != 0) return falhou("mkfs.exfat");
            // exfat-fuse, run by root, wants a block device.
            const fs::path dispositivo = dentro / "dispositivo.txt";
            if (Corre({"losetup", "-f", "--show", imagem.string()}, dispositivo) != 0)
                return falhou("losetup");
            // Kept before the mount is tried, so that Desmonta detaches the device even when
            // mount.exfat-fuse fails.
            loop_ = Primeira(dispositivo);
            if (Corre({"mount.exfat-fuse", loop_, montagem_.string()}, saida) != 0)
                return falhou("mount.exfat-fuse");
            break;
        }
    }
    // Set before the folder is made: a failure from here on still has to unmount.
    montado_ = true;
    pasta_ = montagem_ / "sem-caixa";
    std::error_code ec;
    if (!fs::create_directory(pasta_, ec))
        return "não se fez uma pasta no sistema montado: " + ec.message();
    if (sistema == SistemaSemCaixa::Ext4Casefold) {
        // Only an empty folder takes the attribute; what is made in it inherits it.
        const int fd = ::open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int atributos = 0;
        // The flags are read first and the new one added, so that those already set survive.
        const bool feito =
            fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &atributos) == 0 &&
            (atributos |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &atributos) == 0);
        // Closed on success and failure alike, since an open descriptor would keep the file system
        // busy at umount.
        if (fd >= 0) ::close(fd);
        if (!feito) return "o ext4 não deu o atributo casefold à pasta";
    }
    return {};
}

void PastaSemCaixa::Desmonta() {
    const fs::path saida = montagem_.parent_path() / "comando.txt";
    // A plain umount is refused while something still uses the mount; -l then takes it out of the
    // tree at once.
    if (montado_ && Corre({"umount", montagem_.string()}, saida) != 0)
        Corre({"umount", "-l", montagem_.string()}, saida);
    montado_ = false;
    // Only after the unmount, as the mounted file system holds the device. Clearing loop_ makes a
    // second call do nothing.
    if (!loop_.empty()) Corre({"losetup", "-d", loop_}, saida);
    loop_.clear();
}

#else

std::string PastaSemCaixa::Monta(SistemaSemCaixa, const fs::path&) {
    return "só no Linux";
}

void PastaSemCaixa::Desmonta() {}

#endif

// falta_ must stay the last member: Monta assigns the others while falta_ is being initialised,
// and a member declared after it would not be constructed yet.
PastaSemCaixa::PastaSemCaixa(SistemaSemCaixa sistema, const fs::path& dentro)
    : falta_(Monta(sistema, dentro)) {}

PastaSemCaixa::~PastaSemCaixa() {
    Desmonta();
}

}  // namespace pacotim::teste
