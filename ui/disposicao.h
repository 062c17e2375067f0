// Where each control of the main window goes, in 1/1440 inch (15 to a
// logical pixel at 96 dpi), and what it shows at load. Every face draws
// from this table.
#pragma once

#include <span>

#include "ui/face.h"

namespace pacotim::ui {

inline constexpr int kLarguraCliente = 6060;
inline constexpr int kAlturaCliente = 4125;
// The status bar's two panels.
inline constexpr int kLarguraPainel1 = 4600;
inline constexpr int kLarguraPainel2 = 1440;
// How far each folder of Dir1 stands right of its parent.
inline constexpr int kRecuoPasta = 150;

struct Colocacao {
    Controlo controlo;
    const char* nome;  // "Drive1"...
    int esquerda, topo, largura, altura;  // in the container's client area
    int tab;                              // place in the Tab order; -1: none
    bool foco;                            // whether it takes the keyboard focus
    const char* legenda;                  // button captions; "" otherwise
    bool dentroDeFrame1;                  // List1 lies inside Frame1
};

std::span<const Colocacao> Disposicao();
const Colocacao& ColocacaoDe(Controlo c);

// Units to device pixels at dpi dots per inch, rounded to the nearest.
int Px(int unidades, int dpi = 96);

}  // namespace pacotim::ui
