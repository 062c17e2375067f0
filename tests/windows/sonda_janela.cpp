// Looks at pacotim.exe's window from another process, as an assistive tool
// or the shell would:
//   sonda_janela nomes LEGENDA   each control's IAccessible name, description
//                                and role are the behaviour's (Frame1's name
//                                is LEGENDA, the caption)
//   sonda_janela larga CAMINHO...  drops the paths on the window, as the
//                                shell does: WM_DROPFILES with UTF-16 paths
//   sonda_janela entradas        prints the entry list's row count
//   sonda_janela dialogo TITULO TEXTO BOTAO...  a dialog of that title reads
//                                out a text holding TEXTO, and its buttons
//                                are named BOTAO..., left to right
// Exit status 0 when all is as expected, 1 otherwise (each fault on stderr).
#include <initguid.h>
#include <oleacc.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"
#include "ui/acessivel.h"

namespace {

using pacotim::ui::Controlo;

// A control's window id is this plus its Controlo value, so id 103 is the control of value 3.
constexpr int kPrimeiroId = 100;

// Tries 200 times, 100 ms apart, so the probe may start some 20 seconds before the window is
// there. It ends the process when none appears, so callers never get a null handle.
HWND Janela() {
    for (int i = 0; i < 200; ++i) {
        if (HWND h = ::FindWindowW(L"PacotimGUImain", L"Pacotim")) return h;
        ::Sleep(100);
    }
    std::fputs("sem janela do Pacotim\n", stderr);
    std::exit(1);
}

// The window's controls, by the id each one has.
std::map<Controlo, HWND> Controlos(HWND janela) {
    std::map<Controlo, HWND> r;
    ::EnumChildWindows(
        janela,
        [](HWND h, LPARAM l) -> BOOL {
            // EnumChildWindows also goes into the children's own children, so ids outside the
            // twelve known values are passed over. If an id comes up twice, emplace keeps the
            // first window found.
            const int i = ::GetDlgCtrlID(h) - kPrimeiroId;
            auto& m = *reinterpret_cast<std::map<Controlo, HWND>*>(l);
            if (i >= 0 && i < 12) m.emplace(static_cast<Controlo>(i), h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&r));
    return r;
}

// The roles a screen reader should be told. The controls not named here are the push buttons, so a
// new control of another kind needs its own case.
long PapelEsperado(Controlo c) {
    switch (c) {
        case Controlo::Drive1:
            return ROLE_SYSTEM_COMBOBOX;
        case Controlo::Dir1:
        case Controlo::File1:
        case Controlo::List1:
            return ROLE_SYSTEM_LIST;
        case Controlo::Frame1:
            return ROLE_SYSTEM_GROUPING;
        case Controlo::Image1:
            return ROLE_SYSTEM_GRAPHIC;
        case Controlo::StatusBar1:
            return ROLE_SYSTEM_STATUSBAR;
        default:
            return ROLE_SYSTEM_PUSHBUTTON;
    }
}

// Takes over the string and frees it, so the caller must not use b afterwards. A null string reads
// "(nada)", which sets it apart from one that is present but empty.
std::string Texto(BSTR b) {
    std::string r = b ? pacotim::plataforma::DeUtf16(b) : std::string("(nada)");
    if (b) ::SysFreeString(b);
    return r;
}

// Goes on after a fault, so one run reports each control that is wrong; the count only decides the
// exit status.
int Nomes(const std::string& legenda) {
    int faltas = 0;
    const auto controlos = Controlos(Janela());
    for (const pacotim::ui::NomeAcessivel& n : pacotim::ui::NomesAcessiveis()) {
        const auto h = controlos.find(n.controlo);
        // An empty name in the table stands for the caption given on the command line.
        const std::string esperado = n.nome[0] ? n.nome : legenda;
        if (h == controlos.end()) {
            std::fprintf(stderr, "sem o controlo de %s\n", esperado.c_str());
            ++faltas;
            continue;
        }
        IAccessible* a = nullptr;
        if (FAILED(::AccessibleObjectFromWindow(h->second, static_cast<DWORD>(OBJID_CLIENT),
                                                IID_IAccessible, reinterpret_cast<void**>(&a))) ||
            !a) {
            std::fprintf(stderr, "%s: sem IAccessible\n", esperado.c_str());
            ++faltas;
            continue;
        }
        VARIANT proprio;
        proprio.vt = VT_I4;
        // Asks about the object itself and not one of its children, such as a row of a list.
        proprio.lVal = CHILDID_SELF;
        BSTR b = nullptr;
        a->get_accName(proprio, &b);
        const std::string nome = Texto(b);
        // Texto has freed the string. Without this, a failing second call would leave the old
        // pointer in place, to be read and freed again.
        b = nullptr;
        a->get_accDescription(proprio, &b);
        const std::string descricao = Texto(b);
        VARIANT papel;
        ::VariantInit(&papel);
        a->get_accRole(proprio, &papel);
        a->Release();
        // A role can also come back as a text; -1 equals none of the expected roles, so that
        // counts as a fault.
        const long p = papel.vt == VT_I4 ? papel.lVal : -1;
        const bool certo =
            nome == esperado && descricao == n.descricao && p == PapelEsperado(n.controlo);
        std::fprintf(stderr, "%s \"%s\" (%s) papel %ld\n", certo ? "ok:" : "ERRADO:", nome.c_str(),
                     descricao.c_str(), p);
        if (!certo) ++faltas;
    }
    return faltas == 0 ? 0 : 1;
}

// The block a drop hands over: DROPFILES, then each path and a NUL, then
// one more NUL. The shell makes it in the receiving process, where
// DragQueryFileW reads it: it is written there, in memory the receiver
// reads as a fixed block.
int Larga(int argc, wchar_t** argv) {
    HWND janela = Janela();
    std::wstring lista;
    // The NUL is added as a character, since a wide string can hold it: the paths "a" and "b" give
    // a, NUL, b, NUL, and the line after the loop adds the closing NUL.
    for (int i = 2; i < argc; ++i) lista += std::wstring(argv[i]) + L'\0';
    lista += L'\0';
    std::vector<char> bloco(sizeof(DROPFILES) + lista.size() * sizeof(wchar_t));
    DROPFILES d{};
    // An offset in bytes from the start of the block, so the list must follow the header directly,
    // as the two copies below place it.
    d.pFiles = sizeof(DROPFILES);
    d.fWide = TRUE;
    // Over the entry list, in the window's client area.
    d.pt = POINT{200, 100};
    d.fNC = FALSE;
    std::memcpy(bloco.data(), &d, sizeof(d));
    std::memcpy(bloco.data() + sizeof(d), lista.data(), lista.size() * sizeof(wchar_t));
    DWORD pid = 0;
    ::GetWindowThreadProcessId(janela, &pid);
    // Just the rights that reserving and writing memory in the other process need.
    HANDLE processo = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    void* la = processo ? ::VirtualAllocEx(processo, nullptr, bloco.size(),
                                           MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                        : nullptr;
    if (!la || !::WriteProcessMemory(processo, la, bloco.data(), bloco.size(), nullptr)) {
        std::fputs("não foi possível escrever a largada no pacotim.exe\n", stderr);
        return 1;
    }
    ::CloseHandle(processo);
    // Posted and not sent: success means that the message is queued, not that the drop was
    // handled. The block is not freed here, because the window reads it later, perhaps after this
    // process has ended.
    if (!::PostMessageW(janela, WM_DROPFILES, reinterpret_cast<WPARAM>(la), 0)) {
        std::fputs("WM_DROPFILES não foi enviado\n", stderr);
        return 1;
    }
    return 0;
}

// The IAccessible name of a window's client area; "" when it has none.
std::string NomeDe(HWND h) {
    IAccessible* a = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                            reinterpret_cast<void**>(&a))) ||
        !a)
        return {};
    VARIANT proprio;
    proprio.vt = VT_I4;
    proprio.lVal = CHILDID_SELF;
    BSTR b = nullptr;
    a->get_accName(proprio, &b);
    a->Release();
    // Unlike Texto alone, a missing name gives an empty text, so "(nada)" cannot turn up in a
    // search or in the list of buttons.
    return b ? Texto(b) : std::string();
}

