/*
 * Holds the command line's fixed texts as string literals and hands out views of them. The
 * literals last as long as the program, so a caller may keep a view without copying it. main sends
 * the full help to standard output and ends with status 0, but sends the short reminder to
 * standard error after a usage error and ends with 2.
 */
#include "texto.h"

namespace pacotim::cli {

std::string_view Ajuda() {
    // A raw literal: line breaks, indentation and quotes reach the terminal as typed, and a
    // closing parenthesis followed by a double quote would end it early. The block sizes,
    // percentages and exit statuses are plain text, so a change to them in the code must be
    // repeated here by hand.
    return R"(Uso: pacotim-cli COMANDO ARQUIVO [ARGUMENTOS...]

Lê e escreve arquivos trf do Pacotim.

Comandos:
  list ARQUIVO                   uma linha por entrada: comprimento, tabulação, nome
  extract ARQUIVO [-C PASTA] [-j N] [NOME...]
                                 extrai as entradas indicadas (todas, se nenhuma for
                                 indicada) para PASTA (por omissão, a pasta atual),
                                 cada uma com o último componente do seu nome
  create ARQUIVO [--force] [[-j N] [--max] | --exact] FICHEIRO...
                                 cria um arquivo novo com os ficheiros indicados;
                                 cada entrada tem o caminho absoluto do ficheiro
  add ARQUIVO [[-j N] [--max] | --exact] FICHEIRO...
                                 acrescenta ficheiros a um arquivo existente
  remove ARQUIVO [[-j N] [--max] | --exact] NOME...
                                 remove do arquivo as entradas com esses nomes
  test ARQUIVO                   verifica o arquivo e todos os seus registos

Opções:
  -C PASTA        (extract) pasta onde escrever os ficheiros extraídos
  -f, --force     (create) substitui um ARQUIVO que já exista
  -j N            (create, add, remove, extract) comprime ou extrai com N threads;
                  por omissão, tantas quantas as threads do processador
  --exact         (create, add, remove) grava o fluxo zlib exato de uma só chamada
                  a compress2, byte a byte, numa só thread; sem esta opção, um
                  arquivo maior do que um bloco de 256 KiB é comprimido em blocos
                  paralelos, num fluxo zlib igualmente válido mas com outros bytes;
                  não se combina com -j nem com --max
  --max           (create, add, remove) grava o fluxo zlib mais pequeno: cerca de
                  4 % menor do que o de compress2, comprimido com zopfli em blocos
                  de 1 MiB em paralelo, muito mais lento; os bytes não dependem
                  de N
  --              os argumentos seguintes não são opções
  -h, --help      mostra esta ajuda
  -V, --version   mostra a versão

Estado de saída: 0 em caso de sucesso, 1 em caso de falha, 2 se a utilização
estiver incorreta.
)";
}

std::string_view LinhaUso() {
    // The two literals join into one line. It carries its own line break, since main adds none
    // after it.
    return "Uso: pacotim-cli COMANDO ARQUIVO [ARGUMENTOS...]; "
           "\"pacotim-cli --help\" mostra os comandos.\n";
}

}  // namespace pacotim::cli
