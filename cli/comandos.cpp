#include "comandos.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/extraccao_paralela.h"
#include "archive/plano_extraccao.h"
#include "envelope/escritor_envelope.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "progresso.h"
#include "texto.h"

namespace pacotim::cli {
namespace {

namespace fs = std::filesystem;

void Mensagem(const std::string& texto) {
    std::cerr << "pacotim-cli: " << Visivel(texto) << '\n';
}

void Mensagem(Progresso& progresso, const std::string& texto) {
    progresso.Apaga();
    Mensagem(texto);
}

// Entries added from disk are named by the absolute path of the file that is
// really opened (the window names them by their full path): its folder's
// links are resolved, not cleaned up lexically.
std::string NomeEntrada(const std::string& ficheiro) {
    return plataforma::CaminhoAbsoluto(ficheiro);
}

void Grava(TrfBuilder& arquivo, const Pedido& p) {
    modCompression::Compressao compressao;
    compressao.threads = p.threads;
    compressao.forma = p.exacta   ? modCompression::Forma::Exacta
                       : p.maxima ? modCompression::Forma::Maxima
                                  : modCompression::Forma::Paralela;
    arquivo.DefineCompressao(compressao);
    Progresso progresso;
    if (!progresso.Activo()) {
        arquivo.GravaTrf();
        return;
    }
    const std::size_t n = arquivo.ficheiros().size();
    const std::string prefixo = "A gravar " + Visivel(arquivo.nomeTrf()) + ": ";
    const std::string comprimir = prefixo + "a comprimir...";
    // After the last entry only the end of the compression is left.
    bool aComprimir = false;
    auto mostra = [&] {
        const std::size_t feitas = arquivo.EntradasGravadas();
        if (feitas >= n) {
            if (!aComprimir) progresso.Mostra(comprimir, true);
            aComprimir = true;
        } else {
            progresso.Mostra(prefixo + std::to_string(feitas) + "/" + std::to_string(n) +
                             " entradas");
        }
    };
    progresso.Mostra(prefixo + "0/" + std::to_string(n) + " entradas");
    plataforma::BombaActiva bomba(mostra);
    arquivo.GravaTrf();
}

int Lista(const Pedido& p) {
    for (const auto& e : LeCatalogo(p.arquivo))
        std::cout << e.tamanho << '\t' << Visivel(e.nome) << '\n';
    return 0;
}

// While it lives, a signal that ends the tool (an interruption at the
// terminal, a termination, a hang-up, a write to a pipe nobody reads; on
// Windows a console's Ctrl+C, Ctrl+Break or close) first removes the files
// that wait in the target folder, then ends it as it would have. On POSIX a
// thread of its own takes them: they are blocked in every thread started
// meanwhile, but for SIGPIPE, which comes to the thread whose write failed;
// a handler there passes it on.
class LimpezaAoSinal {
  public:
    LimpezaAoSinal();
    ~LimpezaAoSinal();
    LimpezaAoSinal(const LimpezaAoSinal&) = delete;
    LimpezaAoSinal& operator=(const LimpezaAoSinal&) = delete;

    // What to clean up from now on (null: nothing).
    void Vigia(PreparacaoExtraccao* p) {
        std::lock_guard l(m_);
        p_ = p;
    }

  private:
    void Limpa() {
        std::lock_guard l(m_);
        if (p_) p_->Abandona();
    }

    std::mutex m_;
    PreparacaoExtraccao* p_ = nullptr;
#ifdef _WIN32
    static BOOL WINAPI Consola(DWORD tipo);
    static std::atomic<LimpezaAoSinal*> activa_;
#else
    static void PassaOTubo(int);
    static pthread_t quemAguardaSinais_;

