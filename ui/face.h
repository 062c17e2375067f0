// The window's toolkit as the window's behaviour sees it. A face (Qt,
// Win32, a test's fake) implements it: it draws what it is told, forwards
// each event to the behaviour (GUImain), and decides nothing.
//
// Lifetimes and threads: the face outlives the behaviour. Whoever makes the
// face makes the behaviour on it once the controls exist, and destroys it
// first: the Qt face builds and owns its own; the Win32 program
// (app/main_win32.cpp) builds both and binds them with FaceWin32::Liga. The
// behaviour holds a reference to its face for its whole life and calls it
// on the window's event thread only. Every argument is valid for the call
// alone; the face copies what it keeps. Texts are UTF-8 everywhere; paths
// are the platform's own (with "\" on Windows).
//
// What a face forwards, on the event thread, to the behaviour it is bound
// to (nothing before it is bound, as while GUImain's constructor runs):
// - the five buttons' clicks, to their _Click handlers;
// - the Delete key in List1, to butRemover_Click;
// - a new item picked in Drive1, to Drive1_Change(index); Dir1 showing a new
//   folder, to Dir1_Change (see DefineCaminho);
// - each timer step, to Timer1_Timer; a change on disk of the folder the
//   lists show, to PastaMudou (coalescing bursts of changes is the face's);
// - Escape anywhere in the window, to Escape;
// - files and folders dropped anywhere on the window, by full path, to
//   FicheirosLargados (AceitaLargada says whether to show a drop is taken);
// - the close box or the system's close command, to PedeFecho: the window
//   closes only when it returns true, and the program ends with 0;
// - List1's tooltip for a row, from DicaEntrada(row); an empty text shows
//   none;
// - Ctrl+A in File1 or List1, to SeleccionaTudo(list);
// - a right-click on List1, the menu key or Shift+F10 there, to
//   MenuEntradas (with the point clicked, or none from the keyboard);
// - Ctrl+F anywhere in the window, to Procura(""); a printable character
//   typed in List1 (no Ctrl or Alt held), to Procura(character);
// - each change of the find field's text, to ProcuraMudou(text); Escape in
//   the field, to FechaProcura (not to Escape).
// Each control's accessible name and description come from ui/acessivel.h,
// the status panels' names from NomePainel as their texts change.
// The handlers show what fails in messages and panels, yet one may still
// let out a std::exception (memory, a call into the face). A face that
// cannot let it cross its toolkit catches it there and shows its message:
// the Win32 face does, as nothing may unwind through the system's frames.
// The Qt face does not catch, and Qt ends the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pacotim::ui {

// The controls the behaviour addresses; the names are the layout's.
enum class Controlo {
    Drive1,
    Dir1,
    File1,
    ButAdicionar,
    Frame1,
    List1,
    ButExtrair,
    butRemover,
    Image1,
    butCancelar,
    butGravarSair,
    StatusBar1,
};

// What a file dialog (open or save) is given.
struct DefinicoesAbrir {
    std::string titulo;
    std::string ficheiroInicial;  // name preset in the name box
    std::string filtro;           // "description|pattern" pairs: "Ficheiro trf (*.trf)|*.trf"
    std::string pastaInicial;
    int flags = 0;  // 4: no read-only box; 8: keep the process's current folder
};

// The answers a question can have; each button carries one.
enum class Resposta { OK, Sim, Nao, Substituir, NaoSubstituir, Cancelar, GravarNoutroSitio };

// A question, whole: the face shows exactly these words.
struct Pergunta {
    enum class Icone { Pergunta, Aviso };
    struct Botao {
        std::string texto;  // caption; an "&" marks the access key that follows it
        Resposta resposta;
    };
    std::string titulo;
    std::string texto;  // plain text, never markup; "\n" breaks lines
    std::vector<Botao> botoes;  // left to right
    Resposta defeito = Resposta::OK;  // the button Enter presses
    Resposta escape = Resposta::OK;   // the answer of a box closed unanswered (Esc, close box)
    Icone icone = Icone::Pergunta;
};

// One drive of the drive list.
struct Unidade {
    std::string raiz;   // the folder the directory list is given: "/", "/media/pen", "C:\"
    std::string texto;  // as the list shows it: "c: [Sistema]"; the root where there is no label
};

// One item of a context menu.
struct ItemMenu {
    std::string texto;  // "": a separator
    bool activo = true;
    bool marcado = false;  // shown checked
};

// Where a context menu opens: a point of the list's client area, in device
// pixels. From the keyboard there is none, and the face opens the menu at
// the list's current row (at its top left corner when there is none).
struct PontoMenu {
    int x = 0, y = 0;
};

