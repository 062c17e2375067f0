// Counts in the window's texts, written one way on every face: European
// Portuguese, the noun agreeing with the count, the digits grouped in
// threes by a no-break space from 10 000 up ("9999", "32 767").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pacotim::ui {

// n's digits, grouped as above.
std::string Numero(std::int64_t n);

// n and its noun, singular for 1 only: "1 ficheiro", "0 ficheiros", "32 767 ficheiros".
std::string Contagem(std::int64_t n, std::string_view singular, std::string_view plural);

// The find field's count: the entries shown of all, "12 de 32 767".
std::string ContagemProcura(std::int64_t visiveis, std::int64_t total);

// Panel 1 after an extraction, and after an interrupted one.
std::string PainelExtraidos(std::int64_t n, const std::string& destino);
std::string PainelExtraccaoInterrompida(std::int64_t extraidos);

}  // namespace pacotim::ui

namespace pacotim::ui {

// The words of the file and folder dialogs that a face draws itself (Qt's):
// the labels, the buttons, the columns and the tool buttons, so that none
// comes from the toolkit's own translations.
struct TextosDialogo {
    const char* procurarEm = "Pasta:";
    const char* nomeFicheiro = "Nome do ficheiro:";
    const char* nomePasta = "Nome da pasta:";
    const char* tipo = "Ficheiros do tipo:";
    const char* abrir = "Abrir";
    const char* gravar = "Gravar";
    const char* escolher = "Escolher";
    const char* cancelar = "Cancelar";
    // The columns of the detail view, and what the type column says.
    const char* colunaNome = "Nome";
    const char* colunaTamanho = "Tamanho";
    const char* colunaTipo = "Tipo";
    const char* colunaData = "Data de modificação";
    const char* tipoPasta = "Pasta";
    const char* tipoFicheiro = "Ficheiro";
    // The tool buttons' tips.
    const char* recuar = "Recuar";
    const char* avancar = "Avançar";
    const char* acima = "Pasta acima";
    const char* novaPasta = "Criar uma pasta";
    const char* vistaLista = "Vista de lista";
    const char* vistaDetalhe = "Vista de detalhe";
};

}  // namespace pacotim::ui
