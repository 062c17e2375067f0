// The parts of the file services that every platform shares.
#include "ficheiros_comum.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <random>
#include <set>

#include "ficheiros.h"

namespace pacotim::plataforma {
namespace {

std::mutex guarda;
std::multiset<std::string> marcados;
// How many objects live, so that the usual case takes no lock.
std::atomic<int> vivos{0};

}  // namespace

ApenasCria::ApenasCria(std::string caminho) : caminho_(std::move(caminho)) {
    std::lock_guard<std::mutex> l(guarda);
    marcados.insert(caminho_);
    vivos.fetch_add(1);
}

ApenasCria::~ApenasCria() {
    std::lock_guard<std::mutex> l(guarda);
    marcados.erase(marcados.find(caminho_));
    vivos.fetch_sub(1);
}

bool ApenasCria::Marcado(const std::string& caminho) {
    if (vivos.load() == 0) return false;
    std::lock_guard<std::mutex> l(guarda);
    return marcados.contains(caminho);
}

void EscreveFicheiro(const std::string& destino, const void* dados, std::size_t n,
                     Sincronia sincronia) {
    EscritaAtomica escrita(destino, sincronia);
    escrita.Escreve(dados, n);
    escrita.Conclui();
}

namespace comum {

long PidDoTemporario(std::string_view nome) {
    if (!nome.starts_with(kPrefixoTemporario)) return 0;
    nome.remove_prefix(kPrefixoTemporario.size());
    const auto traco = nome.find('-');
    if (traco == 0 || traco == std::string_view::npos || traco + 1 == nome.size()) return 0;
    long pid = 0;
    const auto [fim, erro] = std::from_chars(nome.data(), nome.data() + traco, pid);
    if (erro != std::errc{} || fim != nome.data() + traco || pid <= 0 ||
        pid > std::numeric_limits<int>::max())
        return 0;
    return pid;
}

std::string LetrasAleatorias() {
    thread_local std::mt19937_64 gerador{std::random_device{}()};
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string letras;
    for (int i = 0; i < 10; ++i) letras += kLetras[gerador() % (sizeof kLetras - 1)];
    return letras;
}

bool PrimeiraVezNaPasta(const std::string& pasta) {
    static std::mutex guarda;
    static std::set<std::string> vistas;
    std::lock_guard<std::mutex> l(guarda);
    return vistas.insert(pasta).second;
}

}  // namespace comum

}  // namespace pacotim::plataforma
