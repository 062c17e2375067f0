// Writes an archive whose entries have the names listed in a text file, one
// UTF-8 name a line, whatever they are; entry k holds the text "registo k".
// The tool cannot make such names itself: it names entries by their paths.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/comum/ficheiros_teste.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("uso: arquivo_hostil ARQUIVO LISTA\n", stderr);
        return 2;
    }
    try {
        std::ifstream lista(argv[2]);
        std::vector<pacotim::teste::RegistoTeste> registos;
        std::string nome;
        while (std::getline(lista, nome)) {
            if (!nome.empty() && nome.back() == '\r') nome.pop_back();
            const std::string dados = "registo " + std::to_string(registos.size() + 1);
            registos.push_back(
                {pacotim::plataforma::ParaAnsi(nome), pacotim::teste::DeTexto(dados)});
        }
        pacotim::teste::Escreve(argv[1],
                                pacotim::teste::Envelope(pacotim::teste::Contentor(registos)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arquivo_hostil: %s\n", e.what());
        return 1;
    }
    return 0;
}
