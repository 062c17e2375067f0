#include "extraccao_paralela.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/arquivo_guardado.h"
#include "envelope/retoma.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/codepage.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;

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

// A record read whole, on its way to a worker; or a batch of alvos whose
// files wait, to publish (a job each would cost more than the file).
struct Lido {
    std::size_t i = 0;
    std::vector<std::uint8_t> dados;
    std::vector<std::size_t> preparados;
};
constexpr std::size_t kLotePreparados = 32;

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
    template <class F>
    void Resulta(std::size_t i, F&& escreve);
    void Escreve(std::size_t i, const std::uint8_t* dados, std::size_t n);
    void Publica(std::size_t i);
    void EscreveEmPedacos(std::size_t i, modCompression::LeitorConteudo& leitor);
    void Pronto(std::size_t i);
    // Whether the next file may start: waits while the pump's gate is
    // closed; false once the run stops.
    bool PodeComecar() {
        return plataforma::Atravessa(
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
        // A file that waits is only published: the folder's work alone.
        if (!alvos_[i].espera && !alvos_[i].bytes &&
            static_cast<std::size_t>(alvos_[i].registo->tamanho) >= kBytesPequeno)
            ++grandes;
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

// Alvo i's result from escreve, which writes its file: a failure to write
// is the alvo's own.
template <class F>
void Corrida::Resulta(std::size_t i, F&& escreve) {
    ResultadoExtraccao r;
    r.destino = alvos_[i].destino;
    try {
        escreve(r.destino);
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

void Corrida::Escreve(std::size_t i, const std::uint8_t* dados, std::size_t n) {
    Resulta(i, [&](const std::string& destino) {
        if (const plataforma::PastaDeEscrita* p = pastas_.De(i))
            p->EscreveFicheiro(destino.substr(FimDaPasta(destino)), dados, n, publicacao_);
        else
            plataforma::EscreveFicheiro(destino, dados, n, plataforma::Sincronia::Nao, publicacao_);
    });
}

// Publishes the file that waits with alvo i's bytes.
void Corrida::Publica(std::size_t i) {
    Resulta(i, [&](const std::string& destino) {
        const std::size_t fim = FimDaPasta(destino);
        alvos_[i]
            .espera->Escrita(fim == std::string::npos ? destino : destino.substr(fim), publicacao_)
            ->Conclui();
    });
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
        if (!a.espera && !a.bytes)
            fim = std::max(fim, a.registo->dados + static_cast<std::int64_t>(a.registo->tamanho));
    std::unique_ptr<modCompression::LeitorConteudo> leitor;
    std::unordered_map<std::size_t, std::size_t> ultimoDoGrupo;  // the last written
    Lido preparados;
    const auto entregaPreparados = [&] {
        if (preparados.preparados.empty()) return;
        std::lock_guard l(m_);
        fila_.push_back(std::exchange(preparados, Lido{}));
        temLido_.notify_one();
    };
    for (const std::size_t i : ordem_) {
        if (parar_.load() || !PodeComecar()) break;
        const RegistoGuardado& reg = *alvos_[i].registo;
        // A file that waits, or bytes kept, need nothing read.
        const bool preparado = alvos_[i].espera != nullptr || alvos_[i].bytes.has_value();
        if (preparado && !emLinha && !emGrupo_[i]) {
            preparados.preparados.push_back(i);
            if (preparados.preparados.size() >= kLotePreparados) entregaPreparados();
            continue;
        }
        if (!preparado) arquivo_.Posiciona(leitor, reg.dados, fim);
        const auto n = preparado ? 0 : static_cast<std::size_t>(reg.tamanho);
        if (emLinha || emGrupo_[i] || n > kInteiro) {
            if (alvos_[i].espera) {
                Publica(i);
            } else if (alvos_[i].bytes) {
                Escreve(i, alvos_[i].bytes->data(), alvos_[i].bytes->size());
            } else if (n > kInteiro) {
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
        Lido lido{i, std::vector<std::uint8_t>(n), {}};
        if (!preparado) leitor->Le(lido.dados.data(), n);
        std::lock_guard l(m_);
        fila_.push_back(std::move(lido));
        temLido_.notify_one();
    }
    if (!parar_.load()) entregaPreparados();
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
        if (!lido.preparados.empty()) {
            for (const std::size_t i : lido.preparados) {
                if (!PodeComecar()) return;
                if (alvos_[i].espera)
                    Publica(i);
                else
                    Escreve(i, alvos_[i].bytes->data(), alvos_[i].bytes->size());
                Pronto(i);
            }
            continue;
        }
        if (!PodeComecar()) return;
        if (alvos_[lido.i].espera)
            Publica(lido.i);
        else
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

namespace {

// The writers of a PreparacaoExtraccao: writing a file costs mostly copying
// and the folder's own work, which a few threads spread beside the walk's
// own inflating.
constexpr std::size_t kEscritores = 4;
// The bytes handed to the writers and not yet written, per writer.
constexpr std::size_t kEmVooPorEscritor = 4 * 1024 * 1024;
// A piece of a large record handed to a writer, at most.
constexpr std::size_t kPedacoEscritor = 1024 * 1024;
// Records up to kEmMemoria are kept in memory while the walk runs, up to
// kMemoriaPorThread a thread (at most kMemoria) in all, in blocks of
// kBlocoMemoria, so that the process stays within its bound: once the
// verdict is in, such a file costs only its own write, which several threads
// spread. The memory goes to the smallest records, where it spares the
// writers the most files: a file the writers make costs them about as much
// as tens of KiB of its bytes. Other records up to kRegistoPequeno go to the
// writers whole, several in one job, up to these counts: a job per small
// file would cost more in hand-offs than the file.
constexpr std::size_t kRegistoPequeno = 64 * 1024;
constexpr std::size_t kEmMemoria = 16 * 1024;
constexpr std::size_t kMemoriaPorThread = 4 * 1024 * 1024;
constexpr std::size_t kMemoria = 32 * 1024 * 1024;
constexpr std::size_t kBlocoMemoria = 4 * 1024 * 1024;
constexpr std::size_t kLoteRegistos = 64;
constexpr std::size_t kLoteBytes = 512 * 1024;
// Buffers kept for the walk to fill again, at most.
constexpr std::size_t kUsados = 16;

// One small record of a batch: its bytes are [de, de + n) of the batch's.
struct Pequeno {
    std::size_t k;
    std::size_t de;
    std::size_t n;
};

// One job of a writer: a batch of small records whole, or a piece of record
// k: begin its file, then bytes, then end it.
struct Tarefa {
    std::size_t k = 0;
    std::int64_t tamanho = -1;
    bool abre = false;
    bool fecha = false;
    std::vector<std::uint8_t> dados;
    std::vector<Pequeno> lote;
};

}  // namespace

struct PreparacaoExtraccao::Estado {
    std::string caminho;
    std::unordered_set<std::string> nomes;
    std::unique_ptr<plataforma::PastaDeEscrita> pasta;  // null: nothing is written

    std::mutex m;
    std::condition_variable temTarefa;      // wakes the writers
    std::condition_variable mudou;          // wakes the walk
    std::vector<std::deque<Tarefa>> filas;  // one per writer
    std::size_t emVoo = 0;
    std::size_t limite = 0;
    std::size_t ocupados = 0;  // jobs taken and not finished
    bool termina = false;
    std::atomic<bool> falhou{false};
    // By record, from 0: its file once whole; and whether a later record of
    // its name came, which makes it of no use (under m).
    std::vector<std::unique_ptr<plataforma::FicheiroEmEspera>> ficheiros;
    std::vector<bool> substituido;
    std::vector<std::thread> escritores;
    std::vector<std::vector<std::uint8_t>> usados;  // buffers to fill again (under m)

    // The walk's side: the record it is in, when written (0: none), its
    // writer, its data bytes still to come, and whether it goes in the batch.
    std::size_t actual = 0;
    std::size_t escritor = 0;
    std::size_t falta = 0;
    std::size_t seguinte = 0;
    enum class Via { Memoria, Lote, Grande } via = Via::Grande;
    Tarefa lote;
    // The small records kept, by record (the walk's own until
    // TerminaEscritas).
    struct Guardado {
        const std::uint8_t* dados = nullptr;
        std::size_t n = 0;
        bool ha = false;
    };
    std::vector<Guardado> memoria;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocos;
    std::uint8_t* livre = nullptr;  // where the last block's free bytes start
    std::size_t livres = 0;
    std::size_t guardados = 0;
    std::size_t memoriaMaxima = 0;
    std::uint8_t* aEscrever = nullptr;  // the current kept record's next byte
    // The last record of each name written (raw name → k).
    std::unordered_map<std::string, std::size_t> ultimoDoNome;

    void Escritor(std::size_t w);
    void Entrega(Tarefa t, std::size_t bytes);
    std::vector<std::uint8_t> Buffer() {
        std::lock_guard l(m);
        if (usados.empty()) return {};
        std::vector<std::uint8_t> b = std::move(usados.back());
        usados.pop_back();
        return b;
    }
    std::uint8_t* Reserva(std::size_t n) {
        if (n > livres) {
            const std::size_t tamanho = std::max(n, kBlocoMemoria);
            blocos.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(tamanho));
            livre = blocos.back().get();
            livres = tamanho;
        }
        std::uint8_t* p = livre;
        livre += n;
        livres -= n;
        guardados += n;
        return p;
    }
    void Esquece() {
        memoria.clear();
        blocos.clear();
        livre = nullptr;
        livres = guardados = 0;
    }
    void Guarda(std::size_t k, std::unique_ptr<plataforma::FicheiroEmEspera> f);
    void EntregaLote() {
        if (lote.lote.empty()) return;
        const std::size_t n = lote.dados.size();
        escritor = seguinte++ % filas.size();
        Entrega(std::exchange(lote, Tarefa{}), n);
        lote.dados = Buffer();
    }
    void Para() {
        {
            std::lock_guard l(m);
            termina = true;
            temTarefa.notify_all();
        }
        for (auto& t : escritores) t.join();
        escritores.clear();
    }
};

// Keeps record k's finished file, unless a later record of its name came
// meanwhile (under m).
void PreparacaoExtraccao::Estado::Guarda(std::size_t k,
                                         std::unique_ptr<plataforma::FicheiroEmEspera> f) {
    if (!substituido[k - 1]) ficheiros[k - 1] = std::move(f);
}

void PreparacaoExtraccao::Estado::Escritor(std::size_t w) {
    // The file of the large record this writer is in.
    std::unique_ptr<plataforma::FicheiroEmEspera> f;
    for (;;) {
        Tarefa t;
        {
            std::unique_lock l(m);
            temTarefa.wait(l, [&] { return termina || falhou.load() || !filas[w].empty(); });
            if (falhou.load()) {
                // Of no use now; a file still open goes at once, so that a
                // clean-up that waits for it is not held up.
                f.reset();
                for (const Tarefa& r : filas[w]) emVoo -= r.dados.size();
                filas[w].clear();
                mudou.notify_all();
                temTarefa.wait(l, [&] { return termina; });
                break;
            }
            if (filas[w].empty()) break;
            t = std::move(filas[w].front());
            filas[w].pop_front();
            ++ocupados;
        }
        bool feito = false;
        std::vector<std::pair<std::size_t, std::unique_ptr<plataforma::FicheiroEmEspera>>> prontos;
        try {
            for (const Pequeno& p : t.lote) {
                if (falhou.load()) throw std::exception();
                auto g = std::make_unique<plataforma::FicheiroEmEspera>(
                    *pasta, static_cast<std::int64_t>(p.n));
                if (p.n > 0) g->Escreve(t.dados.data() + p.de, p.n);
                g->Fecha();
                prontos.emplace_back(p.k, std::move(g));
            }
            if (t.abre) {
                if (falhou.load()) throw std::exception();
                f = std::make_unique<plataforma::FicheiroEmEspera>(*pasta, t.tamanho);
            }
            if (t.lote.empty() && !t.dados.empty()) f->Escreve(t.dados.data(), t.dados.size());
            if (t.fecha) f->Fecha();
            feito = true;
        } catch (...) {
            falhou.store(true);
        }
        if (!feito) {
            f.reset();
            prontos.clear();
        }
        const std::size_t n = t.dados.size();
        std::lock_guard l(m);
        // The buffer goes back for the walk to fill again: fresh memory for
        // every piece would cost its page faults each time.
        if (t.dados.capacity() > 0 && usados.size() < kUsados) {
            t.dados.clear();
            usados.push_back(std::move(t.dados));
        }
        for (auto& [k, g] : prontos) Guarda(k, std::move(g));
        if (feito && t.fecha) Guarda(t.k, std::move(f));
        emVoo -= n;
        --ocupados;
        mudou.notify_all();
    }
}

// Hands t to the writer chosen last once there is room for its bytes.
void PreparacaoExtraccao::Estado::Entrega(Tarefa t, std::size_t bytes) {
    std::unique_lock l(m);
    mudou.wait(l, [&] { return falhou.load() || emVoo == 0 || emVoo + bytes <= limite; });
    if (falhou.load()) return;
    emVoo += t.dados.size();
    filas[escritor].push_back(std::move(t));
    temTarefa.notify_all();
}

PreparacaoExtraccao::PreparacaoExtraccao(std::string pasta, unsigned threads,
                                         std::vector<std::string> nomes)
    : e_(std::make_unique<Estado>()) {
    e_->caminho = std::move(pasta);
    e_->nomes.insert(nomes.begin(), nomes.end());
    try {
        e_->pasta = std::make_unique<plataforma::PastaDeEscrita>(e_->caminho);
    } catch (const Erro&) {
        // Left to the extraction itself, which says why.
        e_->falhou.store(true);
        return;
    }
    const std::size_t n = std::clamp<std::size_t>(threads, 1, kEscritores);
    e_->memoriaMaxima = std::min(kMemoria, kMemoriaPorThread * std::max(threads, 1u));
    e_->filas.resize(n);
    e_->limite = kEmVooPorEscritor * n;
    try {
        for (std::size_t w = 0; w < n; ++w)
            e_->escritores.emplace_back([this, w] { e_->Escritor(w); });
    } catch (...) {
        e_->Para();
        throw;
    }
}

PreparacaoExtraccao::~PreparacaoExtraccao() {
    // What is still queued is of no use.
    e_->falhou.store(true);
    e_->Para();
}

void PreparacaoExtraccao::Comeca(std::size_t k, const RegistoGuardado& r) {
    Estado& e = *e_;
    e.actual = 0;
    try {
        {
            std::lock_guard l(e.m);
            e.ficheiros.resize(std::max(e.ficheiros.size(), k));
            e.substituido.resize(e.ficheiros.size());
        }
        if (e.falhou.load()) return;
        const std::string nome = plataforma::DeAnsi(r.nome);
        if (!e.nomes.empty() && !e.nomes.contains(nome)) return;
        try {
            (void)PacotimMain::CaminhoDestino(e.caminho, nome);
        } catch (const ErroNomeDestino&) {
            return;
        }
        // Only the last record of a name is ever published: an earlier one
        // goes as soon as this one begins, or once its writer has it whole.
        const auto [it, novo] = e.ultimoDoNome.try_emplace(r.nome, k);
        if (!novo) {
            const std::size_t antes = std::exchange(it->second, k);
            if (antes <= e.memoria.size()) e.memoria[antes - 1].ha = false;
            std::unique_ptr<plataforma::FicheiroEmEspera> largado;
            std::lock_guard l(e.m);
            e.substituido[antes - 1] = true;
            largado = std::move(e.ficheiros[antes - 1]);
        }
        e.actual = k;
        e.falta = static_cast<std::size_t>(r.tamanho);
        if (e.falta <= kEmMemoria && e.guardados + e.falta <= e.memoriaMaxima) {
            e.via = Estado::Via::Memoria;
            e.aEscrever = e.Reserva(e.falta);
            e.memoria.resize(std::max(e.memoria.size(), k));
            e.memoria[k - 1] = {e.aEscrever, e.falta, true};
            if (e.falta == 0) e.actual = 0;
            return;
        }
        e.via = e.falta <= kRegistoPequeno ? Estado::Via::Lote : Estado::Via::Grande;
        if (e.via == Estado::Via::Lote) {
            e.lote.lote.push_back({k, e.lote.dados.size(), e.falta});
            if (e.falta == 0) {
                e.actual = 0;
                if (e.lote.lote.size() >= kLoteRegistos) e.EntregaLote();
            }
            return;
        }
        e.escritor = e.seguinte++ % e.filas.size();
        Tarefa t;
        t.k = k;
        t.tamanho = r.tamanho;
        t.abre = true;
        e.Entrega(std::move(t), 0);
    } catch (...) {
        e.falhou.store(true);
    }
}

void PreparacaoExtraccao::Dados(const std::uint8_t* dados, std::size_t n) {
    Estado& e = *e_;
    if (e.actual == 0) return;
    try {
        if (e.via == Estado::Via::Memoria) {
            const std::size_t k = std::min(n, e.falta);
            std::memcpy(e.aEscrever, dados, k);
            e.aEscrever += k;
            e.falta -= k;
            if (e.falta == 0) e.actual = 0;
            return;
        }
        if (e.via == Estado::Via::Lote) {
            const std::size_t k = std::min(n, e.falta);
            e.lote.dados.insert(e.lote.dados.end(), dados, dados + k);
            e.falta -= k;
            if (e.falta == 0) {
                e.actual = 0;
                if (e.lote.lote.size() >= kLoteRegistos || e.lote.dados.size() >= kLoteBytes)
                    e.EntregaLote();
            }
            return;
        }
        // The writer of the record stays the same for all its pieces.
        const std::size_t escritor = e.escritor;
        while (n > 0 && !e.falhou.load()) {
            const std::size_t k = std::min(n, kPedacoEscritor);
            Tarefa t;
            t.k = e.actual;
            t.dados = e.Buffer();
            t.dados.assign(dados, dados + k);
            e.falta -= std::min(e.falta, k);
            t.fecha = e.falta == 0;
            e.escritor = escritor;
            e.Entrega(std::move(t), k);
            dados += k;
            n -= k;
        }
    } catch (...) {
        e.falhou.store(true);
    }
}

void PreparacaoExtraccao::Recomeca() {
    Estado& e = *e_;
    e.actual = 0;
    e.lote = Tarefa{};
    e.ultimoDoNome.clear();
    e.Esquece();
    std::vector<std::unique_ptr<plataforma::FicheiroEmEspera>> escritos;
    {
        std::unique_lock l(e.m);
        e.mudou.wait(l, [&] {
            if (e.ocupados > 0) return false;
            for (const auto& f : e.filas)
                if (!f.empty()) return false;
            return true;
        });
        escritos = std::move(e.ficheiros);
        e.ficheiros.clear();
        e.substituido.clear();
    }
    // Removed: every record comes again. A file that a writer was in the
    // middle of goes when that writer begins its next one, or stops.
}

bool PreparacaoExtraccao::TerminaEscritas() {
    Estado& e = *e_;
    if (!e.filas.empty() && !e.falhou.load()) {
        try {
            e.EntregaLote();
        } catch (...) {
            e.falhou.store(true);
        }
    }
    e.Para();
    return !e.falhou.load();
}

void PreparacaoExtraccao::Abandona() noexcept {
    Estado& e = *e_;
    {
        std::lock_guard l(e.m);
        e.falhou.store(true);
        e.temTarefa.notify_all();
        e.mudou.notify_all();
    }
    if (e.pasta) e.pasta->AbandonaEsperas();
}

std::optional<std::span<const std::uint8_t>> PreparacaoExtraccao::Bytes(std::size_t k) const {
    if (k == 0 || k > e_->memoria.size() || !e_->memoria[k - 1].ha) return std::nullopt;
    const Estado::Guardado& g = e_->memoria[k - 1];
    return std::span<const std::uint8_t>(g.dados, g.n);
}

plataforma::FicheiroEmEspera* PreparacaoExtraccao::De(std::size_t k) const {
    if (k == 0 || k > e_->ficheiros.size()) return nullptr;
    return e_->ficheiros[k - 1].get();
}

std::size_t PreparacaoExtraccao::Ficheiros() const {
    std::lock_guard l(e_->m);
    std::size_t n = 0;
    for (const auto& f : e_->ficheiros) n += f != nullptr;
    return n;
}

const std::string& PreparacaoExtraccao::pasta() const {
    return e_->caminho;
}

}  // namespace pacotim
