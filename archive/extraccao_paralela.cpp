#include "extraccao_paralela.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "archive/arquivo_guardado.h"
#include "envelope/retoma.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {
namespace {

// Small files cost mostly the folder's own work (a name made, a link), which
// the file system does one at a time per folder: past a few threads they
// only wait for each other. Larger ones are mostly copying, which spreads.
constexpr std::size_t kThreadsPequenos = 4;
constexpr std::size_t kBytesPequeno = 64 * 1024;
// A record up to this size is read whole and handed to a worker; a longer
// one is streamed into its file by the reader, in pieces of this size.
constexpr std::size_t kInteiro = 4 * 1024 * 1024;
// The bytes read and not yet written, at most: a base and a share per
// worker (one record more when that is larger).
constexpr std::size_t kEmVooBase = 8 * 1024 * 1024;
constexpr std::size_t kEmVooPorThread = 2 * 1024 * 1024;

// Where the folder part of a destination ends (after its last separator),
// or npos when it has none.
std::size_t FimDaPasta(const std::string& destino) {
#ifdef _WIN32
    const auto pos = destino.find_last_of("\\/");
#else
    const auto pos = destino.find_last_of('/');
#endif
    return pos == std::string::npos || pos + 1 == destino.size() ? std::string::npos : pos + 1;
}

// Each destination folder opened once; a name in one that cannot be opened
// is written by path, which reports the reason for it.
class Pastas {
  public:
    explicit Pastas(const std::vector<AlvoEscrita>& alvos) : de_(alvos.size(), nullptr) {
        for (std::size_t i = 0; i < alvos.size(); ++i) {
            const std::size_t fim = FimDaPasta(alvos[i].destino);
            if (fim == std::string::npos) continue;
            auto [it, nova] = pastas_.try_emplace(alvos[i].destino.substr(0, fim));
            if (nova) {
                try {
                    it->second = std::make_unique<plataforma::PastaDeEscrita>(it->first);
                } catch (const Erro&) {
                }
            }
            de_[i] = it->second.get();
        }
    }
    const plataforma::PastaDeEscrita* De(std::size_t i) const { return de_[i]; }

  private:
    std::map<std::string, std::unique_ptr<plataforma::PastaDeEscrita>> pastas_;
    std::vector<const plataforma::PastaDeEscrita*> de_;
};

// A record read whole, on its way to a worker.
struct Lido {
    std::size_t i;
    std::vector<std::uint8_t> dados;
};

// One run of EscreveAlvos: the reading of the records, the scheduling of the
// files on the workers, the workers, and the ordered hand-off of results.
class Corrida {
  public:
    Corrida(const ArquivoGuardado& arquivo, const std::vector<AlvoEscrita>& alvos, unsigned threads,
            const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
            plataforma::Publicacao publicacao)
        : arquivo_(arquivo),
          alvos_(alvos),
          feito_(feito),
          publicacao_(publicacao),
          n_(alvos.size()),
          resultados_(n_),
          pronto_(new std::atomic<bool>[n_] {}),
          pastas_(alvos),
          portao_(plataforma::PortaoDaBomba()),
          porFazer_(n_) {
        Agenda(threads);
    }

    void Corre();

  private:
    void Agenda(unsigned threads);
    void Le(bool emLinha);
    void Trabalha();
    bool Relata();
    void Escreve(std::size_t i, const std::uint8_t* dados, std::size_t n);
    void EscreveEmPedacos(std::size_t i, modCompression::LeitorConteudo& leitor);
    void Pronto(std::size_t i);
    bool Passa() {
        return plataforma::PassaPor(
            portao_, [&] { return !parar_.load(); }, [&] { return parar_.load(); });
    }
    void Para() {
        parar_.store(true);
        plataforma::AcordaPortao(portao_);
        std::lock_guard l(m_);
        temLugar_.notify_all();
        temLido_.notify_all();
        mudou_.notify_all();
    }

    const ArquivoGuardado& arquivo_;
    const std::vector<AlvoEscrita>& alvos_;
    const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito_;
    plataforma::Publicacao publicacao_;
    const std::size_t n_;
    std::vector<ResultadoExtraccao> resultados_;
    std::unique_ptr<std::atomic<bool>[]> pronto_;
    Pastas pastas_;
    plataforma::Portao* const portao_;

    // The order the reader takes the alvos in: each alone in its group in
    // the archive's order, then each group of several, in its own order, so
    // that one of them is written only after those before it.
    std::vector<std::size_t> ordem_;
    std::vector<bool> emGrupo_;
    std::size_t workers_ = 0;
    std::size_t limiteEmVoo_ = 0;

    std::atomic<bool> parar_{false};
    std::atomic<std::size_t> porFazer_;
    std::atomic<std::size_t> relatado_{0};
    bool emFeito_ = false;
    std::exception_ptr falhaLeitura_;

