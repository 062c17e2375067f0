// The pacotim command line, read alike by both faces before any window
// exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pacotim::app {

inline constexpr char kUso[] = "uso: pacotim [ARQUIVO.trf]";

// "pacotim VERSION", as --version shows it.
std::string LinhaVersao();

struct PedidoJanela {
    enum class Accao { Abre, Ajuda, Versao, Uso };
    Accao accao = Accao::Abre;
    std::optional<std::string> arquivo;  // Abre: the name as given, if any
};

// The arguments after the program's name, read in order: "--" ends the
// options; -h and --help (and "/?" where barraPergunta, as Windows has it)
// ask for the usage line, -V and --version for the version; another option
// or a second name is wrong usage.
PedidoJanela LeArgumentos(const std::vector<std::string>& args, bool barraPergunta);

}  // namespace pacotim::app
