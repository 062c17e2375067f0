// pacotim.exe: loads the main window on the Win32 face, optionally on an
// archive named on the command line (as Explorer's "Open with" passes it).
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/linha_comandos.h"
#include "platform/win32.h"
#include "ui/GUImain.h"
#include "ui/win32/FaceWin32.h"
#include "ui/win32/apoio.h"

namespace {

constexpr wchar_t kTitulo[] = L"Pacotim";
// A GUI program has no console: what a terminal program would print, the
// usage line and the version, is shown in a message box.
int Mostra(const std::string& texto, UINT icone, int estado) {
    ::MessageBoxW(nullptr, pacotim::ui::win32::Largo(texto).c_str(), kTitulo, MB_OK | icone);
    return estado;
}

int Corre(HINSTANCE instancia) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i)
        args.push_back(pacotim::plataforma::DeUtf16(argv[i]));
    if (argv) ::LocalFree(argv);

    using pacotim::app::PedidoJanela;
    const PedidoJanela pedido = pacotim::app::LeArgumentos(args, true);
    switch (pedido.accao) {
        case PedidoJanela::Accao::Ajuda:
            return Mostra(pacotim::app::kUso, MB_ICONINFORMATION, 0);
        case PedidoJanela::Accao::Versao:
            return Mostra(pacotim::app::LinhaVersao(), MB_ICONINFORMATION, 0);
        case PedidoJanela::Accao::Uso:
            return Mostra(pacotim::app::kUso, MB_ICONWARNING, 2);
        case PedidoJanela::Accao::Abre:
            break;
    }
    std::optional<std::string> nome;
    if (pedido.arquivo) {
        const std::wstring a = pacotim::plataforma::ParaUtf16(*pedido.arquivo);
        const std::wstring completo = pacotim::ui::win32::Completo(a);
        nome = pacotim::plataforma::DeUtf16(completo.empty() ? a : completo);
    }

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
