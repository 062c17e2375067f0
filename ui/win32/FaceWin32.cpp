/*
 * Runs the Windows window: it creates the controls from the layout table, sizes them for the
 * current DPI and turns messages into calls on the behaviour bound by Liga. Keys and typed
 * characters go through Despacha before normal dispatch, so shortcuts work whichever control has
 * the focus; notifications from controls inside the group box are handed on to the main window by
 * its subclass. Rows, panels and folders are kept in copies here, which drawing, tooltips and a
 * change of DPI read again. The watched folder's handle is waited on beside the message queue and
 * answered through a short timer. Before Liga no event reaches a behaviour.
 */
#include "ui/win32/FaceWin32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/erros.h"
#include "platform/win32.h"
#include "ui/GUImain.h"
#include "ui/acessivel.h"
#include "ui/disposicao.h"
#include "ui/elisao.h"
#include "ui/win32/recursos.h"

namespace pacotim::ui::win32 {

namespace {

using plataforma::DeUtf16;

constexpr wchar_t kClasse[] = L"PacotimGUImain";
// A layout control's id is this plus its Controlo value, so an id turns back into the enum by
// subtraction. The ids of the find field and its count lie below it and cannot be taken for a
// layout control.
constexpr int kPrimeiroId = 100;
constexpr UINT_PTR kTimer1 = 1;
// Both timers belong to the main window and are told apart by these ids in WM_TIMER.
constexpr UINT_PTR kRefresca = 2;
constexpr UINT kRefrescaMs = 150;
// The first id of a question's own buttons, far above the system's ids such as IDCANCEL (2), so
// that Pergunta can tell a chosen button from a closed dialog.
constexpr int kPrimeiroBotao = 1000;
// The find field and its count, beside the layout's controls.
constexpr int kIdProcura = 90;
constexpr int kIdContagem = 91;

int Id(Controlo c) {
    return kPrimeiroId + static_cast<int>(c);
}

// The DPI calls of Windows 10, looked up so that older systems still start.
template <typename F>
F Funcao(const char* nome) {
    // user32 is already loaded in a process with windows, so its handle is enough and nothing is
    // freed. The result is null where the system lacks the function; each caller tests it and has
    // a fallback. Callers keep it in a static, so the lookup runs once for each function.
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), nome)));
}

// The DPI that unscaled system metrics and fonts refer to; Metrica and Dispoe divide by it, so the
// result must stay above zero.
int DpiSistema() {
    static const auto f = Funcao<UINT(WINAPI*)()>("GetDpiForSystem");
    if (f) return static_cast<int>(f());
    HDC dc = ::GetDC(nullptr);
    const int d = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    // 96 is the standard DPI, taken when the device gives no usable value.
    return d > 0 ? d : 96;
}

int DpiDe(HWND h) {
    // GetDpiForWindow gives 0 for an invalid window, in which case the system's DPI stands in, as
    // it does where the function is missing.
    static const auto f = Funcao<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (f) {
        const UINT d = f(h);
        if (d > 0) return static_cast<int>(d);
    }
    return DpiSistema();
}

// The outer window rectangle for a client area of the given size. Its left and top come out
// negative, since the client area starts at 0,0, so callers use the differences of the edges and
// not the edges themselves.
RECT MolduraPara(int largura, int altura, DWORD estilo, int dpi) {
    RECT r{0, 0, largura, altura};
    static const auto f =
        Funcao<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    // The plain call serves both a system without the DPI function and a failed call; it measures
    // the frame without regard to dpi.
    if (!f || !f(&r, estilo, FALSE, 0, static_cast<UINT>(dpi)))
        ::AdjustWindowRectEx(&r, estilo, FALSE, 0);
    return r;
}

int Metrica(int qual, int dpi) {
    static const auto f = Funcao<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    // Without the DPI function the system's metric is scaled by hand: 32 pixels at a system DPI of
    // 96 become 48 at 144.
    return f ? f(qual, static_cast<UINT>(dpi))
             : ::MulDiv(::GetSystemMetrics(qual), dpi, DpiSistema());
}

// There is no sizing border and no maximise box, so the user cannot resize the window: Dispoe
// alone decides its size. WS_CLIPCHILDREN keeps the window's background from being painted over
// the controls.
constexpr DWORD kEstiloJanela = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

int AlturaTexto(HWND h, HFONT f) {
    HDC dc = ::GetDC(h);
    // The old font goes back into the DC before its release, so that f is not left selected and
    // can be deleted later.
    HGDIOBJ antes = ::SelectObject(dc, f);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, antes);
    ::ReleaseDC(h, dc);
    return tm.tmHeight;
}

// The width of a UTF-8 text in the font selected into dc.
Medida MedidaDe(HDC dc) {
    // The function holds the DC, not a font: it measures with whatever font is selected when it is
    // called, and must not be used after the DC is released.
    return [dc](std::string_view t) {
        const std::wstring w = Largo(t);
        SIZE s{};
        ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
        return static_cast<int>(s.cx);
    };
}

std::wstring TextoJanela(HWND h) {
    // One character more than the length, for the terminator that GetWindowTextW writes; the
    // resize then cuts the text to what was really copied, which may be less than the length first
    // announced.
    std::wstring t(static_cast<std::size_t>(std::max(0, ::GetWindowTextLengthW(h))) + 1, L'\0');
    t.resize(static_cast<std::size_t>(::GetWindowTextW(h, t.data(), static_cast<int>(t.size()))));
    return t;
}

std::wstring TextoLista(HWND lista, int linha) {
    const LRESULT n = ::SendMessageW(lista, LB_GETTEXTLEN, static_cast<WPARAM>(linha), 0);
    // LB_ERR is -1 and means there is no such row; it has to be caught before n is turned into a
    // size.
    if (n == LB_ERR) return {};
    std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
    const LRESULT m = ::SendMessageW(lista, LB_GETTEXT, static_cast<WPARAM>(linha),
                                     reinterpret_cast<LPARAM>(t.data()));
    t.resize(m == LB_ERR ? 0 : static_cast<std::size_t>(m));
    return t;
}

// A small folder, drawn to the row's height: open ones a little lighter.
void DesenhaPasta(HDC dc, int x, int y, int lado, bool aberta) {
    // For lado 16 the folder is 12 high and starts 2 pixels down, which centres it in its square;
    // its tab is 6 wide (two fifths) and overlaps the body by a pixel.
    const int h = lado * 3 / 4, w = lado;
    const int topo = y + (lado - h) / 2;
    HBRUSH fundo = ::CreateSolidBrush(aberta ? RGB(0xf5, 0xd7, 0x7a) : RGB(0xe0, 0xb4, 0x4c));
    HPEN linha = ::CreatePen(PS_SOLID, std::max(1, lado / 16), RGB(0x8a, 0x64, 0x18));
    // The previous brush and pen are kept to be put back before the new ones are deleted, since an
    // object still selected into a DC must not be deleted.
    HGDIOBJ b0 = ::SelectObject(dc, fundo);
    HGDIOBJ p0 = ::SelectObject(dc, linha);
    ::Rectangle(dc, x, topo + h / 5, x + w, topo + h);
    ::Rectangle(dc, x, topo, x + w * 2 / 5, topo + h / 5 + 1);
    ::SelectObject(dc, b0);
    ::SelectObject(dc, p0);
    ::DeleteObject(fundo);
    ::DeleteObject(linha);
}

}  // namespace

