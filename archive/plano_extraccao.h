// Which entries an extraction writes, and where: one plan that every front
// end builds and then narrows by its answer about existing files and about
// entries that would land on one file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pacotim {

class TrfBuilder;

// What is already at a destination.
enum class Ocupante { Nada, Ficheiro, Pasta, Ligacao, Especial };

struct PlanoExtraccao {
    struct Alvo {
        std::string nome;      // the entry
        std::string destino;   // the file it is written to
        Ocupante existente = Ocupante::Nada;
        std::size_t grupo = 0;  // index into grupos
    };
    struct Recusa {
        std::string nome;
        std::string motivo;  // why its name cannot make a file in the folder
    };
    std::string pasta;
    // Each name once, in the order given, that has a record and a usable file name.
    std::vector<Alvo> alvos;
    // Names with no record in the stored archive (added since it was opened,
    // or not in it at all), in the order given, once each.
    std::vector<std::string> semRegisto;
    std::vector<Recusa> recusados;
    // Alvos that land on one file: the same destination, or one that differs
    // only in case where the file system may ignore it; indices into alvos,
    // groups in the order of their first member.
    std::vector<std::vector<std::size_t>> grupos;

    bool HaExistentes() const;
    bool HaRepetidos() const;
};

// nomes: entry names in the order chosen; a repeated name counts once.
PlanoExtraccao PlaneiaExtraccao(const TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                                const std::string& pasta);

enum class Substituicao {
    Substituir,     // every alvo; of a group the last one is what stays
    NaoSubstituir,  // only alvos whose destination is free, and of each group its first
};
// The alvos to write, as indices into p.alvos, in order.
std::vector<std::size_t> Escolhidos(const PlanoExtraccao& p, Substituicao s);

}  // namespace pacotim
