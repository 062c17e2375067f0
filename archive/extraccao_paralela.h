// The extraction's writers: the chosen entries of a plan streamed from the
// stored archive into their files, on several threads, with the calling
// thread free to keep a front end's window alive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/arquivo_guardado.h"
#include "platform/ficheiros.h"

namespace pacotim {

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
    // When given, its bytes already wait in this file of the destination's
    // folder (PreparacaoExtraccao), which is published instead of reading
    // the record again.
    plataforma::FicheiroEmEspera* espera = nullptr;
    // When given, its bytes, kept in memory (PreparacaoExtraccao), which
    // are written instead of reading the record again.
    std::optional<std::span<const std::uint8_t>> bytes;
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

// The extraction done during the open's walk (a ReceptorRegistos for
// ArquivoGuardado::Percorre): each record that may be extracted is kept as
// it is inflated, until the verdict: a small one in memory, up to a few tens
// of MiB in all; any other in a file of its own that waits unpublished in the
// target folder (plataforma::FicheiroEmEspera), written by writer threads so
// that the walk is not held up, small ones several to a job; at most a few
// MiB per writer are in flight. Of a name met more than once only the last
// record is kept: an earlier one's file goes when the next begins. Publishing
// is left to EscreveAlvos (through ExtraiPlano); whatever is not published
// is removed when the object goes. When the walk starts over, what was kept
// is dropped and written again. Its methods never raise into the walk: a
// failure (a file that cannot be written) only makes TerminaEscritas false.
class PreparacaoExtraccao : public ReceptorRegistos {
  public:
    // pasta: the target folder. nomes: the entries (UTF-8) whose records are
    // written, every one when empty; a record whose name cannot make a file
    // in the folder is not.
    PreparacaoExtraccao(std::string pasta, unsigned threads, std::vector<std::string> nomes = {});
    ~PreparacaoExtraccao() override;
    PreparacaoExtraccao(const PreparacaoExtraccao&) = delete;
    PreparacaoExtraccao& operator=(const PreparacaoExtraccao&) = delete;

    void Comeca(std::size_t k, const RegistoGuardado& r) override;
    void Dados(const std::uint8_t* dados, std::size_t n) override;
    void Recomeca() override;

    // After the walk: hands the writers what is left and waits until they
    // have written it. False when a file could not be written: then none of
    // them may be used.
    bool TerminaEscritas();
    // The file that holds record k (from 1) whole, after TerminaEscritas;
    // null when that record was not written.
    plataforma::FicheiroEmEspera* De(std::size_t k) const;
    // Record k's bytes when they are kept in memory, after TerminaEscritas.
    std::optional<std::span<const std::uint8_t>> Bytes(std::size_t k) const;
    // How many files of records it holds (for tests).
    std::size_t Ficheiros() const;
    const std::string& pasta() const;
    // From any thread, while the object lives (a signal that ends the
    // process): removes every file it made that still waits, and makes no
    // other. A file published meanwhile has its own name and stays.
    void Abandona() noexcept;

    struct Estado;

  private:
    std::unique_ptr<Estado> e_;
};

}  // namespace pacotim
