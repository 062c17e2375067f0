#include "extraccao_paralela.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include "archive/TrfBuilder.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {

void ExtraiEmParalelo(TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                      const std::function<std::string(const std::string&)>& destinoDe,
                      unsigned threads,
                      const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito) {
    const std::size_t n = nomes.size();
    std::vector<ResultadoExtraccao> resultados(n);
    std::vector<std::optional<std::span<const std::uint8_t>>> dados(n);

    // On this thread: destinations, records, and the names grouped by
    // destination in their order.
    std::vector<std::vector<std::size_t>> grupos;
    std::unordered_map<std::string, std::size_t> grupoDe;
    std::vector<char> pronto(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            resultados[i].destino = destinoDe(nomes[i]);
            dados[i] = arquivo.DadosRegisto(nomes[i]);
        } catch (const Erro& e) {
            resultados[i].destino.clear();
            resultados[i].erro = e.what();
        }
        if (!dados[i]) {
            pronto[i] = 1;
            continue;
        }
        auto [it, novo] = grupoDe.try_emplace(resultados[i].destino, grupos.size());
        if (novo) grupos.emplace_back();
        grupos[it->second].push_back(i);
    }

    std::mutex m;
    std::condition_variable mudou;
    std::atomic<std::size_t> proximo{0};
    // Hands the results on in order, as far as they are ready; called
    // with m held, which it lets go while the caller's callback runs.
    std::size_t relatado = 0;
    auto relata = [&](std::unique_lock<std::mutex>& l) {
        while (relatado < n && pronto[relatado]) {
            const std::size_t i = relatado++;
            l.unlock();
            feito(i, resultados[i]);
            l.lock();
        }
    };
    const std::size_t nThreads =
        std::min<std::size_t>(std::max(threads, 1u), grupos.size());
    // On one thread the work runs here, and reports as it goes.
    const bool aqui = nThreads <= 1;
    auto trabalha = [&] {
        for (std::size_t g; (g = proximo.fetch_add(1)) < grupos.size();) {
            for (std::size_t i : grupos[g]) {
                ResultadoExtraccao r;
                r.destino = resultados[i].destino;
                try {
                    plataforma::EscreveFicheiro(r.destino, dados[i]->data(), dados[i]->size(),
                                                plataforma::Sincronia::Nao);
                    r.escrito = true;
                } catch (const Erro& e) {
                    r.erro = e.what();
                } catch (const std::bad_alloc&) {
                    r.erro = "Não foi possível escrever " + Aspas(r.destino) +
                             ": memória insuficiente";
                }
                std::unique_lock l(m);
                resultados[i] = std::move(r);
                pronto[i] = 1;
                if (aqui) {
                    relata(l);
                } else {
                    l.unlock();
                    mudou.notify_one();
                }
            }
        }
    };

    std::vector<std::thread> workers;
    if (aqui) {
        trabalha();
        std::unique_lock l(m);
        relata(l);
        return;
    }
    struct Junta {
        std::vector<std::thread>& w;
        ~Junta() {
            for (auto& t : w) t.join();
        }
    } junta{workers};
    for (std::size_t k = 0; k < nThreads; ++k) workers.emplace_back(trabalha);
    std::unique_lock l(m);
    while (relatado < n) {
        relata(l);
        if (relatado < n) mudou.wait(l, [&] { return pronto[relatado] != 0; });
    }
}

}  // namespace pacotim