// The find field over List1's bottom edge: shown or not, its text, and the
// count beside it ("12 de 32 767").
struct EstadoProcura {
    bool aberta = false;
    std::string texto;
    std::string contagem;
    bool foco = false;  // the field takes the keyboard focus
};

// How the program ends: the status, and the reason already shown to the user
// (empty for a normal end). A face ends as its platform does.
struct Desfecho {
    int estado = 0;
    std::string mensagem;
};

class Face {
  public:
    virtual ~Face() = default;

    // Lists. Drive1 and List1 take their items from the behaviour: the
    // items replace the old ones, the selection is cleared, and actual (if
    // >= 0) becomes the current item without a change event. With
    // manterDeslocamento the list keeps its scroll position where it can.
    virtual void DefineItens(Controlo lista, const std::vector<std::string>& itens,
                             int actual = -1, bool manterDeslocamento = false) = 0;
    // The selected rows of File1 or List1, in increasing order.
    virtual std::vector<int> Seleccionados(Controlo lista) = 0;
    // The text of row linha of File1 (a bare file name) or List1.
    virtual std::string Item(Controlo lista, int linha) = 0;
    // Selects every row of File1 or List1, as the user's Ctrl+A.
    virtual void SeleccionaTodas(Controlo lista) = 0;
    // The drives of the machine, for Drive1.
    virtual std::vector<Unidade> Unidades() = 0;

    // The folder lists, Dir1 and File1, which read the disk themselves.
    virtual std::string Caminho(Controlo lista) = 0;
    // Shows pasta; for Dir1 this raises its change event (GUImain::Dir1_Change)
    // before returning. While GUImain's constructor runs the face may drop
    // it or raise it: the behaviour takes none then (it fills File1 itself),
    // so no face needs to hold it. False, changing nothing, when pasta
    // cannot be read.
    virtual bool DefineCaminho(Controlo lista, const std::string& pasta) = 0;
    // Shows both folder lists again as they are on disk; when Dir1's folder
    // has gone, Dir1 moves up to the nearest one left (raising its change).
    virtual void RefrescaListas() = 0;

    // Buttons. A disabled button raises no click; a button that had the
    // keyboard focus when it was disabled gets it back when enabled again.
    virtual void DefineActivo(Controlo botao, bool activo) = 0;

    // Frame1's caption, shown as typed (an "&" is no access key).
    virtual void DefineLegenda(const std::string& texto) = 0;
    // Status bar panel n (1 or 2).
    virtual void DefinePainel(int n, const std::string& texto) = 0;

    // Timer1: with ms > 0, GUImain::Timer1_Timer every ms milliseconds, on
    // this thread, only while events are handled; with 0, stopped, and no
    // event after this call returns.
    virtual void DefineTemporizador(int ms) = 0;

    // Modal dialogs over the window (or over nothing before it is shown).
    // The file-open dialog accepts names that do not exist; nothing when cancelled.
    virtual std::optional<std::string> AbreFicheiro(const DefinicoesAbrir& d) = 0;
    // The file-save dialog asks before replacing a file; nothing when cancelled.
    virtual std::optional<std::string> GravaFicheiro(const DefinicoesAbrir& d) = 0;
    // Folders only, opened on pastaInicial; "" when cancelled.
    virtual std::string EscolhePasta(const std::string& titulo, const std::string& pastaInicial) = 0;
    // A message with one OK button, as plain text. A face breaks long lines
    // with ui::QuebraLinhas (ui/elisao.h), as it does a question's text.
    virtual void Mensagem(const std::string& titulo, const std::string& texto) = 0;
    // The button chosen, or p.escape when the box is closed unanswered.
    virtual Resposta Pergunta(const ui::Pergunta& p) = 0;

    // A context menu over lista; the index of the item chosen, or -1 when
    // the menu closes with none. Separators and disabled items cannot be chosen.
    virtual int MostraMenu(Controlo lista, const std::vector<ItemMenu>& itens,
                           const std::optional<PontoMenu>& onde) = 0;
    // Shows, updates or hides the find field. The face gives it the
    // keyboard focus when told, and sets its text only when it differs (the
    // cursor stays where the user is typing); when it closes with the
    // focus, the focus goes back to List1. It floats over List1's bottom edge and moves no
    // control.
    virtual void DefineProcura(const EstadoProcura& p) = 0;

    // Runs every pending event (timer, repaint, input) before returning.
    virtual void CorreEventos() = 0;
    // Shows the window, centred, with the keyboard focus on ButAdicionar.
    virtual void Mostra() = 0;
    // Unloads the window, which ends the program with d. With d.estado != 0
    // it ends at once: nothing more of the window runs.
    virtual void Fecha(const Desfecho& d) = 0;
};

}  // namespace pacotim::ui
