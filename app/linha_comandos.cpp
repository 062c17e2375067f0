/*
 * Reduces the arguments to one request in a single pass: the first help, version or usage match
 * returns at once, dropping any name already taken.
 */
#include "app/linha_comandos.h"

namespace pacotim::app {

std::string LinhaVersao() {
    // Joined at compile time, so PACOTIM_VERSAO must be a string literal.
    return "pacotim " PACOTIM_VERSAO;
}

PedidoJanela LeArgumentos(const std::vector<std::string>& args, bool barraPergunta) {
    PedidoJanela p;
    bool fimOpcoes = false;
    for (const std::string& a : args) {
        if (!fimOpcoes && a == "--") {
            fimOpcoes = true;
            continue;
        }
        if (!fimOpcoes && (a == "--help" || a == "-h" || (barraPergunta && a == "/?")))
            return {PedidoJanela::Accao::Ajuda, {}};
        if (!fimOpcoes && (a == "--version" || a == "-V")) return {PedidoJanela::Accao::Versao, {}};
        // A lone "-" passes as a name, as does "-x" after "--"; an empty name still counts as the
        // first.
        if ((!fimOpcoes && a.size() > 1 && a[0] == '-') || p.arquivo)
            return {PedidoJanela::Accao::Uso, {}};
        p.arquivo = a;
    }
    return p;
}

}  // namespace pacotim::app
