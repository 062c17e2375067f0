// A small tool for the window's scripted tests: makes an archive from files
// and lists the entries of one, through the core.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/TrfBuilder.h"

// A std::exception from the builder ends as its text on stderr and status 1; an unknown mode, or a
// known one with the wrong number of arguments, falls through to the usage line and status 2.
int main(int argc, char** argv) {
    try {
        // With argc 3 the loop adds nothing, and the archive is saved with no file added to it.
        if (argc >= 3 && std::strcmp(argv[1], "cria") == 0) {
            pacotim::TrfBuilder t;
            t.CriaTrf(argv[2]);
            for (int i = 3; i < argc; ++i) t.AdicionaFicheiro(argv[i]);
            t.GravaTrf();
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "lista") == 0) {
            pacotim::TrfBuilder t;
            t.AbreTrf(argv[2]);
            // One entry a line, the size, a tab, then the name.
            for (const auto& e : t.ficheiros()) std::printf("%d\t%s\n", e.tamanho, e.nome.c_str());
            return 0;
        }
        if (argc == 5 && std::strcmp(argv[1], "extrai") == 0) {
            pacotim::TrfBuilder t;
            t.AbreTrf(argv[2]);
            t.ExtrairFicheiro(argv[3], argv[4]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fputs("uso: trf_teste cria ARQ FICHEIRO... | lista ARQ | extrai ARQ NOME DESTINO\n",
               stderr);
    return 2;
}
