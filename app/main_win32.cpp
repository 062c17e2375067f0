// pacotim.exe: loads the main window on the Win32 face, optionally on an
// archive named on the command line (as Explorer's "Open with" passes it).
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "ui/GUImain.h"
#include "ui/win32/FaceWin32.h"
#include "ui/win32/apoio.h"

namespace {

constexpr wchar_t kTitulo[] = L"Pacotim";
constexpr wchar_t kUso[] = L"uso: pacotim [ARQUIVO.trf]";

int Corre(HINSTANCE instancia) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::optional<std::string> nome;
    bool fimOpcoes = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (!fimOpcoes && a == L"--") {
            fimOpcoes = true;
            continue;
        }
        if (!fimOpcoes && (a == L"--help" || a == L"-h" || a == L"/?")) {
            ::MessageBoxW(nullptr, kUso, kTitulo, MB_OK | MB_ICONINFORMATION);
            return 0;
        }
        if ((!fimOpcoes && a.size() > 1 && a[0] == L'-') || nome) {
            ::MessageBoxW(nullptr, kUso, kTitulo, MB_OK | MB_ICONWARNING);
            return 2;
        }
        const std::wstring completo = pacotim::ui::win32::Completo(a);
        nome = pacotim::plataforma::DeUtf16(completo.empty() ? a : completo);
    }
    if (argv) ::LocalFree(argv);

    pacotim::ui::win32::FaceWin32 face(instancia);
    pacotim::ui::GUImain janela(face);
    face.Liga(janela);
    const pacotim::ui::GUImain::Arranque a = janela.Carrega(nome);
    // Not shown: the reason, if any, was shown already.
    if (!a.mostrada) return a.desfecho.estado;
    return face.Corre();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instancia, HINSTANCE, PWSTR, int) {
    // The folder chooser and the shell's dialogs need COM on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int estado = 1;
    try {
        estado = Corre(instancia);
    } catch (const std::exception& e) {
        ::MessageBoxW(nullptr, pacotim::ui::win32::Largo(e.what()).c_str(), kTitulo,
                      MB_OK | MB_ICONWARNING);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return estado;
}
