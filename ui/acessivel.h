// What a screen reader says of each control of the main window: one table,
// so every face reads out the same words.
#pragma once

#include <span>
#include <string>

#include "ui/face.h"

namespace pacotim::ui {

struct NomeAcessivel {
    Controlo controlo;
    // The control's accessible name; "" for Frame1, whose caption (the
    // archive's name) is its name.
    const char* nome;
    const char* descricao;
};

std::span<const NomeAcessivel> NomesAcessiveis();
const NomeAcessivel& NomeAcessivelDe(Controlo c);

// What floats over the entry list while in use: its context menu, and the
// find field with the count beside it.
enum class Flutuante { MenuEntradas, Procura, ContagemProcura };

struct NomeFlutuante {
    Flutuante qual;
    const char* nome;
    const char* descricao;
};

std::span<const NomeFlutuante> NomesFlutuantes();
const NomeFlutuante& NomeFlutuanteDe(Flutuante f);

// The accessible name of the find field's count while it shows contagem:
// what it is, then what it says.
std::string NomeContagemProcura(const std::string& contagem);

// The accessible name of status panel n (1 or 2) while it shows texto:
// what the panel is, then what it says.
std::string NomePainel(int n, const std::string& texto);

}  // namespace pacotim::ui
