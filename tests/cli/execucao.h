// Runs the installed pacotim-cli and collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pacotim::teste {

struct Resultado {
    int estado = -1;  // exit status, or 128 + signal
    std::string saida;
    std::string erro;
};

struct Opcoes {
    std::string saidaPara;         // a file for standard output instead of a pipe
    bool erroNumTerminal = false;  // standard error on a pseudo-terminal
    bool erroFechado = false;      // standard error on a pipe nobody reads
};

Resultado CorreCli(const std::vector<std::string>& args, const std::filesystem::path& pasta,
                   const Opcoes& opcoes = {});

}  // namespace pacotim::teste