// Creates everything first and calls Dispoe last, which gives the controls their fonts, places and
// icons. Messages already arrive during the construction; gui_ is still null then, and the
// handlers test it.
FaceWin32::FaceWin32(HINSTANCE instancia) : instancia_(instancia) {
    INITCOMMONCONTROLSEX icc{sizeof(icc),
                             ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &FaceWin32::Procedimento;
    wc.hInstance = instancia_;
    wc.hIcon = ::LoadIconW(instancia_, MAKEINTRESOURCEW(kIconePacotim));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is passed as its index plus one, so that index 0 is
    // not mistaken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClasse;
    ::RegisterClassExW(&wc);

    // The last argument hands this object to Procedimento through WM_NCCREATE, which ties it to
    // the window before CreateWindowExW returns. The size is provisional, until Dispoe.
    janela_ = ::CreateWindowExW(0, kClasse, L"Pacotim", kEstiloJanela, CW_USEDEFAULT, CW_USEDEFAULT,
                                400, 300, nullptr, nullptr, instancia_, this);
    if (!janela_) throw Erro("Não foi possível criar a janela do Pacotim.");
    // Read from the finished window, as its DPI depends on the screen it was opened on.
    // WM_DPICHANGED updates it afterwards.
    dpi_ = DpiDe(janela_);

    // What CreateWindowExW needs for one kind of control: its class, its own styles and its
    // extended style. The styles common to the controls are added in the loop below.
    struct Tipo {
        const wchar_t* classe;
        DWORD estilo;
        DWORD exterior;
    };
    auto tipo = [](Controlo c) -> Tipo {
        // LBS_NOINTEGRALHEIGHT keeps a list at the height the layout gives it, where it would
        // otherwise shrink to a whole number of rows.
        constexpr DWORD lista = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP;
        switch (c) {
            case Controlo::Drive1:
                return {WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0};
            case Controlo::Dir1:
                // An owner-drawn list copies its texts only with LBS_HASSTRINGS. Without it
                // LB_ADDSTRING would store the bare pointer, which here points into a temporary,
                // and typing could not find a folder by name.
                return {WC_LISTBOXW, lista | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, WS_EX_CLIENTEDGE};
            case Controlo::File1:
                return {WC_LISTBOXW, lista | LBS_EXTENDEDSEL, WS_EX_CLIENTEDGE};
            case Controlo::List1:
                // Rows are cut to the list's width: no sideways scrolling.
                return {WC_LISTBOXW, lista | LBS_EXTENDEDSEL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
                        WS_EX_CLIENTEDGE};
            case Controlo::Frame1:
                return {WC_BUTTONW, BS_GROUPBOX, 0};
            case Controlo::Image1:
                return {WC_STATICW, SS_ICON | SS_REALSIZECONTROL, 0};
            case Controlo::StatusBar1:
                // These styles stop the status bar from docking and sizing itself at the window's
                // bottom, so the rectangle from the layout holds.
                return {STATUSCLASSNAMEW, CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, 0};
            default:
                return {WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0};
        }
    };
    // The order of the layout matters: Frame1 has to come before the controls inside it, because
    // its handle is looked up as their parent.
    for (const Colocacao& k : Disposicao()) {
        const Tipo t = tipo(k.controlo);
        // List1 lies inside Frame1, which hands its notifications on.
        HWND pai = k.dentroDeFrame1 ? HwndDe(Controlo::Frame1) : janela_;
        // Frame1 fills its own background in ProcedimentoMoldura; without this style the fill
        // would go over the list inside it.
        const DWORD filhos = k.controlo == Controlo::Frame1 ? WS_CLIPCHILDREN : 0;
        // Created at a token 10 by 10; Dispoe moves the controls to their real rectangles. Id
        // gives the number by which Comando and ProcedimentoControlo recognise them later.
        HWND h = ::CreateWindowExW(
            t.exterior, t.classe, Largo(k.legenda).c_str(),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | filhos | t.estilo, 0, 0, 10, 10, pai,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id(k.controlo))), instancia_, nullptr);
        if (!h) throw Erro("Não foi possível criar a janela do Pacotim.");
        // Stored before the next control is made, since HwndDe finds a parent through it.
        controlos_[static_cast<std::size_t>(k.controlo)] = h;
        // Subclassed at once, before List1 exists: an owner-drawn list sends WM_MEASUREITEM to its
        // parent while it is being created, and the frame has to hand that on to the main window.
        if (k.controlo == Controlo::Frame1)
            procMoldura_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
                h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaceWin32::ProcedimentoMoldura)));
    }
    // The old procedure is kept, as ProcedimentoLista passes on to it what it does not handle
    // itself.
    procLista_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(HwndDe(Controlo::List1), GWLP_WNDPROC,
                            reinterpret_cast<LONG_PTR>(&FaceWin32::ProcedimentoLista)));
    // The behaviour's names for a screen reader; where the system cannot
    // annotate the controls, each one answers for itself.
    if (!acessiveis_.Anota(controlos_)) {
        for (const Colocacao& k : Disposicao()) {
            // These two already answer WM_GETOBJECT in their own subclasses; a second one would be
            // put on top of the first.
            if (k.controlo == Controlo::List1 || k.controlo == Controlo::Frame1) continue;
            // The face in the control's own slot: no lookup of the top-level
            // window on each message (a list of thousands fills by messages).
            ::SetWindowLongPtrW(HwndDe(k.controlo), GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(this));
            procs_[static_cast<std::size_t>(k.controlo)] = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrW(HwndDe(k.controlo), GWLP_WNDPROC,
                                    reinterpret_cast<LONG_PTR>(&FaceWin32::ProcedimentoControlo)));
        }
    }
    // The find field and its count float over List1's bottom edge, above it
    // in Frame1, hidden until used.
    procura_ = ::CreateWindowExW(0, WC_EDITW, L"",
                                 WS_CHILD | WS_CLIPSIBLINGS | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 10,
                                 10, HwndDe(Controlo::Frame1),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdProcura)),
                                 instancia_, nullptr);
    contagem_ = ::CreateWindowExW(0, WC_STATICW, L"",
                                  WS_CHILD | WS_CLIPSIBLINGS | SS_RIGHT | SS_CENTERIMAGE, 0, 0, 10,
                                  10, HwndDe(Controlo::Frame1),
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdContagem)),
                                  instancia_, nullptr);
    // Both are required, since ColocaProcura and DefineProcura work on them as a pair; the tooltip
    // further down is optional and tested at each use.
    if (!procura_ || !contagem_) throw Erro("Não foi possível criar a janela do Pacotim.");
    acessiveis_.AnotaFlutuante(procura_, Flutuante::Procura);
    acessiveis_.AnotaFlutuante(contagem_, Flutuante::ContagemProcura);
    // The face is stored before the subclass is set: ProcedimentoProcura finds it there, and with
    // nothing stored it would send the field's messages to DefWindowProcW.
    for (HWND h : {procura_, contagem_})
        ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The field and the count share one procedure but keep their own originals, as an edit control
    // and a static text have different ones.
    procProcura_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        procura_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaceWin32::ProcedimentoProcura)));
    procContagem_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        contagem_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaceWin32::ProcedimentoProcura)));

    // Files dropped anywhere on the window, its controls included.
    ::DragAcceptFiles(janela_, TRUE);

    // The entry list's tooltip: the entry under the mouse, asked for when shown.
    dica_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, janela_, nullptr, instancia_, nullptr);
    if (dica_) {
        TOOLINFOW ti{};
        // The tool is List1 itself, named by its handle. There is no TTF_SUBCLASS, so the tooltip
        // sees the mouse through the messages ProcedimentoLista relays. The text is asked of
        // ti.hwnd, the main window, by TTN_GETDISPINFOW.
        ti.cbSize = sizeof(ti);
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = janela_;
        ti.uId = reinterpret_cast<UINT_PTR>(HwndDe(Controlo::List1));
        ti.lpszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(dica_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        // Each status panel: its whole text, when it shows elided.
        for (UINT_PTR n = 1; n <= 2; ++n) {
            // Here TTF_SUBCLASS lets the tooltip watch the status bar by itself. The rectangle and
            // text are still empty; MostraPainel fills them in, finding the tool again by the same
            // window and number.
            TOOLINFOW tp{};
            tp.cbSize = sizeof(tp);
            tp.uFlags = TTF_SUBCLASS;
            tp.hwnd = HwndDe(Controlo::StatusBar1);
            tp.uId = n;
            tp.lpszText = const_cast<wchar_t*>(L"");
            ::SendMessageW(dica_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tp));
        }
    }
    // Last, because it sends messages to each control, places the find field and writes both
    // panels.
    Dispoe();
}

FaceWin32::~FaceWin32() {
    // INVALID_HANDLE_VALUE marks that no folder is watched, here and wherever vigia_ is tested.
    if (vigia_ != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(vigia_);
    // The window goes before the fonts and icons it uses. Destroying it still sends messages to
    // this object. If it was closed earlier, WM_NCDESTROY has set janela_ to null and nothing is
    // destroyed twice.
    if (janela_) ::DestroyWindow(janela_);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(fonte_), static_cast<HGDIOBJ>(fonteBarra_)})
        if (o) ::DeleteObject(o);
    for (HICON i : {icone_, iconePequeno_, iconeImagem_})
        if (i) ::DestroyIcon(i);
}

void FaceWin32::Liga(GUImain& gui) {
    // A plain pointer, not owned: the behaviour has to outlive the events that are passed to it.
    gui_ = &gui;
}

// Lays the window out for dpi_: fonts, outer size, control rectangles, row heights, panels and
// icons. It runs at the end of the constructor and after each change of DPI, so it has to replace
// what an earlier run made without leaking it.
void FaceWin32::Dispoe() {
    // The message font of the system, at the window's DPI.
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    LOGFONTW lf{};
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
        lf = ncm.lfMessageFont;
        // The system gives the font at its own DPI, so the height is scaled to the window's: -12
        // at 96 becomes -18 at 144. A negative height means the size of the letters, without the
        // internal leading.
        lf.lfHeight = ::MulDiv(lf.lfHeight, dpi_, DpiSistema());
    } else {
        // The usual step from points to pixels, with 72 points to the inch: 9 points at 96 DPI
        // give -12.
        lf.lfHeight = -::MulDiv(9, dpi_, 72);
        lf.lfCharSet = DEFAULT_CHARSET;
        wcscpy(lf.lfFaceName, L"Tahoma");
    }
    HFONT fonte = ::CreateFontIndirectW(&lf);
    // The status bar: Courier New, 8.25 points.
    LOGFONTW lb{};
    // Hundredths of a point keep the sum in whole numbers: 825 x 96 / 7200 gives -11 at 96 DPI.
    lb.lfHeight = -::MulDiv(825, dpi_, 7200);
    lb.lfWeight = FW_NORMAL;
    lb.lfCharSet = DEFAULT_CHARSET;
    lb.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    wcscpy(lb.lfFaceName, L"Courier New");
    HFONT fonteBarra = ::CreateFontIndirectW(&lb);

    // The layout gives the client area; the caption and borders come on top of it.
    const RECT moldura =
        MolduraPara(Px(kLarguraCliente, dpi_), Px(kAlturaCliente, dpi_), kEstiloJanela, dpi_);
    ::SetWindowPos(janela_, nullptr, 0, 0, moldura.right - moldura.left,
                   moldura.bottom - moldura.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Measured with the new font, then used for the rows of Drive1's list, Dir1 and List1, so that
    // the text is not cut at a higher DPI.
    const int alturaLinha = AlturaTexto(janela_, fonte) + Px(30, dpi_);
    for (const Colocacao& k : Disposicao()) {
        HWND h = HwndDe(k.controlo);
        ::SendMessageW(
            h, WM_SETFONT,
            reinterpret_cast<WPARAM>(k.controlo == Controlo::StatusBar1 ? fonteBarra : fonte),
            FALSE);
        // The layout measures from the window's client corner, but a child is placed from its
        // parent's. For a control inside Frame1 the frame's corner is taken off: a left edge of
        // 110 in a frame at 100 becomes 10.
        Retangulo r = RetanguloDe(k.controlo, dpi_);
        if (k.dentroDeFrame1) {
            const Retangulo f = RetanguloDe(Controlo::Frame1, dpi_);
            r = {r.esquerda - f.esquerda, r.topo - f.topo, r.direita - f.esquerda,
                 r.fundo - f.topo};
        }
        int altura = r.Altura();
        if (k.controlo == Controlo::Drive1) {
            // The closed box has the layout's height; the list drops below it.
            ::SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                           std::max(1, r.Altura() - 6));
            ::SendMessageW(h, CB_SETITEMHEIGHT, 0, alturaLinha);
            altura += Px(1800, dpi_);
        }
        ::MoveWindow(h, r.esquerda, r.topo, r.Largura(), altura, TRUE);
        if (k.controlo == Controlo::Dir1 || k.controlo == Controlo::List1)
            ::SendMessageW(h, LB_SETITEMHEIGHT, 0, alturaLinha);
    }
    // SB_SETPARTS takes right edges, not widths, so the second value is the sum of both panels.
    const int partes[2] = {Px(kLarguraPainel1, dpi_), Px(kLarguraPainel1 + kLarguraPainel2, dpi_)};
    ::SendMessageW(HwndDe(Controlo::StatusBar1), SB_SETPARTS, 2,
                   reinterpret_cast<LPARAM>(partes));

    // The icons: the caption's, the taskbar's and Image1's (32 x 32 at 96 dpi).
    auto icone = [&](int lado) {
        // Loaded without LR_SHARED, each icon belongs to this object and is destroyed by the next
        // Dispoe or by the destructor.
        return static_cast<HICON>(::LoadImageW(instancia_, MAKEINTRESOURCEW(kIconePacotim),
                                               IMAGE_ICON, lado, lado, LR_DEFAULTCOLOR));
    };
    HICON grande = icone(Metrica(SM_CXICON, dpi_));
    HICON pequeno = icone(Metrica(SM_CXSMICON, dpi_));
    const Retangulo ri = RetanguloDe(Controlo::Image1, dpi_);
    HICON imagem = icone(ri.Largura());
    ::SendMessageW(janela_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(grande));
    ::SendMessageW(janela_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(pequeno));
    ::SendMessageW(HwndDe(Controlo::Image1), STM_SETICON, reinterpret_cast<WPARAM>(imagem), 0);
    ::MoveWindow(HwndDe(Controlo::Image1), ri.esquerda, ri.topo, ri.Largura(), ri.Altura(), TRUE);
    // The old icons go after the window and Image1 have been given the new ones, so neither is
    // left showing a destroyed icon. On the first run there are none.
    for (HICON i : {icone_, iconePequeno_, iconeImagem_})
        if (i) ::DestroyIcon(i);
    icone_ = grande;
    iconePequeno_ = pequeno;
    iconeImagem_ = imagem;

    // In the same way, the old fonts are deleted once the layout's controls hold the new ones. The
    // members are set before the calls below, which measure text with them.
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(fonte_), static_cast<HGDIOBJ>(fonteBarra_)})
        if (o) ::DeleteObject(o);
    fonte_ = fonte;
    fonteBarra_ = fonteBarra;
    if (dica_) {
        ::SendMessageW(dica_, WM_SETFONT, reinterpret_cast<WPARAM>(fonte_), FALSE);
        ::SendMessageW(dica_, TTM_SETMAXTIPWIDTH, 0, Px(9000, dpi_));
    }
    for (HWND h : {procura_, contagem_})
        if (h) ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fonte_), FALSE);
    // These calls depend on what was set above: the find field is placed from List1's new
    // rectangle, and the panels are cut again with the new font and widths. The -2 keeps List1's
    // rows.
    ColocaProcura();
    DefineItens(Controlo::List1, {}, -2, true);
    MostraPainel(1);
    MostraPainel(2);
    ::InvalidateRect(janela_, nullptr, TRUE);
}

