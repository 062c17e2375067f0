/*
 * Turns the command line's words into a Pedido, or raises ErroUso at the first mistake found. The
 * first word selects a row of kRegras; the loop then sorts the remaining words into options,
 * accepted according to that command, and operands. Conflicting options and operand counts are
 * checked only after the loop, so options may stand before, between or after operands.
 */
#include "argumentos.h"

#include <algorithm>

#include "texto.h"

namespace pacotim::cli {
namespace {

struct Regra {
    const char* nome;
    Comando comando;
    std::size_t minimo;  // operands after the archive
    std::size_t maximo;
};

// The largest size_t: no operand count exceeds it, so the check against maximo never fires for
// these commands.
constexpr std::size_t kSemLimite = static_cast<std::size_t>(-1);
constexpr unsigned long kMaxThreads = 1024;

bool Grava(Comando c) {
    return c == Comando::Cria || c == Comando::Acrescenta || c == Comando::Remove;
}

// The N of -j N: a whole number from 1 to kMaxThreads, leading zeros allowed.
unsigned Threads(const std::string& texto) {
    // For an empty or all-zero text the search gives npos, which min turns into the size, so
    // substr yields "" instead of throwing. "0008" gives zeros = 3 and digitos = "8".
    const std::size_t zeros = std::min(texto.find_first_not_of('0'), texto.size());
    const std::string digitos = texto.substr(zeros);
    // The order matters: stoul runs only on one to four plain digits, so it cannot throw its own
    // exceptions. "1025" passes the length test and fails the limit; "000" leaves no digits and is
    // refused.
    if (texto.empty() || texto.find_first_not_of("0123456789") != std::string::npos ||
        digitos.empty() || digitos.size() > 4 || std::stoul(digitos) > kMaxThreads)
        throw ErroUso("o número de threads de -j deve ser um inteiro de 1 a " +
                      std::to_string(kMaxThreads) + ": " + Visivel(texto));
    return static_cast<unsigned>(std::stoul(digitos));
}

constexpr Regra kRegras[] = {
    {"list", Comando::Lista, 0, 0},
    {"extract", Comando::Extrai, 0, kSemLimite},
    {"create", Comando::Cria, 1, kSemLimite},
    {"add", Comando::Acrescenta, 1, kSemLimite},
    {"remove", Comando::Remove, 1, kSemLimite},
    {"test", Comando::Testa, 0, 0},
};

// Called only when operands are below minimo, so commands whose minimo is 0 never reach it.
const char* Falta(Comando c) {
    switch (c) {
        case Comando::Cria:
        case Comando::Acrescenta:
            return "falta pelo menos um FICHEIRO";
        case Comando::Remove:
            return "falta pelo menos um NOME de entrada";
        default:
            return "";
    }
}

}  // namespace

Pedido LeArgumentos(const std::vector<std::string>& args) {
    Pedido p;
    if (args.empty()) throw ErroUso("falta o COMANDO");
    const std::string& primeiro = args[0];
    if (primeiro == "-h" || primeiro == "--help") {
        p.comando = Comando::Ajuda;
        return p;
    }
    if (primeiro == "-V" || primeiro == "--version") {
        p.comando = Comando::Versao;
        return p;
    }

    const Regra* regra = nullptr;
    for (const auto& r : kRegras)
        if (primeiro == r.nome) regra = &r;
    if (!regra) {
        if (primeiro.size() > 1 && primeiro[0] == '-')
            throw ErroUso("opção desconhecida: " + Visivel(primeiro));
        throw ErroUso("comando desconhecido: " + Visivel(primeiro));
    }
    p.comando = regra->comando;

    std::vector<std::string> operandos;
    bool opcoes = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (opcoes && a == "--") {
            opcoes = false;
        } else if (opcoes && (a == "-h" || a == "--help")) {
            // A fresh Pedido drops the options read so far. Help wins over mistakes later in the
            // line, but an earlier one has already thrown.
            Pedido ajuda;
            ajuda.comando = Comando::Ajuda;
            return ajuda;
        } else if (opcoes && p.comando == Comando::Extrai && a == "-C") {
            // The next word is taken as the folder whatever it looks like, even "--"; a repeated
            // -C keeps the last.
            if (i + 1 == args.size()) throw ErroUso("a opção -C precisa de uma PASTA");
            p.pasta = args[++i];
            if (p.pasta.empty()) throw ErroUso("a PASTA de -C está vazia");
        } else if (opcoes && p.comando == Comando::Cria && (a == "-f" || a == "--force")) {
            p.forcar = true;
        } else if (opcoes && (Grava(p.comando) || p.comando == Comando::Extrai) &&
                   a.starts_with("-j")) {
            if (a == "-j" && i + 1 == args.size()) throw ErroUso("a opção -j precisa de um número");
            // Accepts both "-j 4" and "-j4". Threads never returns 0, so 0 still means "not given"
            // in the check against --exact below.
            p.threads = Threads(a == "-j" ? args[++i] : a.substr(2));
        } else if (opcoes && Grava(p.comando) && a == "--exact") {
            p.exacta = true;
        } else if (opcoes && Grava(p.comando) && a == "--max") {
            p.maxima = true;
        } else if (opcoes && a.size() > 1 && a[0] == '-') {
            throw ErroUso("opção desconhecida para " + std::string(regra->nome) + ": " +
                          Visivel(a));
        } else {
            // A lone "-" and an empty word also land here, as does everything after the first
            // "--".
            operandos.push_back(a);
        }
    }

    // --exact is one compress2 call on one thread.
    if (p.exacta && p.threads != 0)
        throw ErroUso("as opções -j e --exact não podem ser usadas juntas");
    if (p.exacta && p.maxima)
        throw ErroUso("as opções --max e --exact não podem ser usadas juntas");
    if (operandos.empty()) throw ErroUso("falta o ARQUIVO");
    if (operandos[0].empty()) throw ErroUso("o nome do ARQUIVO está vazio");
    p.arquivo = operandos[0];
    p.operandos.assign(operandos.begin() + 1, operandos.end());
    if (p.operandos.size() < regra->minimo) throw ErroUso(Falta(p.comando));
    // maximo doubles as the index of the first surplus operand: "list a.trf x" leaves one operand
    // against 0, and names operandos[0], "x".
    if (p.operandos.size() > regra->maximo)
        throw ErroUso("argumento a mais para " + std::string(regra->nome) + ": " +
                      Visivel(p.operandos[regra->maximo]));
    if (p.comando == Comando::Cria || p.comando == Comando::Acrescenta)
        for (const auto& f : p.operandos)
            if (f.empty()) throw ErroUso("um nome de FICHEIRO está vazio");
    return p;
}

}  // namespace pacotim::cli