    std::mutex m_;
    std::condition_variable mudou_;     // wakes the calling thread
    std::condition_variable temLido_;   // wakes the workers
    std::condition_variable temLugar_;  // wakes the reader
    std::deque<Lido> fila_;
    std::size_t emVoo_ = 0;
    bool lidoTudo_ = false;
};

void Corrida::Agenda(unsigned threads) {
    std::unordered_map<std::size_t, std::size_t> porGrupo;
    for (const AlvoEscrita& a : alvos_) ++porGrupo[a.grupo];
    emGrupo_.resize(n_);
    std::vector<std::size_t> sos, juntos;
    std::size_t grandes = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        emGrupo_[i] = porGrupo[alvos_[i].grupo] > 1;
        (emGrupo_[i] ? juntos : sos).push_back(i);
        if (static_cast<std::size_t>(alvos_[i].registo->tamanho) >= kBytesPequeno) ++grandes;
    }
    std::stable_sort(sos.begin(), sos.end(), [&](std::size_t a, std::size_t b) {
        return alvos_[a].registo->dados < alvos_[b].registo->dados;
    });
    std::stable_sort(juntos.begin(), juntos.end(), [&](std::size_t a, std::size_t b) {
        return alvos_[a].grupo < alvos_[b].grupo;
    });
    ordem_ = std::move(sos);
    ordem_.insert(ordem_.end(), juntos.begin(), juntos.end());

    const std::size_t pedidas = std::max(threads, 1u);
    workers_ = grandes > 0 ? pedidas : std::min(pedidas, kThreadsPequenos);
    workers_ = std::min(workers_, n_);
    if (pedidas <= 1) workers_ = 0;
    limiteEmVoo_ = kEmVooBase + kEmVooPorThread * workers_;
}

// Alvo i has its result; the calling thread wakes early for the last one.
void Corrida::Pronto(std::size_t i) {
    pronto_[i].store(true);
    if (porFazer_.fetch_sub(1) == 1) {
        std::lock_guard l(m_);
        mudou_.notify_all();
    }
}

void Corrida::Escreve(std::size_t i, const std::uint8_t* dados, std::size_t n) {
    ResultadoExtraccao r;
    r.destino = alvos_[i].destino;
    try {
        if (const plataforma::PastaDeEscrita* p = pastas_.De(i))
            p->EscreveFicheiro(r.destino.substr(FimDaPasta(r.destino)), dados, n, publicacao_);
        else
            plataforma::EscreveFicheiro(r.destino, dados, n, plataforma::Sincronia::Nao,
                                        publicacao_);
        r.escrito = true;
    } catch (const ErroJaExiste&) {
        r.existia = true;
    } catch (const Erro& e) {
        r.erro = e.what();
    } catch (const std::bad_alloc&) {
        r.erro = "Não foi possível escrever " + Aspas(r.destino) + ": memória insuficiente";
    }
    resultados_[i] = std::move(r);
}

void Corrida::EscreveEmPedacos(std::size_t i, modCompression::LeitorConteudo& leitor) {
    ResultadoExtraccao r;
    r.destino = alvos_[i].destino;
    const auto n = static_cast<std::size_t>(alvos_[i].registo->tamanho);
    std::vector<std::uint8_t> pedaco(std::min(n, kInteiro));
    std::size_t lidos = 0;
    bool naLeitura = false;
    try {
        std::unique_ptr<plataforma::EscritaAtomica> escrita;
        if (const plataforma::PastaDeEscrita* p = pastas_.De(i))
            escrita = p->Abre(r.destino.substr(FimDaPasta(r.destino)), publicacao_);
        else
            escrita = std::make_unique<plataforma::EscritaAtomica>(
                r.destino, plataforma::Sincronia::Nao, plataforma::Ligacao::Substitui, publicacao_);
        while (lidos < n) {
            const std::size_t k = std::min(n - lidos, pedaco.size());
            naLeitura = true;
            leitor.Le(pedaco.data(), k);
            naLeitura = false;
            lidos += k;
            escrita->Escreve(pedaco.data(), k);
        }
        escrita->Conclui();
        r.escrito = true;
    } catch (const ErroJaExiste&) {
        r.existia = true;
    } catch (const Erro& e) {
        // A file that cannot be written is this alvo's failure; a read
        // that fails ends the run.
        if (naLeitura) throw;
        r.erro = e.what();
    }
    // What was not read of the record, when the write stopped early.
    if (lidos < n) leitor.Salta(static_cast<std::int64_t>(n - lidos));
    resultados_[i] = std::move(r);
}

