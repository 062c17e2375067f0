// Which entries an extraction writes, and where: one plan that every front
// end builds and then narrows by its answer about existing files and about
// entries that would land on one file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/extraccao_paralela.h"

namespace pacotim {

class TrfBuilder;

// What is already at a destination (a link is not followed).
enum class TipoExistente { Nada, Ficheiro, Pasta, Ligacao, Especial };

struct PlanoExtraccao {
    struct Alvo {
        std::string nome;     // the entry
        std::string destino;  // the file it is written to
        TipoExistente existente = TipoExistente::Nada;
        std::size_t grupo = 0;   // index into grupos
        std::size_t indice = 0;  // position of the name's first occurrence in nomes
    };
    struct Recusa {
        std::string nome;
        // Why its name cannot make a file in the folder: the whole sentence,
        // naming the entry (ErroNomeDestino's message).
        std::string motivo;
        std::size_t indice = 0;  // as in Alvo
    };
    std::string pasta;
    // Each name once, in the order given, that has a record and a usable file name.
    std::vector<Alvo> alvos;
    // Names with no record in the stored archive (added since it was opened,
    // or not in it at all), in the order given, once each.
    std::vector<std::string> semRegisto;
    std::vector<Recusa> recusados;
    // Alvos that land on one file: the same destination, or one that differs
    // only in case where the file system ignores it; indices into alvos,
    // groups in the order of their first member. Every alvo is in one group.
    std::vector<std::vector<std::size_t>> grupos;
    // Whether the folder was taken to ignore letter case. It is looked at
    // only when two destinations differ in case alone (false otherwise),
    // with plataforma::CaixaDaPasta, which writes nothing; where that cannot
    // tell, the folder is taken to ignore case.
    bool caixaIgnorada = false;

    bool HaExistentes() const;
    bool HaRepetidos() const;
};

// Whether the plan looks at what is at each destination (Alvo::existente):
// a front end that asks about existing files needs it; one that always
// replaces does not, and leaves every existente as Nada.
enum class Exame { Destinos, SemDestinos };

// nomes: entry names in the order chosen; a repeated name counts once.
// Looks at the destinations and the folder; writes nothing.
PlanoExtraccao PlaneiaExtraccao(const TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                                const std::string& pasta, Exame exame = Exame::Destinos);

enum class Substituicao {
    Substituir,     // every alvo; of a group the last one is what stays
    NaoSubstituir,  // only alvos whose destination is free, and of each group its first
};
// The alvos to write, as indices into p.alvos, in order.
std::vector<std::size_t> Escolhidos(const PlanoExtraccao& p, Substituicao s);

// What an extraction did, for the texts a front end writes.
struct ResumoExtraccao {
    // The files written: each group counts once, however many of its alvos
    // replaced one another there.
    std::size_t ficheiros = 0;
    // The alvos that failed, with the reason (the whole sentence).
    std::vector<std::pair<std::size_t, std::string>> falhas;
    // The alvos left out because their file appeared after the plan was made
    // (Substituicao::NaoSubstituir only).
    std::vector<std::size_t> existiam;
    // The names that have no record yet: added since the archive was opened.
    std::vector<std::string> porGravar;
    // An interruption stopped it before every chosen alvo was done.
    bool interrompida = false;
};

// Writes the chosen alvos (EscreveAlvos: results in order, the pump, the
// gate), streaming their bytes from the stored archive, and returns what it
// did. feito(a, result), if given, gets each result as it comes, with a the
// index into p.alvos; result.substituiu is an index into p.alvos too. s is
// the answer they were chosen by: with NaoSubstituir nothing is replaced,
// also a file that appeared after the plan was made; that alvo gets
// result.existia. An interruption (plataforma::Interrupcao) from the events
// ends the run and is returned as interrompida; any other exception goes on
// to the caller. Raises ArquivoInvalido when a stored archive that a save
// let go no longer reads, and ErroArquivoAlterado when it changed in place.
// preparados, if given, is what the archive's open wrote into p.pasta
// (concluded, and true): the alvos whose records it holds are published
// from there, with the same checks and results, instead of being read again.
ResumoExtraccao ExtraiPlano(
    TrfBuilder& arquivo, const PlanoExtraccao& p, const std::vector<std::size_t>& escolhidos,
    Substituicao s, unsigned threads,
    const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito = {},
    const PreparacaoExtraccao* preparados = nullptr);

}  // namespace pacotim
