// The command line: a command, the archive and the command's operands.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace pacotim::cli {

enum class Comando { Ajuda, Versao, Lista, Extrai, Cria, Acrescenta, Remove, Testa };

struct Pedido {
    Comando comando = Comando::Ajuda;
    std::string arquivo;
    std::vector<std::string> operandos;  // files or entry names
    std::string pasta = ".";             // extract -C
    bool forcar = false;                 // create --force
    unsigned threads = 0;                // -j N; 0: the machine's hardware threads
    bool exacta = false;                 // --exact: compress2's stream, one thread
    bool maxima = false;                 // --max: the smallest stream, with zopfli
};

// Wrong usage: exit status 2. The message is Portuguese.
class ErroUso : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads argv. Raises ErroUso for an unknown command or option, a missing
// option value, or the wrong number of operands.
Pedido LeArgumentos(const std::vector<std::string>& args);

}  // namespace pacotim::cli