// The reader: every record once, in ordem_, through one reader that goes
// forward and passes over what is not chosen. With emLinha it writes each
// file itself and runs the hand-off and the events after each one.
void Corrida::Le(bool emLinha) {
    Ritmo ritmo;
    // Where the last record of the run ends: the reader reads ahead up to
    // there (records taken again out of order start a reader of their own).
    std::int64_t fim = -1;
    for (const AlvoEscrita& a : alvos_)
        fim = std::max(fim, a.registo->dados + static_cast<std::int64_t>(a.registo->tamanho));
    std::unique_ptr<modCompression::LeitorConteudo> leitor;
    std::unordered_map<std::size_t, std::size_t> ultimoDoGrupo;  // the last written
    for (const std::size_t i : ordem_) {
        if (parar_.load() || !Passa()) break;
        const RegistoGuardado& reg = *alvos_[i].registo;
        arquivo_.Posiciona(leitor, reg.dados, fim);
        const auto n = static_cast<std::size_t>(reg.tamanho);
        if (emLinha || emGrupo_[i] || n > kInteiro) {
            if (n > kInteiro) {
                EscreveEmPedacos(i, *leitor);
            } else {
                std::vector<std::uint8_t> dados(n);
                leitor->Le(dados.data(), n);
                Escreve(i, dados.data(), n);
            }
            if (emGrupo_[i] && resultados_[i].escrito) {
                const auto [it, novo] = ultimoDoGrupo.try_emplace(alvos_[i].grupo, i);
                if (!novo) {
                    resultados_[i].substituiu = it->second;
                    it->second = i;
                }
            }
            Pronto(i);
            if (emLinha) {
                Relata();
                ritmo.Bombeia();
            }
            continue;
        }
        {
            std::unique_lock l(m_);
            temLugar_.wait(
                l, [&] { return parar_.load() || emVoo_ == 0 || emVoo_ + n <= limiteEmVoo_; });
            if (parar_.load()) break;
            emVoo_ += n;
        }
        Lido lido{i, std::vector<std::uint8_t>(n)};
        leitor->Le(lido.dados.data(), n);
        std::lock_guard l(m_);
        fila_.push_back(std::move(lido));
        temLido_.notify_one();
    }
}

void Corrida::Trabalha() {
    for (;;) {
        Lido lido;
        {
            std::unique_lock l(m_);
            temLido_.wait(l, [&] { return parar_.load() || !fila_.empty() || lidoTudo_; });
            if (parar_.load() || fila_.empty()) return;
            lido = std::move(fila_.front());
            fila_.pop_front();
        }
        if (!Passa()) return;
        Escreve(lido.i, lido.dados.data(), lido.dados.size());
        const std::size_t n = lido.dados.size();
        lido.dados = {};
        {
            std::lock_guard l(m_);
            emVoo_ -= n;
            temLugar_.notify_one();
        }
        Pronto(lido.i);
    }
}

// Hands the results on in order, as far as they are ready (the calling
// thread); whether it handed any.
bool Corrida::Relata() {
    bool algum = false;
    for (std::size_t i; (i = relatado_.load()) < n_ && pronto_[i].load();) {
        emFeito_ = true;
        feito_(i, resultados_[i]);
        emFeito_ = false;
        relatado_.store(i + 1);
        algum = true;
    }
    return algum;
}

void Corrida::Corre() {
    if (workers_ == 0) {
        // In list order on this thread, so that each alvo is reported as
        // soon as it is written; the events run after each one.
        Le(true);
        Relata();
        return;
    }
    std::thread leitor;
    std::vector<std::thread> workers;
    const auto junta = [&] {
        Para();
        if (leitor.joinable()) leitor.join();
        for (auto& t : workers) t.join();
        workers.clear();
    };
    struct Junta {
        const std::function<void()> f;
        ~Junta() { f(); }
    } guarda{junta};
    leitor = std::thread([this] {
        try {
            Le(false);
        } catch (...) {
            std::lock_guard l(m_);
            falhaLeitura_ = std::current_exception();
        }
        std::lock_guard l(m_);
        lidoTudo_ = true;
        temLido_.notify_all();
        mudou_.notify_all();
    });
    for (std::size_t k = 0; k < workers_; ++k) workers.emplace_back([this] { Trabalha(); });

    // This thread only hands the results on and runs the events, as the
    // results come and at least every Ritmo::kIntervalo, so that a window
    // stays alive however long one file takes.
    Ritmo ritmo;
    try {
        std::unique_lock l(m_);
        while (relatado_.load() < n_) {
            if (falhaLeitura_ && fila_.empty()) break;
            mudou_.wait_until(l, ritmo.Limite(), [&] {
                return porFazer_.load() == 0 || (falhaLeitura_ && fila_.empty());
            });
            l.unlock();
            if (Relata() || Ritmo::Relogio::now() >= ritmo.Limite()) ritmo.Bombeia();
            l.lock();
        }
    } catch (...) {
        // Stopped by the events (an interruption) or by feito: the workers
        // finish the file each one is writing, which is then whole, and take
        // no other. What was written is still handed on, unless feito itself
        // failed; the alvos not written get no result.
        junta();
        if (!emFeito_)
            for (std::size_t i = relatado_.load(); i < n_; ++i)
                if (pronto_[i].load()) feito_(i, resultados_[i]);
        throw;
    }
    if (falhaLeitura_) {
        junta();
        for (std::size_t i = relatado_.load(); i < n_; ++i)
            if (pronto_[i].load()) feito_(i, resultados_[i]);
        std::rethrow_exception(falhaLeitura_);
    }
}

}  // namespace

void EscreveAlvos(const ArquivoGuardado& arquivo, const std::vector<AlvoEscrita>& alvos,
                  unsigned threads,
                  const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
                  plataforma::Publicacao publicacao) {
    if (alvos.empty()) return;
    Corrida(arquivo, alvos, threads, feito, publicacao).Corre();
}

}  // namespace pacotim