LRESULT CALLBACK FaceWin32::Procedimento(HWND h, UINT m, WPARAM w, LPARAM l) {
    FaceWin32* f = nullptr;
    // WM_NCCREATE brings the object given to CreateWindowExW. janela_ is set here because further
    // messages arrive before that call returns, and Trata uses it.
    if (m == WM_NCCREATE) {
        f = static_cast<FaceWin32*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
        f->janela_ = h;
    } else {
        f = reinterpret_cast<FaceWin32*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    }
    // A few messages, WM_GETMINMAXINFO among them, come before WM_NCCREATE, when no object is
    // known yet.
    if (!f) return ::DefWindowProcW(h, m, w, l);
    return f->Trata(m, w, l);
}

// The face of a control: the one its top-level window holds.
FaceWin32* FaceWin32::DeControlo(HWND h) {
    return reinterpret_cast<FaceWin32*>(
        ::GetWindowLongPtrW(::GetAncestor(h, GA_ROOT), GWLP_USERDATA));
}

// Controls are subclassed by their window procedure, not with
// SetWindowSubclass, whose per-message lookup makes a list of 20,000
// entries fill in seconds under Wine.
LRESULT CALLBACK FaceWin32::ProcedimentoLista(HWND h, UINT m, WPARAM w, LPARAM l) {
    FaceWin32* f = DeControlo(h);
    // A result other than zero is the answer for the screen reader; zero lets the list's own
    // procedure answer.
    if (m == WM_GETOBJECT && f)
        if (const LRESULT r = f->acessiveis_.Objecto(Controlo::List1, h, w, l)) return r;
    if (f && m == WM_CONTEXTMENU) {
        f->MenuLista(l);
        return 0;
    }
    if (f && m == WM_RBUTTONDOWN) {
        // A right-click on a row not selected selects it alone, first.
        const LRESULT r = ::CallWindowProcW(f->procLista_, h, LB_ITEMFROMPOINT, 0, l);
        // The low word is the nearest row; the high word is set when the point lies outside the
        // list's client area. The calls go straight to the original procedure, so they do not pass
        // through this one again.
        const int linha = static_cast<int>(LOWORD(r));
        if (!HIWORD(r) && ::CallWindowProcW(f->procLista_, h, LB_GETSEL, static_cast<WPARAM>(linha), 0) <= 0) {
            ::CallWindowProcW(f->procLista_, h, LB_SETSEL, FALSE, -1);
            ::CallWindowProcW(f->procLista_, h, LB_SETSEL, TRUE, linha);
            ::CallWindowProcW(f->procLista_, h, LB_SETCARETINDEX, static_cast<WPARAM>(linha), FALSE);
        }
        ::SetFocus(h);
    }
    if (f && f->dica_ && m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) {
        if (m == WM_MOUSEMOVE) {
            // Another row under the mouse: the tooltip asks for its text again.
            const LRESULT r = ::CallWindowProcW(f->procLista_, h, LB_ITEMFROMPOINT, 0, l);
            // Outside the rows this is -1, for which Trata gives an empty text.
            const int linha = HIWORD(r) ? -1 : static_cast<int>(LOWORD(r));
            if (linha != f->linhaDica_) {
                // Stored before the relay below: the tooltip may then ask for its text, and Trata
                // looks up this row.
                f->linhaDica_ = linha;
                ::SendMessageW(f->dica_, TTM_POP, 0, 0);
            }
        }
        // List1's tool was added without TTF_SUBCLASS, so the tooltip learns of the mouse only
        // through this copy of the message.
        MSG msg{h, m, w, l, 0, {}};
        ::SendMessageW(f->dica_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    return ::CallWindowProcW(f ? f->procLista_ : ::DefWindowProcW, h, m, w, l);
}

LRESULT CALLBACK FaceWin32::ProcedimentoProcura(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* f = reinterpret_cast<FaceWin32*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!f) return ::DefWindowProcW(h, m, w, l);
    // Tells the two windows apart; it picks both the accessible element and the original
    // procedure.
    const bool campo = h == f->procura_;
    if (m == WM_GETOBJECT)
        if (const LRESULT r = f->acessiveis_.ObjectoFlutuante(
                campo ? Flutuante::Procura : Flutuante::ContagemProcura, h, w, l))
            return r;
    return ::CallWindowProcW(campo ? f->procProcura_ : f->procContagem_, h, m, w, l);
}

LRESULT CALLBACK FaceWin32::ProcedimentoMoldura(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The frame does not use its own GWLP_USERDATA: the face comes from the top-level window.
    FaceWin32* f = DeControlo(h);
    if (!f) return ::DefWindowProcW(h, m, w, l);
    switch (m) {
        case WM_GETOBJECT:
            if (const LRESULT r = f->acessiveis_.Objecto(Controlo::Frame1, h, w, l)) return r;
            return ::CallWindowProcW(f->procMoldura_, h, m, w, l);
        // List1, the find field and the count are children of the frame, so their notifications
        // arrive here. They go on unchanged to the main window, where the ids tell the senders
        // apart.
        case WM_COMMAND:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_CTLCOLORLISTBOX:
            return ::SendMessageW(f->janela_, m, w, l);
        case WM_ERASEBKGND: {
            // A group box leaves its inside to its parent, which clips its
            // children and so never paints there.
            RECT r;
            ::GetClientRect(h, &r);
            ::FillRect(reinterpret_cast<HDC>(w), &r, ::GetSysColorBrush(COLOR_BTNFACE));
            // Says that the background is done, so nothing erases it again.
            return 1;
        }
        default:
            return ::CallWindowProcW(f->procMoldura_, h, m, w, l);
    }
}

LRESULT CALLBACK FaceWin32::ProcedimentoControlo(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* f = reinterpret_cast<FaceWin32*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    // Takes the control's id back to its place in procs_: id 103 gives 3. The range is checked
    // before the array is read.
    const int i = ::GetDlgCtrlID(h) - kPrimeiroId;
    const WNDPROC original = f && i >= 0 && i < static_cast<int>(f->procs_.size())
                                 ? f->procs_[static_cast<std::size_t>(i)]
                                 : nullptr;
    // No original is known in the moment between setting the subclass and storing what it
    // returned, or for a window that is not in the table.
    if (!original) return ::DefWindowProcW(h, m, w, l);
    if (m == WM_GETOBJECT)
        if (const LRESULT r = f->acessiveis_.Objecto(static_cast<Controlo>(i), h, w, l)) return r;
    return ::CallWindowProcW(original, h, m, w, l);
}

namespace {
// Runs an event of the behaviour; what it lets out is shown, not thrown
// through the system's frames.
template <typename F>
void Evento(FaceWin32& face, F&& f) {
    // An exception must not leave a window procedure, where frames of the system lie in between;
    // its text is shown in a message box and the loop goes on.
    try {
        f();
    } catch (const std::exception& e) {
        face.Mensagem("Pacotim", e.what());
    }
}
}  // namespace

// Handles the main window's messages. A case that returns has dealt with the message; one that
// breaks lets the system's default treatment follow.
LRESULT FaceWin32::Trata(UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_COMMAND:
            // The sender's handle is in l; it is zero for menus and accelerators. The low word of
            // w is the control's id, the high word its notification.
            if (l != 0) Comando(LOWORD(w), HIWORD(w));
            return 0;
        case WM_DRAWITEM:
            Desenha(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
            return TRUE;
        case WM_MEASUREITEM: {
            // Asked while an owner-drawn list is being created. The height is provisional: Dispoe
            // sets the one that fits the font with LB_SETITEMHEIGHT.
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            mi->itemHeight = static_cast<UINT>(Px(255, dpi_));
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(l);
            if (n->hwndFrom == dica_ && n->code == TTN_GETDISPINFOW) {
                auto* d = reinterpret_cast<NMTTDISPINFOW*>(l);
                // The tooltip reads the text through a pointer after this returns, so it lives in
                // a member. It stays empty when no row is under the mouse or the lookup throws,
                // and an empty text shows no tip.
                textoDica_.clear();
                if (gui_ && linhaDica_ >= 0) {
                    try {
                        textoDica_ = Largo(gui_->DicaEntrada(linhaDica_));
                    } catch (const std::exception&) {
                    }
                }
                d->lpszText = textoDica_.data();
                return 0;
            }
            break;
        }
        case WM_TIMER:
            if (w == kTimer1) {
                // temporizador_ is tested too: a tick that was still queued when the timer was
                // stopped is dropped here.
                if (temporizador_ > 0 && gui_) Evento(*this, [&] { gui_->Timer1_Timer(); });
            } else if (w == kRefresca) {
                ::KillTimer(janela_, kRefresca);
                // SetTimer repeats, so the timer is killed first and serves as a single shot. The
                // mark is cleared before the behaviour is called, so that a change signalled
                // meanwhile can arm the next refresh.
                refrescaArmado_ = false;
                if (gui_) Evento(*this, [&] { gui_->PastaMudou(); });
            }
            return 0;
        case WM_CLOSE:
            // Without a behaviour there is nobody to ask. With one, the window closes if PedeFecho
            // agrees; otherwise the message ends here, as passing it on would destroy the window.
            if (!gui_) {
                ::DestroyWindow(janela_);
            } else {
                Evento(*this, [&] {
                    if (gui_->PedeFecho()) Fecha({});
                });
            }
            return 0;
        case WM_DROPFILES:
            Largados(reinterpret_cast<HDROP>(w));
            return 0;
        case WM_DESTROY:
            acessiveis_.Limpa();
            // Tells Fecha that the window is already going, so that it does not destroy it again.
            // The quit message carries estado_, which becomes the result of Corre.
            fechada_ = true;
            ::PostQuitMessage(estado_);
            return 0;
        case WM_NCDESTROY:
            janela_ = nullptr;
            break;
        case WM_ACTIVATE:
            // The focused control goes and comes back with the window.
            if (LOWORD(w) == WA_INACTIVE) {
                HWND f = ::GetFocus();
                // Only a control of this window is kept; it gets the focus back if it is still
                // enabled when the window becomes active.
                if (f && ::IsChild(janela_, f)) focoGuardado_ = f;
            } else if (focoGuardado_ && ::IsWindowEnabled(focoGuardado_)) {
                ::SetFocus(focoGuardado_);
                // The default treatment would move the focus from the control to the window
                // itself, so it is left out here.
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // Set before Dispoe, which computes everything from it. Of the rectangle the system
            // suggests only the corner is used; the size comes from the layout, as on the first
            // run.
            dpi_ = HIWORD(w);
            const auto* sugerido = reinterpret_cast<const RECT*>(l);
            ::SetWindowPos(janela_, nullptr, sugerido->left, sugerido->top, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Dispoe();
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(janela_, m, w, l);
}

void FaceWin32::Comando(int id, int notificacao) {
    // Controls may notify while the constructor is still filling them, before Liga.
    if (!gui_) return;
    if (id == kIdProcura) {
        // EN_CHANGE comes for SetWindowTextW as well as for typing, so the texts DefineProcura
        // writes, the empty one on closing included, are reported here too.
        if (notificacao == EN_CHANGE) {
            const std::string texto = DeUtf16(TextoJanela(procura_));
            Evento(*this, [&] { gui_->ProcuraMudou(texto); });
        }
        return;
    }
    const auto c = static_cast<Controlo>(id - kPrimeiroId);
    // Ids that belong to no layout control stop here, such as the count's 91; below this line c is
    // a valid place in the table.
    if (id < kPrimeiroId || id >= kPrimeiroId + static_cast<int>(controlos_.size())) return;
    if (c == Controlo::Drive1) {
        // Sent when the user picks an entry; CB_SETCURSEL, with which DefineItens sets the current
        // one, does not raise it.
        if (notificacao == CBN_SELCHANGE) {
            const int i = static_cast<int>(::SendMessageW(HwndDe(c), CB_GETCURSEL, 0, 0));
            if (i >= 0) Evento(*this, [&] { gui_->Drive1_Change(i); });
        }
        return;
    }
    if (c == Controlo::Dir1) {
        // A single click just selects the folder. A double click opens it, as Enter does in Tecla.
        if (notificacao == LBN_DBLCLK)
            AbreDir1(static_cast<int>(::SendMessageW(HwndDe(c), LB_GETCURSEL, 0, 0)));
        return;
    }
    // What is left are the buttons; their other notifications do not matter here.
    if (notificacao != BN_CLICKED) return;
    Evento(*this, [&] {
        switch (c) {
            case Controlo::ButAdicionar:
                gui_->ButAdicionar_Click();
                break;
            case Controlo::butRemover:
                gui_->butRemover_Click();
                break;
            case Controlo::ButExtrair:
                gui_->ButExtrair_Click();
                break;
            case Controlo::butGravarSair:
                gui_->butGravarSair_Click();
                break;
            case Controlo::butCancelar:
                gui_->butCancelar_Click();
                break;
            default:
                break;
        }
    });
}

void FaceWin32::Largados(HDROP d) {
    // The paths are copied out first, so that the drop handle can be freed before the checks
    // below, whichever way the method then leaves.
    std::vector<std::wstring> caminhos;
    const UINT n = ::DragQueryFileW(d, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
        // The length comes without the terminator, so the buffer has one character more; the next
        // resize cuts it to what was copied. A path that could not be read ends empty and is left
        // out.
        const UINT tamanho = ::DragQueryFileW(d, i, nullptr, 0);
        std::wstring c(static_cast<std::size_t>(tamanho) + 1, L'\0');
        c.resize(::DragQueryFileW(d, i, c.data(), tamanho + 1));
        if (!c.empty()) caminhos.push_back(std::move(c));
    }
    ::DragFinish(d);
    // Under a dialog the window takes nothing, as with every other input.
    if (!gui_ || !janela_ || !::IsWindowEnabled(janela_)) return;
    Evento(*this, [&] {
        std::vector<std::string> largados;
        for (const std::wstring& c : caminhos) largados.push_back(DeUtf16(c));
        gui_->FicheirosLargados(largados);
    });
}

// Draws one row of Dir1 or List1; both are owner-drawn lists. The order is background, content,
// then the focus rectangle over both.
void FaceWin32::Desenha(const DRAWITEMSTRUCT& d) {
    if (d.CtlType != ODT_LISTBOX) return;
    const bool seleccionado = d.itemState & ODS_SELECTED;
    HDC dc = d.hDC;
    ::FillRect(dc, &d.rcItem, ::GetSysColorBrush(seleccionado ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // An empty list that has the focus sends itemID -1: then there is background and focus
    // rectangle to draw, but no row to look up.
    if (d.itemID != static_cast<UINT>(-1)) {
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(seleccionado ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        const int margem = Px(45, dpi_);
        const int linha = static_cast<int>(d.itemID);
        RECT r = d.rcItem;
        if (d.hwndItem == HwndDe(Controlo::Dir1)) {
            // Rows and pastas_ share their numbering, but DefineCaminho replaces the vector before
            // EncheDir1 rebuilds the rows, so the row number is checked against the new size.
            if (static_cast<std::size_t>(linha) < pastas_.size()) {
                const Pasta& p = pastas_[static_cast<std::size_t>(linha)];
                // The folder is a little lower than the row, and at least 8 pixels so that it
                // stays visible in a very low one.
                const int lado = std::max(8, static_cast<int>(r.bottom - r.top) - Px(60, dpi_));
                // Each level moves the row one step to the right: at level 2 the icon starts after
                // the margin and two indents. The text then starts one margin after the icon.
                const int x = static_cast<int>(r.left) + margem + p.nivel * Px(kRecuoPasta, dpi_);
                DesenhaPasta(dc, x, static_cast<int>(r.top + (r.bottom - r.top - lado) / 2), lado,
                             p.aberta);
                r.left = x + lado + margem;
                const std::wstring t = Largo(p.nome);
                ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
                            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            }
        } else {
            // The row ends at the visible edge.
            RECT cliente;
            ::GetClientRect(d.hwndItem, &cliente);
            r.left += margem;
            // Kept at or above the left edge, so that a very narrow list gives a width of zero and
            // not a negative one.
            r.right = std::max(r.left, cliente.right - margem);
            // The copy in itensList1_ is read first; a row it does not have takes its text from
            // the control.
            const std::string item = static_cast<std::size_t>(linha) < itensList1_.size()
                                         ? itensList1_[static_cast<std::size_t>(linha)]
                                         : DeUtf16(TextoLista(d.hwndItem, linha));
            // Cut here rather than by DrawTextW, so that ElideCaminho decides what is left out of
            // a path. It measures with the list's own font, already selected into the DC.
            const std::wstring t = Largo(ElideCaminho(item, MedidaDe(dc), r.right - r.left));
            ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
    if ((d.itemState & ODS_FOCUS) && !(d.itemState & ODS_NOFOCUSRECT))
        ::DrawFocusRect(dc, &d.rcItem);
}

// Fills Drive1 or List1; other lists are ignored, as File1 and Dir1 are filled from folders. For
// List1, actual is the row that gets the caret: -1 sets none, and -2 keeps the present rows.
void FaceWin32::DefineItens(Controlo lista, const std::vector<std::string>& itens, int actual,
                            bool manterDeslocamento) {
    HWND h = HwndDe(lista);
    if (lista == Controlo::Drive1) {
        ::SendMessageW(h, CB_RESETCONTENT, 0, 0);
        // The wide text is a temporary that lasts until SendMessageW returns, by which time the
        // control has made its own copy.
        for (const std::string& i : itens)
            ::SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Largo(i).c_str()));
        ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(actual), 0);
        return;
    }
    if (lista != Controlo::List1) return;
    // actual == -2: the same items again (a new DPI), measured anew.
    const bool mesmos = actual == -2;
    // Read before the rows are cleared, which sends the list back to its first row. Redrawing is
    // off until the end, so a long list fills without flicker and is painted once.
    const LRESULT topo = ::SendMessageW(h, LB_GETTOPINDEX, 0, 0);
    ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    if (!mesmos) {
        ::SendMessageW(h, LB_RESETCONTENT, 0, 0);
        ::SendMessageW(h, LB_INITSTORAGE, itens.size(), 0);
        for (const std::string& i : itens)
            ::SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Largo(i).c_str()));
        // The caret is set without selecting the row: the list starts with nothing selected.
        if (actual >= 0) ::SendMessageW(h, LB_SETCARETINDEX, static_cast<WPARAM>(actual), FALSE);
    }
    // Kept for Item and Desenha. With -2 the itens given are empty, and storing them would lose
    // the texts of the rows still in the list.
    if (!mesmos) itensList1_ = itens;
    if (manterDeslocamento) ::SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(topo), 0);
    ::SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(h, nullptr, TRUE);
    // The row under the mouse may now be another entry, so the tooltip is closed; the next mouse
    // move finds the row anew.
    linhaDica_ = -1;
    if (dica_) ::SendMessageW(dica_, TTM_POP, 0, 0);
}

void FaceWin32::SeleccionaTodas(Controlo lista) {
    // These two were created with LBS_EXTENDEDSEL; LB_SETSEL works on multiple-selection lists
    // alone. Row -1 stands for every row.
    if (lista == Controlo::File1 || lista == Controlo::List1)
        ::SendMessageW(HwndDe(lista), LB_SETSEL, TRUE, -1);
}

void FaceWin32::MenuLista(LPARAM l) {
    if (!gui_ || !::IsWindowEnabled(janela_)) return;
    std::optional<PontoMenu> onde;
    // -1 means the menu was asked for from the keyboard; onde then stays empty and MostraMenu
    // chooses the place. Otherwise l holds screen coordinates, which are signed, as a screen left
    // of the main one has negative ones.
    if (l != -1) {
        POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        ::ScreenToClient(HwndDe(Controlo::List1), &p);
        onde = PontoMenu{p.x, p.y};
    }
    Evento(*this, [&] { gui_->MenuEntradas(onde); });
}

// Shows the menu and waits for the choice. The result is the item's index in itens, with
// separators counted, or -1 when nothing was chosen.
int FaceWin32::MostraMenu(Controlo lista, const std::vector<ItemMenu>& itens,
                          const std::optional<PontoMenu>& onde) {
    if (lista != Controlo::List1) return -1;
    HWND h = HwndDe(lista);
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return -1;
    for (std::size_t i = 0; i < itens.size(); ++i) {
        if (itens[i].texto.empty()) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        // The menu id is the index plus one, because TrackPopupMenuEx returns 0 for no choice: the
        // third item, index 2, has id 3 and comes back as 2.
        const UINT estado = (itens[i].activo ? MF_ENABLED : MF_GRAYED) |
                            (itens[i].marcado ? MF_CHECKED : MF_UNCHECKED);
        ::AppendMenuW(menu, MF_STRING | estado, i + 1, Largo(itens[i].texto).c_str());
    }
    // In the list's client coordinates until ClientToScreen below; 0,0 is the list's own top left
    // corner, used when the current row is out of sight.
    POINT p{0, 0};
    if (onde) {
        p = {onde->x, onde->y};
    } else {
        // From the keyboard: under the current row, where it shows.
        RECT r{};
        const LRESULT actual = ::SendMessageW(h, LB_GETCARETINDEX, 0, 0);
        RECT cliente{};
        ::GetClientRect(h, &cliente);
        // The row's bottom edge has to lie within the list, since the menu hangs from it.
        if (actual >= 0 &&
            ::SendMessageW(h, LB_GETITEMRECT, static_cast<WPARAM>(actual),
                           reinterpret_cast<LPARAM>(&r)) != LB_ERR &&
            r.bottom > cliente.top && r.bottom <= cliente.bottom)
            p = {r.left, r.bottom};
    }
    ::ClientToScreen(h, &p);
    // With TPM_RETURNCMD the choice is returned here and no WM_COMMAND is sent, so it does not
    // pass through Comando.
    const UINT escolhido = static_cast<UINT>(::TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, p.x, p.y, janela_,
        nullptr));
    ::DestroyMenu(menu);
    return escolhido == 0 ? -1 : static_cast<int>(escolhido) - 1;
}

// Lays the find field and its count side by side along List1's bottom edge. The count is measured
// from the text it holds, so a new text has to be set before this is called.
void FaceWin32::ColocaProcura() {
    if (!procura_ || !contagem_) return;
    RECT lista{};
    HWND l = HwndDe(Controlo::List1);
    ::GetWindowRect(l, &lista);
    ::MapWindowPoints(nullptr, HwndDe(Controlo::Frame1), reinterpret_cast<POINT*>(&lista), 2);
    RECT cliente{};
    ::GetClientRect(l, &cliente);
    const int borda = ::GetSystemMetrics(SM_CXEDGE);
    const int altura = Px(330, dpi_);
    // The client width leaves out the vertical scroll bar, which therefore stays free beside the
    // field.
    const int largura = static_cast<int>(cliente.right);
    // The count takes its own text's width: the list is narrow, and the
    // text typed needs the rest.
    int contagem = Px(300, dpi_);
    if (HDC dc = ::GetDC(contagem_)) {
        const HGDIOBJ antes = ::SelectObject(dc, fonte_);
        const std::wstring t = TextoJanela(contagem_);
        SIZE tamanho{};
        // If the measuring fails, the fixed width set above remains.
        if (::GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &tamanho))
            contagem = static_cast<int>(tamanho.cx) + Px(90, dpi_);
        ::SelectObject(dc, antes);
        ::ReleaseDC(contagem_, dc);
    }
    // The count gets at most two thirds: in a list 180 wide it stops at 120, and the field keeps
    // 60.
    contagem = std::min(contagem, largura * 2 / 3);
    // Counted from the list's outer rectangle, in the frame's coordinates, and moved in by the
    // border so that the list's edge stays visible.
    const int topo = static_cast<int>(lista.bottom) - borda - altura;
    const int esquerda = static_cast<int>(lista.left) + borda;
    ::SetWindowPos(procura_, HWND_TOP, esquerda, topo, largura - contagem, altura, SWP_NOACTIVATE);
    ::SetWindowPos(contagem_, HWND_TOP, esquerda + largura - contagem, topo, contagem, altura,
                   SWP_NOACTIVATE);
}

// Brings the field and the count to the state the behaviour holds; p is the whole state, so
// calling it again with the same one does no harm.
void FaceWin32::DefineProcura(const EstadoProcura& p) {
    if (!procura_ || !contagem_) return;
    if (!p.aberta) {
        // Asked before hiding, which can itself move the focus away from the field. The list takes
        // the focus then, so the keyboard is not left with a hidden control.
        const bool tinhaFoco = ::GetFocus() == procura_;
        ::ShowWindow(procura_, SW_HIDE);
        ::ShowWindow(contagem_, SW_HIDE);
        ::SetWindowTextW(procura_, L"");
        if (tinhaFoco) ::SetFocus(HwndDe(Controlo::List1));
        return;
    }
    const std::wstring texto = Largo(p.texto);
    // Written only when it differs. While the user types, the text comes back from the behaviour
    // unchanged; writing it again would throw the caret to the end and raise EN_CHANGE once more.
    if (TextoJanela(procura_) != texto) {
        ::SetWindowTextW(procura_, texto.c_str());
        const LPARAM fim = static_cast<LPARAM>(texto.size());
        ::SendMessageW(procura_, EM_SETSEL, static_cast<WPARAM>(fim), fim);
    }
    ::SetWindowTextW(contagem_, Largo(p.contagem + " ").c_str());
    // The accessible name follows the count, since a screen reader would otherwise keep the old
    // one.
    acessiveis_.AnotaFlutuante(contagem_, Flutuante::ContagemProcura,
                               NomeContagemProcura(p.contagem));
    // After the count's text, which decides its width, and before showing, so that the two do not
    // first appear in their old place.
    ColocaProcura();
    if (!::IsWindowVisible(procura_)) {
        ::ShowWindow(procura_, SW_SHOW);
        ::ShowWindow(contagem_, SW_SHOW);
    }
    // Last, when the field is visible.
    if (p.foco && ::GetFocus() != procura_) ::SetFocus(procura_);
}

// The selected rows in increasing order; empty when there are none or when the list allows just
// one selection, as LB_GETSELCOUNT then gives LB_ERR.
std::vector<int> FaceWin32::Seleccionados(Controlo lista) {
    HWND h = HwndDe(lista);
    const LRESULT n = ::SendMessageW(h, LB_GETSELCOUNT, 0, 0);
    if (n <= 0) return {};
    std::vector<int> r(static_cast<std::size_t>(n));
    const LRESULT m = ::SendMessageW(h, LB_GETSELITEMS, static_cast<WPARAM>(n),
                                     reinterpret_cast<LPARAM>(r.data()));
    // Cut to the number really delivered; an error, which is negative, gives an empty result.
    r.resize(m < 0 ? 0 : static_cast<std::size_t>(m));
    std::sort(r.begin(), r.end());
    return r;
}

// Reads the copies kept here and not the control, so File1 and List1 give their texts whole,
// however a row is drawn. A row out of range, or another list, gives "".
std::string FaceWin32::Item(Controlo lista, int linha) {
    const auto i = static_cast<std::size_t>(linha);
    if (linha < 0) return {};
    if (lista == Controlo::File1) return i < ficheiros_.size() ? ficheiros_[i] : std::string();
    if (lista == Controlo::List1) return i < itensList1_.size() ? itensList1_[i] : std::string();
    return {};
}

std::vector<Unidade> FaceWin32::Unidades() {
    return UnidadesDoSistema();
}

std::string FaceWin32::Caminho(Controlo lista) {
    return lista == Controlo::Dir1    ? pastaDir1_
           : lista == Controlo::File1 ? pastaFile1_
                                      : std::string();
}

void FaceWin32::EncheDir1() {
    HWND h = HwndDe(Controlo::Dir1);
    ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(h, LB_RESETCONTENT, 0, 0);
    // The last row marked open gets the selection, or the first row when none is.
    int actual = 0;
    for (std::size_t i = 0; i < pastas_.size(); ++i) {
        // The bare name, so typing jumps by the folder's own name.
        ::SendMessageW(h, LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Largo(pastas_[i].nome).c_str()));
        if (pastas_[i].aberta) actual = static_cast<int>(i);
    }
    ::SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(actual), 0);
    ::SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(h, nullptr, TRUE);
}

