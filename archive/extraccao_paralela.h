// Extraction of many entries at once, on several threads, with the calling
// thread free to keep a front end's window alive.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ficheiros.h"

namespace pacotim {

class TrfBuilder;

struct ResultadoExtraccao {
    std::string destino;   // empty when destinoDe refused the name
    bool escrito = false;  // false: the entry has no record, or it failed
    std::string erro;      // why it failed; empty otherwise
    // Not written, and no failure: its destination was taken when the file
    // was to be published without replacing (Publicacao::SoCria).
    bool existia = false;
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
//
// The calling thread writes nothing itself (but on one thread): it wakes at
// least every Ritmo::kIntervalo, hands on the results done by then and runs
// plataforma::CorreEventosPendentes() (on one thread, after each file). Whatever that or feito raises
// (plataforma::Interrupcao) stops the run: each worker finishes the file it
// is writing, which is then whole, and takes no other; the results finished
// by then that feito has not had are handed to it, in order, with gaps for
// the names not written (not after feito itself raised); then the exception
// goes on to the caller. The workers start each file through the gate
// installed with the calling thread's pump handler (plataforma::PortaoDaBomba),
// if any: none starts while it is closed.
// With Publicacao::SoCria no file is replaced, also one that appeared after
// the call began: such a name gets existia instead of being written.
void ExtraiEmParalelo(TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                      const std::function<std::string(const std::string&)>& destinoDe,
                      unsigned threads,
                      const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
                      plataforma::Publicacao publicacao = plataforma::Publicacao::Substitui);

}  // namespace pacotim
