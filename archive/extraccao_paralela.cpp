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
                      const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito) {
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
    for (std::size_t i = 0; i < n; ++i) {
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
    // Hands the results on in order, as far as they are ready (this thread).
    std::size_t relatado = 0;
    auto relata = [&] {
        while (relatado < n && pronto[relatado].load(std::memory_order_acquire)) {
            feito(relatado, resultados[relatado]);
            ++relatado;
        }
    };
    // This thread works too, and reports between its own files; it sleeps
    // only once its share is done, so the others wake it only then.
    std::mutex m;
    std::condition_variable mudou;
    std::atomic<bool> esperando{false};
    auto escreveGrupo = [&](const Grupo& g, bool aqui) {
        std::vector<std::size_t> escritos;  // of this group, in order
        for (std::size_t i : g.membros) {
            ResultadoExtraccao r;
            r.destino = resultados[i].destino;
            try {
                if (pastaDe[i])
                    pastaDe[i]->EscreveFicheiro(r.destino.substr(FimDaPasta(r.destino)),
                                                dados[i]->data(), dados[i]->size());
                else
                    plataforma::EscreveFicheiro(r.destino, dados[i]->data(), dados[i]->size(),
                                                plataforma::Sincronia::Nao);
                r.escrito = true;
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
            if (aqui) {
                relata();
            } else if (esperando.load()) {
                std::lock_guard l(m);
                mudou.notify_one();
            }
        }
    };
    auto trabalha = [&](std::size_t k) {
        for (std::size_t g; (g = proximoGrande.fetch_add(1)) < grandes.size();)
            escreveGrupo(grupos[grandes[g]], k == 0);
        if (k >= paraPequenos) return;
        for (std::size_t g; (g = proximoPequeno.fetch_add(1)) < pequenos.size();)
            escreveGrupo(grupos[pequenos[g]], k == 0);
    };

    if (nThreads <= 1) {
        // In list order, so that each name is reported as soon as it is written.
        for (const Grupo& g : grupos) escreveGrupo(g, true);
        relata();
        return;
    }
    std::vector<std::thread> workers;
    struct Junta {
        std::vector<std::thread>& w;
        ~Junta() {
            for (auto& t : w) t.join();
        }
    } junta{workers};
    for (std::size_t k = 1; k < nThreads; ++k) workers.emplace_back(trabalha, k);
    trabalha(0);
    relata();
    esperando.store(true);
    std::unique_lock l(m);
    while (relatado < n) {
        mudou.wait(l, [&] { return pronto[relatado].load(); });
        l.unlock();
        relata();
        l.lock();
    }
}

}  // namespace pacotim