// Reads pastaFile1_ again into File1. It returns false when the folder cannot be listed, and then
// the rows and ficheiros_ are still the old ones; the caller decides what becomes of pastaFile1_.
bool FaceWin32::EncheFile1(bool manterSeleccao) {
    std::vector<std::string> nomes;
    try {
        nomes = ListaFicheiros(pastaFile1_);
    } catch (const std::exception&) {
        return false;
    }
    HWND h = HwndDe(Controlo::File1);
    std::vector<std::string> escolhidos;
    std::string actual;
    const LRESULT topo = ::SendMessageW(h, LB_GETTOPINDEX, 0, 0);
    if (manterSeleccao) {
        // The selection is remembered by name, because files that came or went shift the row
        // numbers. This has to happen before ficheiros_ is replaced, as Item reads the names from
        // it.
        for (int i : Seleccionados(Controlo::File1)) escolhidos.push_back(Item(Controlo::File1, i));
        actual = Item(Controlo::File1, static_cast<int>(::SendMessageW(h, LB_GETCARETINDEX, 0, 0)));
    }
    ficheiros_ = std::move(nomes);
    ::SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(h, LB_RESETCONTENT, 0, 0);
    ::SendMessageW(h, LB_INITSTORAGE, ficheiros_.size(), 0);
    for (const std::string& f : ficheiros_)
        ::SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Largo(f).c_str()));
    if (manterSeleccao) {
        for (std::size_t i = 0; i < ficheiros_.size(); ++i) {
            // If "b" was row 1 and a new "a2" comes before it, "b" is now row 2 and is selected
            // there. Names that are gone simply drop out of the selection.
            if (std::find(escolhidos.begin(), escolhidos.end(), ficheiros_[i]) != escolhidos.end())
                ::SendMessageW(h, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
            if (ficheiros_[i] == actual) ::SendMessageW(h, LB_SETCARETINDEX, i, FALSE);
        }
        ::SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(topo), 0);
    }
    ::SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(h, nullptr, TRUE);
    return true;
}