    sigset_t sinais_{};
    sigset_t antes_{};
    int algum_ = 0;  // one of sinais_, to wake the thread with; 0: none
    bool tubo_ = false;  // SIGPIPE is passed on
    struct sigaction tuboAntes_ {};
    std::atomic<bool> fim_{false};
    std::thread t_;
#endif
};

#ifdef _WIN32
std::atomic<LimpezaAoSinal*> LimpezaAoSinal::activa_{nullptr};

BOOL WINAPI LimpezaAoSinal::Consola(DWORD tipo) {
    if (tipo == CTRL_C_EVENT || tipo == CTRL_BREAK_EVENT || tipo == CTRL_CLOSE_EVENT)
        if (LimpezaAoSinal* l = activa_.load()) l->Limpa();
    // The next handler, the system's, ends the process.
    return FALSE;
}

LimpezaAoSinal::LimpezaAoSinal() {
    activa_.store(this);
    ::SetConsoleCtrlHandler(&Consola, TRUE);
}

LimpezaAoSinal::~LimpezaAoSinal() {
    ::SetConsoleCtrlHandler(&Consola, FALSE);
    activa_.store(nullptr);
}
#else
pthread_t LimpezaAoSinal::quemAguardaSinais_{};

void LimpezaAoSinal::PassaOTubo(int) {
    ::pthread_kill(quemAguardaSinais_, SIGPIPE);
}

LimpezaAoSinal::LimpezaAoSinal() {
    ::sigemptyset(&sinais_);
    // A signal the tool was started to ignore stays ignored.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction a {};
        if (::sigaction(s, nullptr, &a) == 0 && a.sa_handler != SIG_IGN) {
            ::sigaddset(&sinais_, s);
            algum_ = s;
            if (s == SIGPIPE) tubo_ = true;
        }
    }
    if (algum_ == 0) return;
    // The thread starts with every one of them blocked.
    ::pthread_sigmask(SIG_BLOCK, &sinais_, &antes_);
    t_ = std::thread([this] {
        int s = 0;
        while (::sigwait(&sinais_, &s) != 0) {
        }
        if (fim_.load()) return;
        Limpa();
        ::signal(s, SIG_DFL);
        sigset_t so;
        ::sigemptyset(&so);
        ::sigaddset(&so, s);
        ::pthread_sigmask(SIG_UNBLOCK, &so, nullptr);
        ::raise(s);
        ::_exit(128 + s);
    });
    if (tubo_) {
        quemAguardaSinais_ = t_.native_handle();
        struct sigaction a {};
        a.sa_handler = &PassaOTubo;
        ::sigemptyset(&a.sa_mask);
        a.sa_flags = SA_RESTART;
        ::sigaction(SIGPIPE, &a, &tuboAntes_);
        sigset_t tubo;
        ::sigemptyset(&tubo);
        ::sigaddset(&tubo, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &tubo, nullptr);
    }
}

LimpezaAoSinal::~LimpezaAoSinal() {
    if (algum_ == 0) return;
    if (tubo_) {
        sigset_t tubo;
        ::sigemptyset(&tubo);
        ::sigaddset(&tubo, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &tubo, nullptr);
        ::sigaction(SIGPIPE, &tuboAntes_, nullptr);
    }
    fim_.store(true);
    ::pthread_kill(t_.native_handle(), algum_);
    t_.join();
    ::pthread_sigmask(SIG_SETMASK, &antes_, nullptr);
}
#endif

int Extrai(const Pedido& p) {
    const unsigned threads = p.threads == 0 ? modCompression::ThreadsDaMaquina() : p.threads;
    std::error_code ec;
    // The entries are written while the archive is read, into files that
    // wait in the folder; only once the whole archive is found sound are
    // the ones the plan chooses published, the others removed.
    LimpezaAoSinal sinais;
    std::optional<PreparacaoExtraccao> preparacao;
    struct Solta {
        LimpezaAoSinal& s;
        ~Solta() { s.Vigia(nullptr); }
    } solta{sinais};
    if (fs::is_directory(plataforma::CaminhoFs(p.pasta), ec)) {
        preparacao.emplace(p.pasta, threads, p.operandos);
        sinais.Vigia(&*preparacao);
    }
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo, preparacao ? &*preparacao : nullptr);
    arquivo.nFicheiros();  // raises for a catalogue beyond the 16-bit count

    if (!fs::is_directory(plataforma::CaminhoFs(p.pasta), ec))
        throw Erro("A pasta " + Aspas(p.pasta) + " não existe ou não é uma pasta");
    // A file that could not be written there: the entries are read again
    // from the archive, which says why for each one.
    if (preparacao && !preparacao->TerminaEscritas()) {
        sinais.Vigia(nullptr);
        preparacao.reset();
    }

    Progresso progresso;
    int estado = 0;

    // Each name once: the core always extracts the last record of a name.
    std::vector<std::string> pedidos;
    if (p.operandos.empty()) {
        for (const auto& e : arquivo.ficheiros()) pedidos.push_back(e.nome);
    } else {
        pedidos = p.operandos;
    }
    // Every entry replaces what is there: the destinations need no look.
    const PlanoExtraccao plano = PlaneiaExtraccao(arquivo, pedidos, p.pasta, Exame::SemDestinos);
    // A name that is not in the archive is reported each time it was given.
    const std::unordered_set<std::string> ausentes(plano.semRegisto.begin(),
                                                   plano.semRegisto.end());
    for (const auto& nome : p.operandos) {
        if (ausentes.contains(nome)) {
            Mensagem(progresso,
                     "A entrada " + Aspas(nome) + " não existe no arquivo " + Aspas(p.arquivo));
            estado = 1;
        }
    }

