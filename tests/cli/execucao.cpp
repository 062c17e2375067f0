/*
 * Starts the program at PACOTIM_CLI as a child process, captures what it prints and returns that
 * with its exit status. CorreCli opens the descriptors, describes the child's side as spawn
 * actions, then closes its own writing ends so that LeTudo can meet the end of each stream.
 * Reading comes before waitpid, because a child blocked on a full pipe would never exit. Setup
 * failures surface as std::runtime_error.
 */
#include "execucao.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace pacotim::teste {
namespace {

void Verifica(int rc, const char* o_que) {
    if (rc != 0) throw std::runtime_error(std::string(o_que) + " falhou");
}

// Reads every fd until it ends (EOF, or EIO for a pseudo-terminal whose
// other side closed).
void LeTudo(std::vector<std::pair<int, std::string*>> fontes) {
    while (!fontes.empty()) {
        std::vector<pollfd> p;
        for (auto& [fd, _] : fontes) p.push_back({fd, POLLIN, 0});
        // The 30 seconds limit each silent wait, not the whole run: output on either stream starts
        // the count again.
        if (::poll(p.data(), p.size(), 30000) <= 0) throw std::runtime_error("poll expirou");
        // Backwards, because erasing entry i shifts only later ones, already handled, so p[i] and
        // fontes[i] keep naming the same descriptor.
        for (std::size_t i = p.size(); i-- > 0;) {
            if (p[i].revents == 0) continue;
            std::array<char, 4096> b;
            const ssize_t n = ::read(fontes[i].first, b.data(), b.size());
            if (n > 0) {
                fontes[i].second->append(b.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fontes[i].first);
                fontes.erase(fontes.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

}  // namespace

Resultado CorreCli(const std::vector<std::string>& args, const std::filesystem::path& pasta,
                   const Opcoes& opcoes) {
    int saida[2] = {-1, -1};
    int erro[2] = {-1, -1};
    Verifica(::pipe2(saida, O_CLOEXEC), "pipe");
    if (opcoes.erroNumTerminal) {
        erro[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (erro[0] < 0) throw std::runtime_error("posix_openpt falhou");
        Verifica(::grantpt(erro[0]), "grantpt");
        Verifica(::unlockpt(erro[0]), "unlockpt");
        erro[1] = ::open(::ptsname(erro[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (erro[1] < 0) throw std::runtime_error("abrir o terminal falhou");
    } else {
        Verifica(::pipe2(erro, O_CLOEXEC), "pipe");
        // With the reading end gone, a child writing to standard error meets SIGPIPE or EPIPE; the
        // -1 keeps the code below from reading or closing it.
        if (opcoes.erroFechado) {
            ::close(erro[0]);
            erro[0] = -1;
        }
    }

    posix_spawn_file_actions_t accoes;
    posix_spawn_file_actions_init(&accoes);
    posix_spawn_file_actions_addopen(&accoes, 0, "/dev/null", O_RDONLY, 0);
    // Actions run in order, so a relative saidaPara is resolved against the caller's folder,
    // before the change to pasta. Without O_CREAT the file must already exist.
    if (opcoes.saidaPara.empty())
        posix_spawn_file_actions_adddup2(&accoes, saida[1], 1);
    else
        posix_spawn_file_actions_addopen(&accoes, 1, opcoes.saidaPara.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&accoes, erro[1], 2);
    posix_spawn_file_actions_addchdir_np(&accoes, pasta.c_str());

    std::vector<std::string> todos{PACOTIM_CLI};
    todos.insert(todos.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : todos) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, PACOTIM_CLI, &accoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&accoes);
    ::close(saida[1]);
    ::close(erro[1]);
    if (rc != 0) {
        ::close(saida[0]);
        if (erro[0] >= 0) ::close(erro[0]);
        throw std::runtime_error("não foi possível correr " PACOTIM_CLI);
    }

    Resultado r;
    if (erro[0] >= 0)
        LeTudo({{saida[0], &r.saida}, {erro[0], &r.erro}});
    else
        LeTudo({{saida[0], &r.saida}});
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137.
    r.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return r;
}

}  // namespace pacotim::teste
