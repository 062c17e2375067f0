// Extraction of many entries at once, on several threads, for front ends
// that do not need their events pumped (the command-line tool).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pacotim {

class TrfBuilder;

struct ResultadoExtraccao {
    std::string destino;   // empty when destinoDe refused the name
    bool escrito = false;  // false: the entry has no record, or it failed
    std::string erro;      // why it failed; empty otherwise
    // The earlier name of this call whose file this one replaced: the same
    // destination, or one that differs only in case where the file system
    // ignores case.
    std::optional<std::size_t> substituiu;
};

// Writes the bytes of each named entry (as ExtrairFicheiro would) to
// destinoDe(name), each file atomically, on up to `threads` threads (fewer
// for small files, which gain nothing from more). Entries whose destinations
// differ at most in letter case are written one after another in their
// order, so the last one wins as when they are extracted one by one, also
// where the file system ignores case. feito(i, result)
// runs on the calling thread for every name in order, as soon as that name
// and all before it are done. destinoDe runs on the calling thread; a
// pacotim::Erro it raises becomes that name's failure.
void ExtraiEmParalelo(TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                      const std::function<std::string(const std::string&)>& destinoDe,
                      unsigned threads,
                      const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito);

}  // namespace pacotim