    // Every entry the tool was to write is counted and reported in the
    // order given: the names that cannot make a file among the results.
    const std::string total = std::to_string(plano.alvos.size() + plano.recusados.size());
    std::size_t contadas = 0;
    const auto conta = [&] {
        progresso.Mostra("A extrair " + std::to_string(++contadas) + "/" + total + " entradas");
    };
    std::size_t recusa = 0;
    const auto recusasAntes = [&](std::size_t indice) {
        for (; recusa < plano.recusados.size() && plano.recusados[recusa].indice < indice;
             ++recusa) {
            conta();
            Mensagem(progresso, plano.recusados[recusa].motivo);
            estado = 1;
        }
    };
    ExtraiPlano(
        arquivo, plano, Escolhidos(plano, Substituicao::Substituir), Substituicao::Substituir,
        threads,
        [&](std::size_t a, const ResultadoExtraccao& r) {
            recusasAntes(plano.alvos[a].indice);
            conta();
            if (!r.erro.empty()) {
                Mensagem(progresso, r.erro);
                estado = 1;
                return;
            }
            if (r.substituiu) {
                const PlanoExtraccao::Alvo& antes = plano.alvos[*r.substituiu];
                Mensagem(progresso, "aviso: a entrada " + Aspas(plano.alvos[a].nome) +
                                        " substituiu " + Aspas(antes.destino) +
                                        ", extraído antes da entrada " + Aspas(antes.nome));
            }
        },
        preparacao ? &*preparacao : nullptr);
    recusasAntes(pedidos.size());
    return estado;
}

int Cria(const Pedido& p) {
    std::error_code ec;
    if (!p.forcar && fs::exists(fs::symlink_status(plataforma::CaminhoFs(p.arquivo), ec)))
        throw Erro("O arquivo " + Aspas(p.arquivo) + " já existe; use --force para o substituir");
    // A file that appears at the name meanwhile is not replaced either.
    std::optional<plataforma::ApenasCria> soCria;
    if (!p.forcar) soCria.emplace(p.arquivo);
    TrfBuilder arquivo;
    arquivo.CriaTrf(p.arquivo);
    for (const auto& f : p.operandos) arquivo.AdicionaFicheiro(NomeEntrada(f));
    Grava(arquivo, p);
    return 0;
}

int Acrescenta(const Pedido& p) {
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo);
    for (const auto& f : p.operandos) arquivo.AdicionaFicheiro(NomeEntrada(f));
    Grava(arquivo, p);
    return 0;
}

int Remove(const Pedido& p) {
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo);
    std::unordered_set<std::string> presentes;
    for (const auto& e : arquivo.ficheiros()) presentes.insert(e.nome);
    // A name that matches nothing is most likely a mistake: save nothing.
    int estado = 0;
    for (const auto& nome : p.operandos) {
        if (!presentes.contains(nome)) {
            Mensagem("A entrada " + Aspas(nome) + " não existe no arquivo " + Aspas(p.arquivo));
            estado = 1;
        }
    }
    if (estado != 0) {
        Mensagem("O arquivo " + Aspas(p.arquivo) + " não foi alterado");
        return estado;
    }
    arquivo.RemoveFicheiros(p.operandos);
    Grava(arquivo, p);
    return 0;
}

int Testa(const Pedido& p) {
    // Inflates and checks every record, keeping only the catalogue.
    const std::vector<trfFicheiro> catalogo = LeCatalogo(p.arquivo);
    std::int64_t bytes = 0;
    for (const auto& e : catalogo) {
        bytes += e.tamanho;
        try {
            (void)PacotimMain::CaminhoDestino(".", e.nome);
        } catch (const ErroNomeDestino& erro) {
            Mensagem(std::string("aviso: ") + erro.what());
        }
    }
    const std::size_t n = catalogo.size();
    std::cout << "O arquivo " << Visivel(Aspas(p.arquivo)) << " está íntegro: " << n
              << (n == 1 ? " entrada, " : " entradas, ") << bytes << " bytes de dados\n";
    return 0;
}

}  // namespace

int Executa(const Pedido& p) {
    switch (p.comando) {
        case Comando::Lista:
            return Lista(p);
        case Comando::Extrai:
            return Extrai(p);
        case Comando::Cria:
            return Cria(p);
        case Comando::Acrescenta:
            return Acrescenta(p);
        case Comando::Remove:
            return Remove(p);
        case Comando::Testa:
            return Testa(p);
        case Comando::Ajuda:
        case Comando::Versao:
            break;
    }
    return 0;
}

}  // namespace pacotim::cli
