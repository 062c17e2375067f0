#include "texto.h"

namespace pacotim::cli {

std::string_view Ajuda() {
    return R"(Uso: pacotim-cli COMANDO ARQUIVO [ARGUMENTOS...]

Lê e escreve arquivos trf do Pacotim.

Comandos:
  list ARQUIVO                   uma linha por entrada: comprimento, tabulação, nome
  extract ARQUIVO [-C PASTA] [NOME...]
                                 extrai as entradas indicadas (todas, se nenhuma for
                                 indicada) para PASTA (por omissão, a pasta atual),
                                 cada uma com o último componente do seu nome
  create ARQUIVO [--force] FICHEIRO...
                                 cria um arquivo novo com os ficheiros indicados;
                                 cada entrada tem o caminho absoluto do ficheiro
  add ARQUIVO FICHEIRO...        acrescenta ficheiros a um arquivo existente
  remove ARQUIVO NOME...         remove do arquivo as entradas com esses nomes
  test ARQUIVO                   verifica o arquivo e todos os seus registos

Opções:
  -C PASTA        (extract) pasta onde escrever os ficheiros extraídos
  -f, --force     (create) substitui um ARQUIVO que já exista
  --              os argumentos seguintes não são opções
  -h, --help      mostra esta ajuda
  -V, --version   mostra a versão

Estado de saída: 0 em caso de sucesso, 1 em caso de falha, 2 se a utilização
estiver incorreta.
)";
}

std::string_view LinhaUso() {
    return "Uso: pacotim-cli COMANDO ARQUIVO [ARGUMENTOS...]; "
           "\"pacotim-cli --help\" mostra os comandos.\n";
}

}  // namespace pacotim::cli
