#include "montagens.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace pacotim::plataforma {
namespace {

// One line of mountinfo: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER-OPTIONS"; paths carry \ooo escapes for space, tab,
// newline and backslash.
struct Montagem {
    std::string raiz;  // the folder of the file system seen at the point
    std::string ponto;
    std::string tipo;
    std::string origem;
    std::string opcoes;  // the file system's own
};

std::string SemEscapes(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](std::size_t j, char maximo) {
            return s[j] >= '0' && s[j] <= maximo;
        };
        if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1, '3') && octal(i + 2, '7') &&
            octal(i + 3, '7')) {
            r += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}

// The non-empty parts of texto between separators.
std::vector<std::string_view> Partes(std::string_view texto, char separador) {
    std::vector<std::string_view> r;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t fim = std::min(texto.find(separador, i), texto.size());
        if (fim > i) r.push_back(texto.substr(i, fim - i));
        i = fim + 1;
    }
    return r;
}

bool NaLista(std::string_view lista, std::string_view nome, char separador = ' ') {
    const auto partes = Partes(lista, separador);
    return std::find(partes.begin(), partes.end(), nome) != partes.end();
}

bool LeLinha(std::string_view linha, Montagem& m) {
    const std::vector<std::string_view> campos = Partes(linha, ' ');
    // Six fixed fields, the tags, "-", then three more.
    std::size_t traco = 6;
    while (traco < campos.size() && campos[traco] != "-") ++traco;
    if (traco + 3 >= campos.size()) return false;
    m.raiz = SemEscapes(campos[3]);
    m.ponto = SemEscapes(campos[4]);
    m.tipo = std::string(campos[traco + 1]);
    m.origem = SemEscapes(campos[traco + 2]);
    m.opcoes = std::string(campos[traco + 3]);
    return !m.ponto.empty() && m.ponto.front() == '/';
}

bool Dentro(std::string_view caminho, std::string_view pasta) {
    return caminho.size() > pasta.size() && caminho.starts_with(pasta) &&
           caminho[pasta.size()] == '/';
}

bool Em(std::string_view caminho, std::string_view pasta) {
    return caminho == pasta || Dentro(caminho, pasta);
}

// File systems that hold no user's files: the kernel's views; memory,
// layers, packed images and an encrypted view of a folder; the desktop's and
// the containers' FUSE services.
bool TipoDeSistema(std::string_view tipo) {
    return NaLista(
        "autofs binfmt_misc bpf cgroup cgroup2 configfs debugfs devpts devtmpfs efivarfs fusectl "
        "hugetlbfs mqueue nfsd nsfs proc pstore rpc_pipefs securityfs selinuxfs sysfs tracefs "
        "tmpfs ramfs rootfs overlay aufs squashfs ecryptfs "
        "fuse.gvfsd-fuse fuse.portal fuse.xdg-document-portal fuse.lxcfs fuse.snapfuse "
        "fuse.squashfuse",
        tipo);
}

// The system's folders: these points and, for the trees, everything below
// them (/run/media excepted).
bool PontoDeSistema(std::string_view ponto) {
    static constexpr std::string_view kArvores[] = {
        "/bin",  "/boot", "/dev",  "/etc",  "/lib", "/lib32", "/lib64", "/libx32",
        "/proc", "/run",  "/sbin", "/snap", "/sys", "/tmp",   "/usr",   "/var"};
    static constexpr std::string_view kPastas[] = {"/home", "/media", "/mnt",
                                                   "/opt",  "/root",  "/srv"};
    if (Dentro(ponto, "/run/media")) return false;
    for (std::string_view a : kArvores)
        if (Em(ponto, a)) return true;
    return std::find(std::begin(kPastas), std::end(kPastas), ponto) != std::end(kPastas);
}

bool Oculto(std::string_view ponto) {
    return ponto.find("/.") != std::string_view::npos;
}

// A folder of a file system mounted again elsewhere: its root is not the
// file system's, unless it is a btrfs subvolume mounted whole.
bool Ligacao(const Montagem& m) {
    if (m.raiz == "/") return false;
    return m.tipo != "btrfs" || !NaLista(m.opcoes, "subvol=" + m.raiz, ',');
}

bool Partilha(std::string_view tipo) {
    return NaLista("nfs nfs4 cifs smb3 smbfs ncpfs afs ceph 9p virtiofs davfs glusterfs", tipo);
}

// A device of its own: a disk, a partition, a volume; not a loop file (a
// package's image) nor a disk in memory.
bool Disco(std::string_view origem) {
    return origem.starts_with("/dev/") && !origem.starts_with("/dev/loop") &&
           !origem.starts_with("/dev/ram") && !origem.starts_with("/dev/zram");
}

std::string SemBarraFinal(std::string_view caminho) {
    while (caminho.size() > 1 && caminho.back() == '/') caminho.remove_suffix(1);
    return std::string(caminho);
}

}  // namespace

std::vector<std::string> UnidadesMontadas(std::string_view mountinfo, std::string_view casa) {
    const std::string pessoal = SemBarraFinal(casa);
    const bool temCasa = pessoal.size() > 1 && pessoal.front() == '/';

    // The last mount on a point is the one seen there.
    std::map<std::string, Montagem> pontos;
    std::size_t i = 0;
    while (i < mountinfo.size()) {
        const std::size_t fim = std::min(mountinfo.find('\n', i), mountinfo.size());
        Montagem m;
        if (LeLinha(mountinfo.substr(i, fim - i), m)) pontos[m.ponto] = m;
        i = fim + 1;
    }

    std::vector<std::string> r = {"/"};
    if (temCasa) r.push_back(pessoal);
    for (const auto& [ponto, m] : pontos) {
        if (ponto == "/" || (temCasa && ponto == pessoal)) continue;
        if (TipoDeSistema(m.tipo) || PontoDeSistema(ponto) || Oculto(ponto) || Ligacao(m)) continue;
        const bool doUtilizador = Dentro(ponto, "/media") || Dentro(ponto, "/run/media") ||
                                  (temCasa && Dentro(ponto, pessoal));
        const bool propria = Disco(m.origem) || Partilha(m.tipo) || m.tipo.starts_with("fuse.");
        const bool lugar = Dentro(ponto, "/mnt") || ponto.find('/', 1) == std::string::npos;
        if (doUtilizador || (propria && lugar)) r.push_back(ponto);
    }
    return r;
}

#ifndef _WIN32
std::vector<std::string> UnidadesMontadasAqui() {
    std::string texto;
    std::ifstream f("/proc/self/mountinfo");
    if (f) {
        std::ostringstream s;
        s << f.rdbuf();
        texto = s.str();
    }
    const char* casa = std::getenv("HOME");
    std::vector<std::string> r;
    for (std::string& u : UnidadesMontadas(texto, casa ? casa : "")) {
        struct stat st {};
        const bool entra = ::stat(u.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                           ::access(u.c_str(), R_OK | X_OK) == 0;
        if (u == "/" || entra) r.push_back(std::move(u));
    }
    return r;
}
#endif

}  // namespace pacotim::plataforma
