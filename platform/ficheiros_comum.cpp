// The parts of the file services that every platform shares.
#include <mutex>
#include <set>

#include "ficheiros.h"

namespace pacotim::plataforma {
namespace {

std::mutex guarda;
std::multiset<std::string> marcados;

}  // namespace

ApenasCria::ApenasCria(std::string caminho) : caminho_(std::move(caminho)) {
    std::lock_guard<std::mutex> l(guarda);
    marcados.insert(caminho_);
}

ApenasCria::~ApenasCria() {
    std::lock_guard<std::mutex> l(guarda);
    marcados.erase(marcados.find(caminho_));
}

bool ApenasCria::Marcado(const std::string& caminho) {
    std::lock_guard<std::mutex> l(guarda);
    return marcados.contains(caminho);
}

}  // namespace pacotim::plataforma
