// pacotim-cli: lists, extracts, creates, changes and tests Pacotim archives
// from a terminal or a script. Exit status: 0 success, 1 failure, 2 usage.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32.h"
#endif

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "argumentos.h"
#include "comandos.h"
#include "platform/erros.h"
#include "texto.h"

namespace {

int Falha(const std::string& mensagem) {
    std::cout.flush();
    std::cerr << "pacotim-cli: " << pacotim::cli::Visivel(mensagem) << '\n';
    return 1;
}

// The arguments in UTF-8. Windows hands main() its ANSI code page, so they
// are taken from the wide command line there; the console is switched to
// UTF-8 for what the tool writes.
std::vector<std::string> Argumentos(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress line redraws itself with VT sequences.
    HANDLE erro = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD modo = 0;
    if (::GetConsoleMode(erro, &modo))
        ::SetConsoleMode(erro, modo | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    int n = 0;
    LPWSTR* largos = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> args;
    for (int i = 1; largos != nullptr && i < n; ++i)
        args.push_back(pacotim::plataforma::DeUtf16(largos[i]));
    ::LocalFree(largos);
    return args;
#else
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pacotim::cli;
    const std::vector<std::string> args = Argumentos(argc, argv);

    Pedido pedido;
    try {
        pedido = LeArgumentos(args);
    } catch (const ErroUso& e) {
        std::cerr << "pacotim-cli: " << e.what() << '\n' << LinhaUso();
        return 2;
    }

    int estado = 0;
    try {
        switch (pedido.comando) {
            case Comando::Ajuda:
                std::cout << Ajuda();
                break;
            case Comando::Versao:
                std::cout << "pacotim-cli " PACOTIM_VERSAO "\n";
                break;
            default:
                estado = Executa(pedido);
                break;
        }
    } catch (const pacotim::Erro& e) {
        return Falha(e.what());
    } catch (const std::bad_alloc&) {
        return Falha("memória insuficiente");
    } catch (const std::exception& e) {
        return Falha(std::string("erro inesperado: ") + e.what());
    }

    std::cout.flush();
    if (!std::cout) return Falha("não foi possível escrever na saída padrão");
    return estado;
}
