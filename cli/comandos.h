// The commands of pacotim-cli, on the core's archive object.
#pragma once

#include "argumentos.h"

namespace pacotim::cli {

// Runs a command and returns its exit status (0 or 1). Failures that stop
// the whole command are raised as pacotim::Erro; failures of single entries
// during extraction are reported on standard error and give status 1.
int Executa(const Pedido& pedido);

}  // namespace pacotim::cli