// Moves Dir1 or File1 to a folder. False means the folder could not be read and the list keeps its
// old path and rows. An empty result from PastaLegivel counts as unreadable.
bool FaceWin32::DefineCaminho(Controlo lista, const std::string& pasta) {
    const std::string p = PastaLegivel(pasta);
    if (p.empty()) return false;
    if (lista == Controlo::Dir1) {
        try {
            pastas_ = ListaPastas(p);
        } catch (const std::exception&) {
            return false;
        }
        // The path changes after the listing has succeeded, so Caminho does not name a folder
        // whose rows are not shown. The behaviour is told last, when path and rows agree.
        pastaDir1_ = p;
        EncheDir1();
        // Before Liga (while the behaviour is built) the change goes nowhere.
        if (gui_) gui_->Dir1_Change();
        return true;
    }
    if (lista != Controlo::File1) return false;
    // EncheFile1 reads the folder from the member, so the new path is set first and the old one
    // put back if it fails.
    const std::string antes = pastaFile1_;
    pastaFile1_ = p;
    if (!EncheFile1(false)) {
        pastaFile1_ = antes;
        return false;
    }
    // The watch follows File1's folder, and is moved once the new one is shown.
    Vigia(p);
    return true;
}

void FaceWin32::AbreDir1(int linha) {
    if (linha < 0 || static_cast<std::size_t>(linha) >= pastas_.size()) return;
    // A copy, not a reference: DefineCaminho replaces pastas_, and the row's path would go with
    // it.
    const std::string destino = pastas_[static_cast<std::size_t>(linha)].caminho;
    // Opening the folder already shown would only rebuild the list and report a change that is
    // none.
    if (destino == pastaDir1_) return;
    Evento(*this, [&] { DefineCaminho(Controlo::Dir1, destino); });
}

// Reads both lists again after a change on the disk, keeping Dir1's scrolling and File1's
// selection where it can.
void FaceWin32::RefrescaListas() {
    if (pastaDir1_.empty()) return;
    if (PastaLegivel(pastaDir1_).empty()) {
        // The folder went: the nearest one left above it.
        std::string p = pastaDir1_;
        for (;;) {
            const std::size_t corte = p.find_last_of('\\');
            if (corte == std::string::npos || corte + 1 >= p.size()) return;
            // Cuts the last part of the path. "C:\a\b" becomes "C:\a", then "C:\": the root keeps
            // its backslash, because "C:" alone means the drive's current folder. At the root
            // itself nothing is left to cut, and the test above ends the loop.
            p = p.substr(0, corte == 2 && p[1] == ':' ? 3 : corte);
            // DefineCaminho reports the change through Dir1_Change, so nothing is refreshed here
            // afterwards.
            if (DefineCaminho(Controlo::Dir1, p)) return;
        }
    }
    HWND h = HwndDe(Controlo::Dir1);
    const LRESULT topo = ::SendMessageW(h, LB_GETTOPINDEX, 0, 0);
    try {
        pastas_ = ListaPastas(pastaDir1_);
    } catch (const std::exception&) {
        // If the folder cannot be listed just now, the rows shown stay as they are.
        return;
    }
    EncheDir1();
    ::SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(topo), 0);
    if (!pastaFile1_.empty()) EncheFile1(true);
}

