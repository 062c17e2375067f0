// The extraction's writers: the chosen entries of a plan streamed from the
// stored archive into their files, on several threads, with the calling
// thread free to keep a front end's window alive.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ficheiros.h"

namespace pacotim {

class ArquivoGuardado;
struct RegistoGuardado;

struct ResultadoExtraccao {
    std::string destino;
    bool escrito = false;  // false: it failed, or existia
    std::string erro;      // why it failed; empty otherwise
    // Not written, and no failure: its destination was taken when the file
    // was to be published without replacing (Publicacao::SoCria).
    bool existia = false;
    // The earlier entry of this call whose file this one replaced: the one
    // written last before it in its group.
    std::optional<std::size_t> substituiu;
};

// One entry to write.
struct AlvoEscrita {
    const RegistoGuardado* registo;  // where its bytes lie in the stored archive
    std::string destino;
    // Entries of one group land on one file (the same destination, or one
    // that differs in case where the folder ignores it): they are written
    // one after another in their order, so the last one wins.
    std::size_t grupo = 0;
};

// Writes each alvo's bytes, read from arquivo, to its destination, each file
// atomically, on up to `threads` threads (fewer for small files, which gain
// nothing from more). feito(i, result) runs on the calling thread for every
// alvo in order, as soon as it and all before it are done.
//
// The records are read once, front to back in the archive's order, from the
// last resume point before the first; the stored archive is checked for a
// change in place before each one (ErroArquivoAlterado stops the run and
// goes on to the caller, as a stream that does not give the bytes opened
// does).
//
// The calling thread writes nothing itself (but on one thread): it wakes at
// least every Ritmo::kIntervalo, hands on the results done by then and runs
// plataforma::CorreEventosPendentes() (on one thread, after each file).
// Whatever that or feito raises (plataforma::Interrupcao) stops the run:
// each worker finishes the file it is writing, which is then whole, and
// takes no other; the results finished by then that feito has not had are
// handed to it, in order, with gaps for the alvos not written (not after
// feito itself raised); then the exception goes on to the caller. Every file
// is started through the gate installed with the calling thread's pump
// handler (plataforma::PortaoDaBomba), if any: none starts while it is
// closed. With Publicacao::SoCria no file is replaced, also one that
// appeared after the call began: such an alvo gets existia instead.
void EscreveAlvos(const ArquivoGuardado& arquivo, const std::vector<AlvoEscrita>& alvos,
                  unsigned threads,
                  const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
                  plataforma::Publicacao publicacao = plataforma::Publicacao::Substitui);

}  // namespace pacotim
