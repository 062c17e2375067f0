#include "extraccao_paralela.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include "archive/TrfBuilder.h"
#include "envelope/ritmo.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {
namespace {

// Small files cost mostly the folder's own work (a name made, a link), which
// the file system does one at a time per folder: past a few threads they
// only wait for each other. Larger ones are mostly copying, which spreads.
constexpr std::size_t kThreadsPequenos = 4;
constexpr std::size_t kBytesPequeno = 64 * 1024;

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

// Whether two paths name one file now (false when either is missing).
bool MesmoFicheiro(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(plataforma::CaminhoFs(a), plataforma::CaminhoFs(b), ec) &&
           !ec;
}

struct Grupo {
    std::vector<std::size_t> membros;  // in list order
    std::size_t bytes = 0;
};

}  // namespace

void ExtraiEmParalelo(TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                      const std::function<std::string(const std::string&)>& destinoDe,
                      unsigned threads,
                      const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
                      plataforma::Publicacao publicacao) {
    const std::size_t n = nomes.size();
    std::vector<ResultadoExtraccao> resultados(n);
    std::vector<std::optional<std::span<const std::uint8_t>>> dados(n);

    // On this thread: destinations, records, and the names grouped by
    // destination in their order. Names that a file system ignoring case
    // takes for one file share a group, so that one thread writes them in
    // turn wherever the folder may be.
    std::vector<Grupo> grupos;
    std::unordered_map<std::string, std::size_t> grupoDe;
    std::unique_ptr<std::atomic<bool>[]> pronto(new std::atomic<bool>[n]{});
    Ritmo ritmo;
    for (std::size_t i = 0; i < n; ++i) {
        ritmo.TalvezBombeie();
        try {
            resultados[i].destino = destinoDe(nomes[i]);
            dados[i] = arquivo.DadosRegisto(nomes[i]);
        } catch (const Erro& e) {
            resultados[i].destino.clear();
            resultados[i].erro = e.what();
        }
        if (!dados[i]) {
            pronto[i].store(true);
            continue;
        }
        auto [it, novo] =
            grupoDe.try_emplace(plataforma::ChaveSemCaixa(resultados[i].destino), grupos.size());
        if (novo) grupos.emplace_back();
        grupos[it->second].membros.push_back(i);
        grupos[it->second].bytes += dados[i]->size();
    }

    // Each folder is opened once; names in one that cannot be opened are
    // written by path, which reports the reason for each.
    std::map<std::string, std::unique_ptr<plataforma::PastaDeEscrita>> pastas;
    std::vector<const plataforma::PastaDeEscrita*> pastaDe(n, nullptr);
    for (const Grupo& g : grupos) {
        for (std::size_t i : g.membros) {
            const std::size_t fim = FimDaPasta(resultados[i].destino);
            if (fim == std::string::npos) continue;
            auto [it, nova] = pastas.try_emplace(resultados[i].destino.substr(0, fim));
            if (nova) {
                try {
                    it->second = std::make_unique<plataforma::PastaDeEscrita>(it->first);
                } catch (const Erro&) {
                }
            }
            pastaDe[i] = it->second.get();
        }
    }

    // Large groups first, biggest first, on every thread; small ones in
    // list order, on a few.
    std::vector<std::size_t> grandes, pequenos;
    for (std::size_t g = 0; g < grupos.size(); ++g)
        (grupos[g].bytes >= kBytesPequeno ? grandes : pequenos).push_back(g);
    std::stable_sort(grandes.begin(), grandes.end(),
                     [&](std::size_t a, std::size_t b) { return grupos[a].bytes > grupos[b].bytes; });
    const std::size_t pedidas = std::max(threads, 1u);
    const std::size_t paraPequenos = std::min({pedidas, kThreadsPequenos, pequenos.size()});
    const std::size_t nThreads = std::min(pedidas, grandes.size() + paraPequenos);

    std::atomic<std::size_t> proximoGrande{0}, proximoPequeno{0};
    // Set when this thread stops the run: the workers take no further name.
    std::atomic<bool> parar{false};
    // Hands the results on in order, as far as they are ready (this thread);
    // whether it handed any.
    std::atomic<std::size_t> relatado{0};
    bool emFeito = false;
    auto relata = [&] {
        bool algum = false;
        for (std::size_t i; (i = relatado.load()) < n && pronto[i].load();) {
            emFeito = true;
            feito(i, resultados[i]);
            emFeito = false;
            relatado.store(i + 1);
            algum = true;
        }
        return algum;
    };
    // This thread wakes at each Ritmo::kIntervalo to hand on what is done;
    // the workers wake it early only when the last name is done.
    std::mutex m;
    std::condition_variable mudou;
    std::atomic<std::size_t> porFazer{0};
    for (const Grupo& g : grupos) porFazer += g.membros.size();
    // While the front end holds its gate closed, no worker starts a file.
    plataforma::Portao* const portao = plataforma::PortaoDaBomba();
    auto escreveGrupo = [&](const Grupo& g) {
        std::vector<std::size_t> escritos;  // of this group, in order
        for (std::size_t i : g.membros) {
            if (!plataforma::PassaPor(
                    portao, [&] { return !parar.load(); }, [&] { return parar.load(); }))
                return;
            ResultadoExtraccao r;
            r.destino = resultados[i].destino;
            try {
                if (pastaDe[i])
                    pastaDe[i]->EscreveFicheiro(r.destino.substr(FimDaPasta(r.destino)),
                                                dados[i]->data(), dados[i]->size(), publicacao);
                else
                    plataforma::EscreveFicheiro(r.destino, dados[i]->data(), dados[i]->size(),
                                                plataforma::Sincronia::Nao, publicacao);
                r.escrito = true;
            } catch (const ErroJaExiste&) {
                r.existia = true;
            } catch (const Erro& e) {
                r.erro = e.what();
            } catch (const std::bad_alloc&) {
                r.erro = "Não foi possível escrever " + Aspas(r.destino) +
                         ": memória insuficiente";
            }
            if (r.escrito) {
                // The latest file of this run that the new one took the
                // place of: the same path, or one that differs in case on a
                // file system that ignores it.
                for (auto j = escritos.rbegin(); j != escritos.rend(); ++j) {
                    const std::string& antes = resultados[*j].destino;
                    if (antes == r.destino || MesmoFicheiro(antes, r.destino)) {
                        r.substituiu = *j;
                        break;
                    }
                }
                escritos.push_back(i);
            }
            resultados[i] = std::move(r);
            pronto[i].store(true);
            if (porFazer.fetch_sub(1) == 1) {
                std::lock_guard l(m);
                mudou.notify_one();
            }
        }
    };
    auto trabalha = [&](std::size_t k) {
        for (std::size_t g; (g = proximoGrande.fetch_add(1)) < grandes.size();)
            escreveGrupo(grupos[grandes[g]]);
        if (k >= paraPequenos) return;
        for (std::size_t g; (g = proximoPequeno.fetch_add(1)) < pequenos.size();)
            escreveGrupo(grupos[pequenos[g]]);
    };

    if (nThreads <= 1) {
        // In list order on this thread, so that each name is reported as
        // soon as it is written; the events run after each one.
        for (const Grupo& g : grupos) {
            escreveGrupo(g);
            relata();
            ritmo.Bombeia();
        }
        relata();
        return;
    }

    // This thread only hands the results on and runs the events, as the
    // results come and at least every Ritmo::kIntervalo, so that a window
    // stays alive however long one file takes.
    std::vector<std::thread> workers;
    struct Junta {
        std::vector<std::thread>& w;
        std::atomic<bool>& parar;
        plataforma::Portao* portao;
        ~Junta() {
            parar.store(true);
            plataforma::AcordaPortao(portao);
            for (auto& t : w) t.join();
        }
    } junta{workers, parar, portao};
    for (std::size_t k = 0; k < nThreads; ++k) workers.emplace_back(trabalha, k);
    try {
        std::unique_lock l(m);
        while (relatado.load() < n) {
            mudou.wait_until(l, ritmo.Limite(), [&] { return porFazer.load() == 0; });
            l.unlock();
            if (relata() || Ritmo::Relogio::now() >= ritmo.Limite()) ritmo.Bombeia();
            l.lock();
        }
    } catch (...) {
        // Stopped by the events (an interruption) or by feito: the workers
        // finish the file each one is writing, which is then whole, and take
        // no other. What was written is still handed on, unless feito itself
        // failed; the names not written get no result.
        parar.store(true);
        plataforma::AcordaPortao(portao);
        for (auto& t : workers) t.join();
        workers.clear();
        if (!emFeito) {
            for (std::size_t i = relatado.load(); i < n; ++i)
                if (pronto[i].load()) feito(i, resultados[i]);
        }
        throw;
    }
}

}  // namespace pacotim