void FaceWin32::Vigia(const std::string& pasta) {
    // The same folder with a live watch keeps it: closing and opening it again could miss a change
    // in between.
    if (pasta == pastaVigiada_ && vigia_ != INVALID_HANDLE_VALUE) return;
    if (vigia_ != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(vigia_);
    // FALSE leaves the subfolders out. Names and attributes are watched, not contents, as the
    // lists show no more than that.
    vigia_ = ::FindFirstChangeNotificationW(
        plataforma::CaminhoSistema(pasta).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES);
    // After a failure no folder counts as watched, so the next call for the same one tries again.
    // The window works on without a watch.
    pastaVigiada_ = vigia_ == INVALID_HANDLE_VALUE ? std::string() : pasta;
}

// Enables or disables a control and looks after the focus: EnableWindow does not move it, and a
// disabled control that keeps it would swallow the keys.
void FaceWin32::DefineActivo(Controlo botao, bool activo) {
    HWND h = HwndDe(botao);
    if (!activo && ::GetFocus() == h) {
        focoDesactivado_ = h;
        // The keyboard stays with the window, so Escape still reaches it.
        ::SetFocus(janela_);
    }
    ::EnableWindow(h, activo ? TRUE : FALSE);
    // The focus returns if it is still where it was left, with the window or nowhere. If the user
    // has moved to another control meanwhile, it stays there.
    if (activo && focoDesactivado_ == h) {
        focoDesactivado_ = nullptr;
        if (::GetFocus() == janela_ || ::GetFocus() == nullptr) ::SetFocus(h);
    }
}

void FaceWin32::DefineLegenda(const std::string& texto) {
    ::SetWindowTextW(HwndDe(Controlo::Frame1), SemAcesso(Largo(texto)).c_str());
}

void FaceWin32::DefinePainel(int n, const std::string& texto) {
    if (n < 1 || n > 2) return;
    // The whole text is kept, because Dispoe cuts it again when the panel's width or font changes.
    paineis_[static_cast<std::size_t>(n - 1)] = texto;
    MostraPainel(n);
}

// Shows panel n, counted from 1; the status bar counts from 0. There is no check here: n has to be
// 1 or 2, as DefinePainel makes sure.
void FaceWin32::MostraPainel(int n) {
    HWND h = HwndDe(Controlo::StatusBar1);
    const std::string& inteiro = paineis_[static_cast<std::size_t>(n - 1)];
    const std::wstring texto = Largo(inteiro);
    // Too long for its panel: it is cut, the whole text is the tooltip.
    RECT r{};
    ::SendMessageW(h, SB_GETRECT, static_cast<WPARAM>(n - 1), reinterpret_cast<LPARAM>(&r));
    HDC dc = ::GetDC(h);
    // Measured with the bar's own font, since a DC fresh from GetDC has the system's default one
    // selected.
    HGDIOBJ antes = ::SelectObject(dc, fonteBarra_);
    const std::wstring visto =
        Largo(ElideTexto(inteiro, MedidaDe(dc), r.right - r.left - Px(120, dpi_)));
    ::SelectObject(dc, antes);
    ::ReleaseDC(h, dc);
    ::SendMessageW(h, SB_SETTEXTW, static_cast<WPARAM>(n - 1),
                   reinterpret_cast<LPARAM>(visto.c_str()));
    // A screen reader gets the text uncut, even where the panel shows it shortened.
    acessiveis_.AnotaPainel(n, NomePainel(n, inteiro));
    if (dica_) {
        // The window and the number find the tool added in the constructor. Its rectangle is set
        // each time, as the panel moves with the DPI.
        TOOLINFOW tp{};
        tp.cbSize = sizeof(tp);
        tp.hwnd = h;
        tp.uId = static_cast<UINT_PTR>(n);
        tp.rect = r;
        ::SendMessageW(dica_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tp));
        // A text that fits needs no tip, and an empty one shows none.
        tp.lpszText = const_cast<wchar_t*>(visto == texto ? L"" : texto.c_str());
        ::SendMessageW(dica_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tp));
    }
    // Shown now, also while work runs between two pump points.
    ::UpdateWindow(h);
}

void FaceWin32::DefineTemporizador(int ms) {
    // Kept as well as set: WM_TIMER tests it, so a value of 0 or less also stops a tick that
    // slipped through.
    temporizador_ = ms;
    if (ms > 0) {
        ::SetTimer(janela_, kTimer1, static_cast<UINT>(ms), nullptr);
        return;
    }
    ::KillTimer(janela_, kTimer1);
    // A tick already queued is dropped too: none after this call.
    MSG m;
    while (::PeekMessageW(&m, janela_, WM_TIMER, WM_TIMER, PM_NOREMOVE)) {
        // A tick of the other timer stays in the queue. It was looked at without being removed, so
        // the loop has to end here or it would find the same message for ever.
        if (m.wParam != kTimer1) break;
        ::PeekMessageW(&m, janela_, WM_TIMER, WM_TIMER, PM_REMOVE);
    }
}

HWND FaceWin32::Dono() const {
    // The owner for dialogs. It is null until Mostra has run and while the window is hidden;
    // dialogs then have no owner and are centred on the screen.
    return mostrada_ && janela_ && ::IsWindowVisible(janela_) ? janela_ : nullptr;
}

