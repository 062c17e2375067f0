// What the Win32 face computes without a window: the controls' rectangles at
// a DPI, the drives and the two folder lists as read from disk, the widths
// of the question's buttons, and the texts that Win32 takes in its own form.
// UTF-8 in and out, except where a Win32 call takes the text as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/face.h"

namespace pacotim::ui::win32 {

// A control's rectangle in device pixels in the window's client area (List1
// too, which the face places over Frame1). Edges are rounded, not sizes, so
// controls that meet in the layout meet on screen at every DPI.
struct Retangulo {
    int esquerda, topo, direita, fundo;
    int Largura() const { return direita - esquerda; }
    int Altura() const { return fundo - topo; }
};
Retangulo RetanguloDe(Controlo c, int dpi);

// The drive list's text of a drive: "c: [Sistema]", or "c:" with no label.
std::string TextoUnidade(std::string_view raiz, std::string_view etiqueta);
// The machine's drives, in letter order. Only fixed, optical and RAM drives
// are asked for their label: a floppy drive would spin up or wait for a
// disk, a network drive that is gone would keep the window waiting.
std::vector<Unidade> UnidadesDoSistema();

// One row of the directory list.
struct Pasta {
    std::string nome;     // as shown: "C:\" for the root, the folder's own name below it
    std::string caminho;  // the full path
    int nivel = 0;        // indentation: 0 for the root
    bool aberta = false;  // on the chain from the root down to the current folder
};
// The absolute, normalised form of a path, as Win32 gives it; "" when
// Win32 gives none.
std::wstring Completo(const std::wstring& w);
// The folder's absolute, normalised path ("C:\dados", "C:\"), or "" when it
// is not a folder that can be listed.
std::string PastaLegivel(const std::string& pasta);
// The chain from the root down to pasta, then pasta's subfolders without the
// hidden and system ones, sorted without regard to letter case. pasta is
// absolute and normalised (PastaLegivel). Raises ErroFicheiro when it
// cannot be listed.
std::vector<Pasta> ListaPastas(const std::string& pasta);
// The bare names of every file in pasta, hidden and system files included,
// sorted without regard to letter case. Raises ErroFicheiro when it cannot
// be listed.
std::vector<std::string> ListaFicheiros(const std::string& pasta);

// A row of push buttons, left to right, in the pixels of their window.
struct Botao {
    int esquerda, largura;
};
// The row with each button at least as wide as precisa says, its right end
// where it was and the gaps between the buttons kept: the buttons widen to
// the left. When the row would then start left of minimo it moves right
// until it does not, and the window must grow by *alargar pixels.
std::vector<Botao> AlargaFila(const std::vector<Botao>& fila, const std::vector<int>& precisa,
                              int minimo, int* alargar);
// The width a push button needs for a caption texto pixels wide, with the
// system's padding on each side: an average character of its font and the
// edge of a 3D border, both at the button's DPI.
int LarguraDeBotao(int texto, int caracterMedio, int borda);

// Where a window of largura x altura goes to be centred on its owner's
// rectangle dono, kept whole within the work area of the owner's screen
// (its left and top edge first, when it is larger than the area).
struct Ponto {
    int x, y;
};
Ponto CentroSobre(const Retangulo& dono, int largura, int altura, const Retangulo& area);

// UTF-16 for Win32, for text that is shown: bytes that are not UTF-8 show
// as replacement characters instead of raising ErroCodePage.
std::wstring Largo(std::string_view texto);
// A caption for a static or button control, shown as typed: "&" is doubled
// so that it marks no access key.
std::wstring SemAcesso(std::wstring_view texto);
// A file dialog's filter, "description|pattern|...", as Win32 takes it: each
// part ended by a NUL and the whole by a second one.
std::wstring FiltroWin32(std::string_view filtro);

}  // namespace pacotim::ui::win32