int Dialogo(int argc, wchar_t** argv) {
    const std::wstring titulo = argv[2];
    const std::string texto = pacotim::plataforma::DeUtf16(argv[3]);
    std::vector<std::string> esperados;
    for (int i = 4; i < argc; ++i) esperados.push_back(pacotim::plataforma::DeUtf16(argv[i]));
    struct Procura {
        std::wstring titulo;
        HWND achada = nullptr;
    } procura{titulo};
    for (int i = 0; i < 200 && !procura.achada; ++i) {
        ::EnumWindows(
            [](HWND h, LPARAM l) -> BOOL {
                auto& p = *reinterpret_cast<Procura*>(l);
                wchar_t t[256] = {}, c[64] = {};
                ::GetWindowTextW(h, t, 256);
                ::GetClassNameW(h, c, 64);
                if (::IsWindowVisible(h) && p.titulo == t &&
                    std::wcscmp(c, L"PacotimGUImain") != 0) {
                    p.achada = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&procura));
        if (!procura.achada) ::Sleep(100);
    }
    if (!procura.achada) {
        std::fputs("sem o diálogo\n", stderr);
        return 1;
    }
    std::vector<HWND> filhos;
    ::EnumChildWindows(
        procura.achada,
        [](HWND h, LPARAM l) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&filhos));
    bool leTexto = false;
    std::vector<std::pair<LONG, std::string>> botoes;
    for (HWND h : filhos) {
        if (!::IsWindowVisible(h)) continue;
        const std::string nome = NomeDe(h);
        wchar_t c[64] = {};
        ::GetClassNameW(h, c, 64);
        const LONG estilo = ::GetWindowLongW(h, GWL_STYLE) & 0x0F;
        if (std::wcscmp(c, L"Button") == 0 && estilo != BS_GROUPBOX) {
            RECT r{};
            ::GetWindowRect(h, &r);
            botoes.emplace_back(r.left, nome);
        } else {
            // The window breaks a message's lines itself: a break reads as a space.
            std::string lido;
            for (char ch : nome)
                if (ch != '\r') lido += ch == '\n' ? ' ' : ch;
            if (lido.find(texto) != std::string::npos) leTexto = true;
        }
    }
    std::sort(botoes.begin(), botoes.end());
    std::vector<std::string> nomes;
    for (const auto& b : botoes) nomes.push_back(b.second);
    int faltas = 0;
    if (!leTexto) {
        std::fprintf(stderr, "o diálogo não lê \"%s\"\n", texto.c_str());
        ++faltas;
    }
    if (nomes != esperados) {
        std::string lidos;
        for (const std::string& n : nomes) lidos += " \"" + n + "\"";
        std::fprintf(stderr, "botões do diálogo:%s\n", lidos.c_str());
        ++faltas;
    }
    return faltas == 0 ? 0 : 1;
}

