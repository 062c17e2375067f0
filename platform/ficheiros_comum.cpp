// The parts of the file services that every platform shares.
#include "ficheiros_comum.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "ficheiros.h"

namespace pacotim::plataforma {
namespace {

// Guards marcados. The count vivos also changes under it, but Marcado reads that without the lock.
std::mutex guarda;
// A multiset, as two objects may mark the same path at once; the path stays marked until the last
// of them goes.
std::multiset<std::string> marcados;
// How many objects live, so that the usual case takes no lock.
std::atomic<int> vivos{0};

}  // namespace

std::unique_ptr<EscritaAtomica> FicheiroEmEspera::Escrita(const std::string& nome,
                                                          Publicacao publicacao) {
    try {
        return std::unique_ptr<EscritaAtomica>(new EscritaAtomica(*this, nome, publicacao));
    } catch (...) {
        // A constructor that throws before taking the file over leaves it with this object, so it
        // is removed here. Remove skips whatever was already handed over.
        Remove();
        throw;
    }
}

ApenasCria::ApenasCria(std::string caminho) : caminho_(std::move(caminho)) {
    std::lock_guard<std::mutex> l(guarda);
    marcados.insert(caminho_);
    vivos.fetch_add(1);
}

ApenasCria::~ApenasCria() {
    std::lock_guard<std::mutex> l(guarda);
    // Erasing by iterator takes out one entry; erasing by value would also drop the marks of other
    // live objects for this path.
    marcados.erase(marcados.find(caminho_));
    vivos.fetch_sub(1);
}

bool ApenasCria::Marcado(const std::string& caminho) {
    if (vivos.load() == 0) return false;
    std::lock_guard<std::mutex> l(guarda);
    // Paths are compared as text: "a/b" and "./a/b" are different marks.
    return marcados.contains(caminho);
}

void EscritaAtomica::Verifica(const std::function<void()>& verifica) {
    // The seam runs even when there is no check to make.
    if (const auto antes = comum::antesDaVerificacao.load(std::memory_order_relaxed))
        antes(destino_);
    if (!verifica) return;
    try {
        verifica();
    } catch (...) {
        // The unpublished file is dropped before the caller sees the exception, so the destination
        // stays as it was.
        Abandona();
        throw;
    }
}

void EscreveFicheiro(const std::string& destino, const void* dados, std::size_t n,
                     Sincronia sincronia, Publicacao publicacao) {
    EscritaAtomica escrita(destino, sincronia, Ligacao::Substitui, publicacao);
    escrita.Escreve(dados, n);
    escrita.Conclui();
}

void FalhaEscritasAlemDe(std::int64_t bytes) {
    // Every negative value means no limit. With a limit of 10, a file holding 8 bytes takes 2 of
    // the next 5, and then the write fails.
    comum::limiteDeEscrita.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed);
}

void AntesDaVerificacaoFinal(void (*f)(const std::string& destino)) {
    comum::antesDaVerificacao.store(f, std::memory_order_relaxed);
}

void DepoisDosPassosDoTemporario(void (*f)(const std::string& temporario)) {
    comum::depoisDoPasso.store(f, std::memory_order_relaxed);
}

namespace comum {

std::atomic<std::int64_t> limiteDeEscrita{-1};
std::atomic<void (*)(const std::string&)> antesDaVerificacao{nullptr};
std::atomic<void (*)(const std::string&)> depoisDoPasso{nullptr};

bool FormaDeTemporario(std::string_view nome, std::string_view sufixo) {
    if (!nome.starts_with(kPrefixoTemporario) || !nome.ends_with(sufixo)) return false;
    nome.remove_prefix(kPrefixoTemporario.size());
    nome.remove_suffix(sufixo.size());
    const auto traco = nome.find('-');
    // The dash's position is the number of pid digits, which must be 1 to 10.
    if (traco == 0 || traco == std::string_view::npos || traco > 10) return false;
    for (char c : nome.substr(0, traco))
        if (c < '0' || c > '9') return false;
    const std::string_view ficha = nome.substr(traco + 1);
    // With no sufixo given, a name ending in ".espera" fails here: 32 + 7 = 39 characters.
    if (ficha.size() != 32) return false;
    for (char c : ficha)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string Ficha() {
    // One generator per thread, so drawing needs no lock.
    thread_local std::mt19937_64 gerador = [] {
        std::random_device fonte;
        std::seed_seq semente{fonte(), fonte(), fonte(), fonte(),
                              fonte(), fonte(), fonte(), fonte()};
        return std::mt19937_64(semente);
    }();
    static const char kDigitos[] = "0123456789abcdef";
    std::string ficha;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t v = gerador();
        // Takes the lowest four bits first: a value ending in 0x2f gives "f", then "2".
        for (int j = 0; j < 16; ++j, v >>= 4) ficha += kDigitos[v & 15];
    }
    return ficha;
}

bool PrimeiraVezNaPasta(const std::string& pasta) {
    static std::mutex guarda;
    static std::set<std::string> vistas;
    std::lock_guard<std::mutex> l(guarda);
    // The folder counts as seen from here on, even if the caller then fails to open it.
    return vistas.insert(pasta).second;
}

}  // namespace comum

}  // namespace pacotim::plataforma
