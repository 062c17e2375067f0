/*
 * Keeps the main window's geometry in one constant table, read whole or searched by control, and
 * converts its units to pixels at a given dpi.
 */
#include "ui/disposicao.h"

#include <array>
#include <stdexcept>

namespace pacotim::ui {
namespace {

using C = Controlo;

// Row order is not Tab order: ButAdicionar is the fourth row but has place 0. StatusBar1 ends at
// 3795 + 330 = 4125, which is kAlturaCliente, so these change together.
constexpr std::array<Colocacao, 12> kTabela{{
    {C::Drive1, "Drive1", 0, 90, 1950, 315, 4, true, "", false},
    {C::Dir1, "Dir1", 0, 435, 1950, 1440, 5, true, "", false},
    {C::File1, "File1", 0, 1890, 1965, 1455, 3, true, "", false},
    {C::ButAdicionar, "ButAdicionar", 0, 3360, 1965, 375, 0, true, "Adicionar ->", false},
    {C::Frame1, "Frame1", 2040, 0, 2415, 3735, 6, false, "", false},
    {C::List1, "List1", 105, 225, 2205, 3375, 7, true, "", true},
    {C::ButExtrair, "ButExtrair", 4560, 90, 1455, 375, 1, true, "Extrair", false},
    {C::butRemover, "butRemover", 4560, 570, 1455, 375, 10, true, "Remover", false},
    {C::Image1, "Image1", 5025, 1620, 480, 480, -1, false, "", false},
    {C::butCancelar, "butCancelar", 4560, 2880, 1455, 375, 9, true, "Cancelar", false},
    {C::butGravarSair, "butGravarSair", 4560, 3360, 1455, 375, 8, true, "Gravar e Sair", false},
    {C::StatusBar1, "StatusBar1", 0, 3795, 6060, 330, 2, false, "", false},
}};

}  // namespace

std::span<const Colocacao> Disposicao() {
    return kTabela;
}

const Colocacao& ColocacaoDe(Controlo c) {
    for (const Colocacao& k : kTabela)
        if (k.controlo == c) return k;
    throw std::out_of_range("controlo sem colocação");
}

int Px(int unidades, int dpi) {
    // 1440 units to the inch; halves round away from zero.
    const long long n = static_cast<long long>(unidades) * dpi;
    // Division truncates towards zero, so half of 1440 is added first, and a negative n is
    // mirrored to round alike: 90 units at 120 dpi give 10800, or 7.5 pixels, hence 8, and -90
    // gives -8.
    return static_cast<int>(n >= 0 ? (n + 720) / 1440 : -((-n + 720) / 1440));
}

}  // namespace pacotim::ui