// Prints the count for the calling script to compare; without an entry list it prints nothing and
// returns 1.
int Entradas() {
    const auto controlos = Controlos(Janela());
    const auto h = controlos.find(Controlo::List1);
    if (h == controlos.end()) return 1;
    std::printf("%ld\n", static_cast<long>(::SendMessageW(h->second, LB_GETCOUNT, 0, 0)));
    return 0;
}

}  // namespace

// COM is started first because the accessibility calls work through COM objects. The probe's
// arguments come as UTF-16 and are turned into UTF-8 where they are compared with the window's
// texts.
int wmain(int argc, wchar_t** argv) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring modo = argc > 1 ? argv[1] : L"";
    if (modo == L"nomes" && argc == 3) return Nomes(pacotim::plataforma::DeUtf16(argv[2]));
    if (modo == L"larga" && argc > 2) return Larga(argc, argv);
    if (modo == L"entradas") return Entradas();
    // Title and text are required, the buttons are not: with none given, only a dialog that shows
    // no buttons passes.
    if (modo == L"dialogo" && argc > 3) return Dialogo(argc, argv);
    std::fputs(
        "uso: sonda_janela nomes LEGENDA | larga CAMINHO... | entradas | dialogo TITULO TEXTO "
        "BOTAO...\n",
        stderr);
    return 2;
}