namespace {

// Centres a window on the work area of the screen it is on.
void CentraNoEcra(HWND h) {
    RECT r{};
    ::GetWindowRect(h, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
    // The work area leaves out the taskbar. In one of 1920 by 1040 at 0,0 a window of 500 by 400
    // goes to 710,320.
    const RECT& a = mi.rcWork;
    ::SetWindowPos(h, nullptr, a.left + (a.right - a.left - (r.right - r.left)) / 2,
                   a.top + (a.bottom - a.top - (r.bottom - r.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Centres a dialog on its owner, within the owner's screen; one with no
// owner, or a minimised one, on the screen.
void CentraNoDono(HWND h) {
    HWND dono = ::GetWindow(h, GW_OWNER);
    if (!dono || !::IsWindowVisible(dono) || ::IsIconic(dono)) {
        CentraNoEcra(h);
        return;
    }
    RECT r{}, d{};
    ::GetWindowRect(h, &r);
    ::GetWindowRect(dono, &d);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(dono, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT& a = mi.rcWork;
    // Both rectangles are in screen coordinates; the work area given is that of the owner's
    // screen, which may not be the main one.
    const Ponto p = CentroSobre({d.left, d.top, d.right, d.bottom}, r.right - r.left,
                                r.bottom - r.top, {a.left, a.top, a.right, a.bottom});
    if (p.x != r.left || p.y != r.top)
        ::SetWindowPos(h, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A file dialog with no owner opens where the system puts new windows, a
// corner of the screen: once laid out, it moves to the centre.
UINT_PTR CALLBACK CentraAoAbrir(HWND filho, UINT m, WPARAM, LPARAM l) {
    // The hook receives a child window of the dialog, so the dialog to be moved is its parent.
    // CDN_INITDONE comes when the controls have their places and the size is final.
    if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == CDN_INITDONE)
        CentraNoEcra(::GetParent(filho));
    return 0;
}

// Shows the system's dialog for opening or saving. The result is the path, or nothing when the
// user cancels; a failure of the dialog itself throws.
std::optional<std::string> DialogoFicheiro(HWND dono, const DefinicoesAbrir& d, bool gravar) {
    const std::wstring filtro = FiltroWin32(d.filtro);
    const std::wstring titulo = Largo(d.titulo);
    const std::wstring pasta = Largo(d.pastaInicial);
    // Room for a long path.
    std::wstring nome(32768, L'\0');
    const std::wstring inicial = Largo(d.ficheiroInicial);
    // At most one character less than the buffer is copied, so a terminator remains after a name
    // of any length.
    std::copy_n(inicial.begin(), std::min(inicial.size(), nome.size() - 1), nome.begin());
    OPENFILENAMEW o{};
    o.lStructSize = sizeof(o);
    o.hwndOwner = dono;
    o.lpstrFilter = filtro.c_str();
    o.nFilterIndex = 1;
    o.lpstrFile = nome.data();
    o.nMaxFile = static_cast<DWORD>(nome.size());
    // A null pointer leaves the choice of the folder to the system.
    o.lpstrInitialDir = pasta.empty() ? nullptr : pasta.c_str();
    o.lpstrTitle = titulo.c_str();
    if (!dono) {
        // The hook is needed just without an owner. It also needs OFN_EXPLORER to get
        // CDN_INITDONE, and OFN_ENABLESIZING because a hooked dialog would otherwise lose its
        // sizing border.
        o.lpfnHook = &CentraAoAbrir;
        o.Flags |= OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    }
    BOOL ok;
    if (gravar) {
        // OFN_NOCHANGEDIR keeps the process's current directory as it was while the user walks
        // through folders.
        o.Flags |= OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        o.lpstrDefExt = L"trf";
        ok = ::GetSaveFileNameW(&o);
    } else {
        // The flags as given: a name that does not exist is accepted.
        o.Flags |= static_cast<DWORD>(d.flags);
        ok = ::GetOpenFileNameW(&o);
    }
    if (!ok) {
        // Zero here means that the user cancelled; any other code is a real error.
        const DWORD e = ::CommDlgExtendedError();
        if (e != 0)
            throw Erro("Não foi possível mostrar o diálogo de ficheiros (erro " +
                       std::to_string(e) + ").");
        return std::nullopt;
    }
    // Read up to the first terminator, as the buffer is far longer than the path.
    return DeUtf16(nome.c_str());
}

}  // namespace

std::optional<std::string> FaceWin32::AbreFicheiro(const DefinicoesAbrir& d) {
    return DialogoFicheiro(Dono(), d, false);
}

std::optional<std::string> FaceWin32::GravaFicheiro(const DefinicoesAbrir& d) {
    return DialogoFicheiro(Dono(), d, true);
}

namespace {

int CALLBACK AoAbrirPastas(HWND h, UINT m, LPARAM, LPARAM dados) {
    if (m != BFFM_INITIALIZED || dados == 0) return 0;
    // The pair lives in NavegaPastas, which waits for the dialog, so the pointer is good for as
    // long as this is called.
    const auto* d = reinterpret_cast<const std::pair<std::wstring, std::wstring>*>(dados);
    ::SetWindowTextW(h, d->first.c_str());
    // TRUE says that the selection is given as a path and not as an item list. It is sent at
    // BFFM_INITIALIZED because the window does not exist earlier.
    if (!d->second.empty())
        ::SendMessageW(h, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(d->second.c_str()));
    return 0;
}

// The shell's folder chooser of old, where the modern one cannot be made.
std::string NavegaPastas(HWND dono, const std::wstring& titulo, const std::wstring& inicial) {
    const std::pair<std::wstring, std::wstring> dados{titulo, inicial};
    BROWSEINFOW b{};
    b.hwndOwner = dono;
    b.lpszTitle = titulo.c_str();
    b.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
    b.lpfn = &AoAbrirPastas;
    b.lParam = reinterpret_cast<LPARAM>(&dados);
    PIDLIST_ABSOLUTE lista = ::SHBrowseForFolderW(&b);
    // Null when the user cancels; an empty path says so to the caller, as in EscolhePasta.
    if (!lista) return {};
    std::wstring caminho(32768, L'\0');
    std::string r;
    // The item list belongs to the caller and is freed below, whether or not it names a real
    // folder; without one the result stays empty.
    if (::SHGetPathFromIDListEx(lista, caminho.data(), static_cast<DWORD>(caminho.size()),
                                GPFIDL_DEFAULT))
        r = DeUtf16(caminho.c_str());
    ::CoTaskMemFree(lista);
    return r;
}

// Holds one COM reference and releases it at the end of its scope, so the early returns below need
// no cleaning up. The operator & gives the bare pointer's address for a call to fill, so it is
// meant for a holder that is still empty.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

}  // namespace

// Asks for a folder; "" when the user cancels or no path can be had. Where the modern dialog
// cannot be created, the older chooser is shown instead.
std::string FaceWin32::EscolhePasta(const std::string& titulo, const std::string& pastaInicial) {
    const std::wstring t = Largo(titulo);
    const std::wstring inicial = Largo(pastaInicial);
    // The file dialog in its folder form: a folder can be typed in its name
    // box, and it gives long paths back whole.
    Com<IFileOpenDialog> d;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(&d))))
        return NavegaPastas(Dono(), t, inicial);
    // The dialog's present options are read first, so that the new ones are added and do not
    // replace its defaults.
    FILEOPENDIALOGOPTIONS o = 0;
    d->GetOptions(&o);
    // Only file-system folders can be confirmed.
    d->SetOptions(o | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    d->SetTitle(t.c_str());
    if (!inicial.empty()) {
        Com<IShellItem> pasta;
        // If the starting folder no longer exists, the dialog simply opens where the system
        // chooses.
        if (SUCCEEDED(::SHCreateItemFromParsingName(inicial.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&pasta))))
            d->SetFolder(pasta.p);
    }
    // Cancel comes back as a failed result too, so both end in an empty path.
    if (FAILED(d->Show(Dono()))) return {};
    Com<IShellItem> escolhida;
    if (FAILED(d->GetResult(&escolhida))) return {};
    PWSTR caminho = nullptr;
    if (FAILED(escolhida->GetDisplayName(SIGDN_FILESYSPATH, &caminho)) || !caminho) return {};
    // Converted before the shell's string is freed; freeing it is up to the caller of
    // GetDisplayName.
    const std::string r = DeUtf16(caminho);
    ::CoTaskMemFree(caminho);
    return r;
}

namespace {

// A box's text in lines broken by the window's rule, narrower than the
// system's boxes are (Wine's message box keeps about 300 pixels at 96 dpi):
// they would break a path anywhere.
std::wstring EmLinhas(const std::string& texto, HFONT fonte, int dpi) {
    // The screen's DC is enough, as text is only measured and nothing is drawn. The stock font
    // stands in when the window has no font yet.
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ antes = ::SelectObject(
        dc, fonte ? static_cast<HGDIOBJ>(fonte) : ::GetStockObject(DEFAULT_GUI_FONT));
    // The width grows with the DPI: 280 pixels at 96 become 420 at 144.
    const std::string r = QuebraLinhas(texto, MedidaDe(dc), ::MulDiv(280, dpi, 96));
    ::SelectObject(dc, antes);
    ::ReleaseDC(nullptr, dc);
    return Largo(r);
}

// A message box opens where the system puts it (under Wine, at times over
// its owner's corner): the hook centres it on its owner as it is activated.
thread_local HHOOK ganchoMensagem = nullptr;
// Works once: at the first activation it removes itself, so that windows activated later are not
// moved. A result of 0 lets the activation go on.
LRESULT CALLBACK CentraMensagem(int codigo, WPARAM w, LPARAM l) {
    const HHOOK gancho = ganchoMensagem;
    if (codigo == HCBT_ACTIVATE) {
        ::UnhookWindowsHookEx(gancho);
        ganchoMensagem = nullptr;
        CentraNoDono(reinterpret_cast<HWND>(w));
        return 0;
    }
    return ::CallNextHookEx(gancho, codigo, w, l);
}

}  // namespace

void FaceWin32::Mensagem(const std::string& titulo, const std::string& texto) {
    // Without an owner there is nothing to centre on and no hook is set.
    HWND dono = Dono();
    if (dono && !ganchoMensagem)
        ganchoMensagem = ::SetWindowsHookExW(WH_CBT, &CentraMensagem, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(dono, EmLinhas(texto, fonte_, dpi_).c_str(), Largo(titulo).c_str(),
                  MB_OK | MB_ICONWARNING);
    // Still set if the box was never activated, for instance because it could not be shown; left
    // in place, it would catch the next window activated in this thread.
    if (ganchoMensagem) {
        ::UnhookWindowsHookEx(ganchoMensagem);
        ganchoMensagem = nullptr;
    }
}

namespace {

// Esc and the close box press the question's escape button (Wine's task
// dialog would otherwise not close on Esc).
LRESULT CALLBACK EscapeDaPergunta(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR botao) {
    // botao is the id of the escape button, or 0 when no button has that answer; the dialog then
    // treats the cancel itself. The click is posted, so it runs after this message, and the cancel
    // goes no further: the dialog ends as if the button had been pressed.
    if (m == WM_COMMAND && LOWORD(w) == IDCANCEL && botao != 0) {
        ::PostMessageW(h, TDM_CLICK_BUTTON, static_cast<WPARAM>(botao), 0);
        return 0;
    }
    return ::DefSubclassProc(h, m, w, l);
}

// The question's buttons, widened where the task dialog left a caption no
// room for the system's padding; the dialog grows when the row must.
void AlargaBotoes(HWND dialogo) {
    // One button with its rectangle in its parent's coordinates, as SetWindowPos needs it later.
    struct Achado {
        HWND h;
        RECT r;
    };
    std::vector<Achado> botoes;
    ::EnumChildWindows(
        dialogo,
        [](HWND h, LPARAM l) -> BOOL {
            // Only the question's own buttons count: their ids start at kPrimeiroBotao, and the
            // class test leaves out other children that happen to have such an id.
            const int id = ::GetDlgCtrlID(h);
            wchar_t classe[16] = {};
            ::GetClassNameW(h, classe, 16);
            if (id >= kPrimeiroBotao && id < kPrimeiroBotao + 64 &&
                wcscmp(classe, L"Button") == 0) {
                RECT r{};
                ::GetWindowRect(h, &r);
                ::MapWindowPoints(nullptr, ::GetParent(h), reinterpret_cast<POINT*>(&r), 2);
                reinterpret_cast<std::vector<Achado>*>(l)->push_back({h, r});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&botoes));
    if (botoes.empty()) return;
    // One row, left to right, in one parent.
    HWND pai = ::GetParent(botoes.front().h);
    // If the dialog has laid the buttons out in any other way, they are left as they are, since
    // the widening below assumes one row.
    for (const Achado& b : botoes)
        if (::GetParent(b.h) != pai || b.r.top != botoes.front().r.top) return;
    // Sorted before fila and precisa are filled, so that place i means the same button in all the
    // vectors, novos included.
    std::sort(botoes.begin(), botoes.end(),
              [](const Achado& a, const Achado& b) { return a.r.left < b.r.left; });
    const int dpi = DpiDe(dialogo);
    std::vector<Botao> fila;
    std::vector<int> precisa;
    for (const Achado& b : botoes) {
        fila.push_back({b.r.left, b.r.right - b.r.left});
        const int n = ::GetWindowTextLengthW(b.h);
        std::wstring texto(static_cast<std::size_t>(n) + 1, L'\0');
        texto.resize(static_cast<std::size_t>(::GetWindowTextW(b.h, texto.data(), n + 1)));
        HDC dc = ::GetDC(b.h);
        // Measured in the button's own font, which the dialog chose, and not in the window's.
        HGDIOBJ antes =
            ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(b.h, WM_GETFONT, 0, 0)));
        RECT medido{};
        ::DrawTextW(dc, texto.c_str(), static_cast<int>(texto.size()), &medido,
                    DT_CALCRECT | DT_SINGLELINE);
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        ::SelectObject(dc, antes);
        ::ReleaseDC(b.h, dc);
        int largura = LarguraDeBotao(static_cast<int>(medido.right - medido.left),
                                     static_cast<int>(tm.tmAveCharWidth), Metrica(SM_CXEDGE, dpi));
        SIZE ideal{};
        // The larger of the two wins: the width computed here, or the control's own idea of it,
        // where it gives one.
        if (::SendMessageW(b.h, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)))
            largura = std::max(largura, static_cast<int>(ideal.cx));
        precisa.push_back(largura);
    }
    int alargar = 0;
    const std::vector<Botao> novos =
        AlargaFila(fila, precisa, Metrica(SM_CXEDGE, dpi) * 4, &alargar);
    // The dialog grows by the missing width and moves left by half of it, so its middle stays put:
    // 40 pixels more start 20 further left. The buttons' parent, when it is a window of its own,
    // has to grow as well or it would cut the last button.
    if (alargar > 0) {
        RECT j{};
        ::GetWindowRect(dialogo, &j);
        ::SetWindowPos(dialogo, nullptr, j.left - alargar / 2, j.top, j.right - j.left + alargar,
                       j.bottom - j.top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (pai != dialogo) {
            RECT p{};
            ::GetWindowRect(pai, &p);
            ::SetWindowPos(pai, nullptr, 0, 0, p.right - p.left + alargar, p.bottom - p.top,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Moved after the dialog and the parent have grown; each button keeps its top and height.
    for (std::size_t i = 0; i < botoes.size(); ++i)
        ::SetWindowPos(botoes[i].h, nullptr, novos[i].esquerda, botoes[i].r.top, novos[i].largura,
                       botoes[i].r.bottom - botoes[i].r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CALLBACK AoMostrarPergunta(HWND h, UINT m, WPARAM, LPARAM, LONG_PTR botao) {
    // The order matters: the buttons may widen the dialog, so it is centred after that, at its
    // final size.
    if (m == TDN_CREATED) {
        ::SetWindowSubclass(h, &EscapeDaPergunta, 3, static_cast<DWORD_PTR>(botao));
        AlargaBotoes(h);
        // Wine's task dialog opens at times over its owner's corner, though
        // asked to centre on it.
        CentraNoDono(h);
    }
    // For a pressed button S_OK lets the dialog close; another result would keep it open.
    return S_OK;
}

}  // namespace

Resposta FaceWin32::Pergunta(const ui::Pergunta& p) {
    const std::wstring titulo = Largo(p.titulo);
    const std::wstring texto = EmLinhas(p.texto, fonte_, dpi_);
    std::vector<std::wstring> textos;
    std::vector<TASKDIALOG_BUTTON> botoes;
    // All the texts are stored before the first pointer into them is taken: a vector that grows
    // moves its strings, and the pointers in botoes would be left hanging.
    for (const ui::Pergunta::Botao& b : p.botoes) textos.push_back(Largo(b.texto));
    int defeito = 0, escape = 0;
    for (std::size_t i = 0; i < p.botoes.size(); ++i) {
        const int id = kPrimeiroBotao + static_cast<int>(i);
        botoes.push_back({id, textos[i].c_str()});
        // Answers become button ids: the button at index 1 gets 1001. Zero stays where no button
        // has the answer, which the dialog takes as no default, and EscapeDaPergunta as no escape
        // button.
        if (p.botoes[i].resposta == p.defeito) defeito = id;
        if (p.botoes[i].resposta == p.escape && escape == 0) escape = id;
    }
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof(c);
    c.hwndParent = Dono();
    c.hInstance = instancia_;
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    c.pszWindowTitle = titulo.c_str();
    c.pszContent = texto.c_str();
    c.cButtons = static_cast<UINT>(botoes.size());
    c.pButtons = botoes.data();
    c.nDefaultButton = defeito;
    c.pfCallback = &AoMostrarPergunta;
    // Reaches AoMostrarPergunta as its last parameter and goes from there to EscapeDaPergunta.
    c.lpCallbackData = escape;
    if (p.icone == ui::Pergunta::Icone::Aviso) {
        c.pszMainIcon = TD_WARNING_ICON;
    } else {
        c.dwFlags |= TDF_USE_HICON_MAIN;
        c.hMainIcon = ::LoadIconW(nullptr, IDI_QUESTION);
    }
    int escolhido = 0;
    // A dialog that cannot be shown counts as escaped, so the caller gets the same answer as when
    // the user declines.
    if (FAILED(::TaskDialogIndirect(&c, &escolhido, nullptr, nullptr))) return p.escape;
    const int i = escolhido - kPrimeiroBotao;
    // A dialog closed without one of these buttons gives IDCANCEL, 2, which makes i = -998: the
    // escape answer again.
    if (i < 0 || static_cast<std::size_t>(i) >= p.botoes.size()) return p.escape;
    return p.botoes[static_cast<std::size_t>(i)].resposta;
}

// Handles the window's keyboard shortcuts. True means the key is used up: Despacha then neither
// translates nor dispatches it, so no character follows from it. False lets the focused control
// have it.
bool FaceWin32::Tecla(const MSG& m) {
    if (m.message != WM_KEYDOWN || !janela_) return false;
    // Keys for other windows, such as a dialog, are not touched.
    if (m.hwnd != janela_ && !::IsChild(janela_, m.hwnd)) return false;
    // GetKeyState gives a negative value while the key is down.
    const bool ctrl = ::GetKeyState(VK_CONTROL) < 0, alt = ::GetKeyState(VK_MENU) < 0;
    HWND foco = ::GetFocus();
    switch (m.wParam) {
        case VK_TAB: {
            if (ctrl || alt) return false;
            // The Tab column of the layout, over the controls that take the focus.
            std::vector<const Colocacao*> ordem;
            // Pointers to the layout's entries are used after this loop, so Disposicao has to
            // return a list that lasts.
            for (const Colocacao& k : Disposicao())
                if (k.foco && k.tab >= 0) ordem.push_back(&k);
            std::sort(ordem.begin(), ordem.end(),
                      [](const Colocacao* a, const Colocacao* b) { return a->tab < b->tab; });
            const int n = static_cast<int>(ordem.size());
            // -1 when the focus is on none of them, as in the find field or on the window itself.
            int i = -1;
            for (int j = 0; j < n; ++j)
                if (HwndDe(ordem[static_cast<std::size_t>(j)]->controlo) == foco) i = j;
            const int passo = ::GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
            for (int k = 1; k <= n; ++k) {
                // 2 * n keeps the sum positive before the remainder. With n = 5, Tab from place 4
                // gives (4 + 1 + 10) % 5 = 0, back to the start. With no place, Tab gives 0, and
                // Shift+Tab (0 - 1 + 10) % 5 = 4, the last.
                const int j = ((i < 0 ? (passo > 0 ? -1 : 0) : i) + passo * k + 2 * n) % n;
                HWND h = HwndDe(ordem[static_cast<std::size_t>(j)]->controlo);
                // Disabled and hidden controls are passed over. After n steps each has been tried
                // once, so the loop also ends when none can take the focus.
                if (::IsWindowEnabled(h) && ::IsWindowVisible(h)) {
                    ::SetFocus(h);
                    ::SendMessageW(janela_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS),
                                   0);
                    break;
                }
            }
            return true;
        }
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
            // From the find field, the arrows go on in the list it narrowed.
            if (foco != procura_) return false;
            ::SetFocus(HwndDe(Controlo::List1));
            // The first key just moves the focus; the list's current row moves from the next one
            // on.
            return true;
        case VK_RETURN:
            if (foco == procura_) {
                ::SetFocus(HwndDe(Controlo::List1));
                return true;
            }
            // Ids from kPrimeiroId up are the layout's controls, so the number can be turned back
            // into a Controlo.
            if (foco && ::GetDlgCtrlID(foco) >= kPrimeiroId) {
                const auto c = static_cast<Controlo>(::GetDlgCtrlID(foco) - kPrimeiroId);
                if (c == Controlo::Dir1) {
                    AbreDir1(static_cast<int>(::SendMessageW(foco, LB_GETCURSEL, 0, 0)));
                    return true;
                }
                const Colocacao& k = ColocacaoDe(c);
                // A caption is what marks a button among the controls that can have the focus; for
                // one without, Enter goes on to the control.
                if (k.legenda[0] != '\0') {
                    // Enter presses the focused button, and no other.
                    ::SendMessageW(foco, BM_CLICK, 0, 0);
                    return true;
                }
            }
            return false;
        case VK_ESCAPE:
            // In the find field Escape closes the search; it does not reach the behaviour's
            // general Escape.
            if (foco == procura_ && gui_) {
                Evento(*this, [&] { gui_->FechaProcura(); });
                return true;
            }
            // With its list dropped, Drive1 needs the key itself to close it.
            if (foco == HwndDe(Controlo::Drive1) &&
                ::SendMessageW(foco, CB_GETDROPPEDSTATE, 0, 0))
                return false;
            if (gui_) Evento(*this, [&] { gui_->Escape(); });
            return true;
        case 'A':
            // Ctrl+A selects every row of the list that has the focus.
            if (ctrl && !alt && foco == procura_) {
                ::SendMessageW(foco, EM_SETSEL, 0, -1);
                return true;
            }
            // The request goes through the behaviour and not straight to the list, so that it
            // knows of the new selection.
            if (ctrl && !alt && gui_ &&
                (foco == HwndDe(Controlo::File1) || foco == HwndDe(Controlo::List1))) {
                const Controlo c = foco == HwndDe(Controlo::File1) ? Controlo::File1 : Controlo::List1;
                Evento(*this, [&] { gui_->SeleccionaTudo(c); });
                return true;
            }
            return false;
        case 'F':
            if (ctrl && !alt && gui_) {
                // An empty text opens the search without a first character; Despacha passes the
                // typed one.
                Evento(*this, [&] { gui_->Procura(""); });
                return true;
            }
            return false;
        case VK_DELETE:
            // Just in the list: in the find field Delete has to go on deleting characters.
            if (foco == HwndDe(Controlo::List1) && gui_) {
                Evento(*this, [&] { gui_->butRemover_Click(); });
                return true;
            }
            return false;
        default:
            return false;
    }
}

void FaceWin32::Despacha(MSG& m) {
    if (Tecla(m)) return;
    // A character typed in List1 opens the find field with it.
    if (m.message == WM_CHAR && janela_ && gui_ && m.hwnd == HwndDe(Controlo::List1) &&
        m.wParam > 0x20 && m.wParam != 0x7F && ::GetKeyState(VK_CONTROL) >= 0 &&
        ::GetKeyState(VK_MENU) >= 0 && (m.wParam < 0xD800 || m.wParam > 0xDFFF)) {
        // One UTF-16 unit is a whole character here, because halves of surrogate pairs were left
        // out above. So were the space, with which the list selects a row, and control characters.
        const std::string c = DeUtf16(std::wstring(1, static_cast<wchar_t>(m.wParam)));
        Evento(*this, [&] { gui_->Procura(c); });
        return;
    }
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
}

// The watch is armed again first: its handle stays signalled until then, and Corre would wake
// without end. Changes from here on signal it anew, even while a refresh is waiting.
void FaceWin32::VigiaDisparou() {
    ::FindNextChangeNotification(vigia_);
    // The changes of 150 ms give one refresh, also while the folder keeps changing.
    if (refrescaArmado_) return;
    // Cleared by WM_TIMER, when the refresh starts.
    refrescaArmado_ = true;
    ::SetTimer(janela_, kRefresca, kRefrescaMs, nullptr);
}

// Serves what is waiting and returns, for long work that has to keep the window alive. The
// folder's handle is tested without waiting.
void FaceWin32::CorreEventos() {
    if (vigia_ != INVALID_HANDLE_VALUE && ::WaitForSingleObject(vigia_, 0) == WAIT_OBJECT_0) {
        VigiaDisparou();
    }
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has taken the quit message out of the queue. It is posted again, or Corre
        // would wait for ever for a message already used up here.
        if (m.message == WM_QUIT) {
            // For the loop that waits for it.
            ::PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        Despacha(m);
    }
}

// The main loop; it returns the code of the quit message. It sleeps until a message arrives or the
// watched folder changes.
int FaceWin32::Corre() {
    for (;;) {
        // Looked at again in each round, since Vigia may open, replace or lose the handle while
        // messages are handled.
        const DWORD n = vigia_ != INVALID_HANDLE_VALUE ? 1 : 0;
        // MWMO_INPUTAVAILABLE also wakes it for input that was seen but not taken from the queue,
        // which would otherwise lie there until something new came.
        const DWORD r = ::MsgWaitForMultipleObjectsEx(n, n ? &vigia_ : nullptr, INFINITE,
                                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // n is tested too: without a handle, WAIT_OBJECT_0 stands for a message in the queue and
        // not for the folder.
        if (n && r == WAIT_OBJECT_0) {
            VigiaDisparou();
            continue;
        }
        MSG m;
        // The queue is emptied before the next wait.
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
            Despacha(m);
        }
    }
}

void FaceWin32::Mostra() {
    // Centred on the work area of the screen the window is on.
    RECT janela{};
    ::GetWindowRect(janela_, &janela);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(janela_, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& a = mi.rcWork;
    const int w = janela.right - janela.left, h = janela.bottom - janela.top;
    ::SetWindowPos(janela_, nullptr, a.left + (a.right - a.left - w) / 2,
                   a.top + (a.bottom - a.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Set before the window is shown, so that Dono can give it as the owner of a dialog opened
    // from then on.
    mostrada_ = true;
    ::ShowWindow(janela_, SW_SHOW);
    ::UpdateWindow(janela_);
    ::SetForegroundWindow(janela_);
    // Shown during a long open, the buttons are disabled: the keyboard stays
    // with the window (Escape reaches it), and the first button takes the
    // focus once it is enabled again.
    HWND primeiro = HwndDe(Controlo::ButAdicionar);
    if (::IsWindowEnabled(primeiro)) {
        ::SetFocus(primeiro);
    } else {
        // The same mark DefineActivo uses: when it enables this button, it finds the mark and
        // gives it the focus.
        focoDesactivado_ = primeiro;
        ::SetFocus(janela_);
    }
}

// Ends the window with the given outcome. With state 0 Corre returns normally, after WM_DESTROY
// has posted the quit message.
void FaceWin32::Fecha(const Desfecho& d) {
    // Stored before the window is destroyed, because WM_DESTROY reads it for the quit message.
    estado_ = d.estado;
    // The reason is already shown: nothing more of the window runs.
    if (d.estado != 0) ::ExitProcess(static_cast<UINT>(d.estado));
    // fechada_ covers a window that is already being destroyed but whose handle has not yet been
    // cleared.
    if (janela_ && !fechada_) ::DestroyWindow(janela_);
}

}  // namespace pacotim::ui::win32
