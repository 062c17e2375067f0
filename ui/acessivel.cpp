/*
 * Holds the fixed wording that screen readers get for the window's controls and for the parts that
 * float over the entry list, and composes the names that change at run time. The lookups walk
 * constant tables, so the references and spans handed out stay valid for the whole run. A value
 * with no row raises std::out_of_range rather than giving a blank name.
 */
#include "ui/acessivel.h"

#include <array>
#include <stdexcept>

namespace pacotim::ui {
namespace {

using C = Controlo;

// The size is written out: a row too many does not compile, but a row too few leaves a last
// element whose nome is a null pointer. Change the 12 together with the rows.
constexpr std::array<NomeAcessivel, 12> kTabela{{
    {C::Drive1, "Unidade", "A unidade cujas pastas se mostram abaixo"},
    {C::Dir1, "Pastas", "As pastas da unidade; abrir uma mostra os seus ficheiros"},
    {C::File1, "Ficheiros da pasta",
     "Os ficheiros seleccionados são acrescentados ao arquivo com Adicionar"},
    {C::ButAdicionar, "Adicionar", "Acrescenta ao arquivo os ficheiros seleccionados"},
    {C::Frame1, "", "O arquivo aberto"},
    {C::List1, "Entradas do arquivo",
     "As entradas seleccionadas são extraídas com Extrair ou retiradas com Remover"},
    {C::ButExtrair, "Extrair", "Extrai as entradas seleccionadas para uma pasta"},
    {C::butRemover, "Remover", "Retira do arquivo as entradas seleccionadas"},
    {C::Image1, "Pacotim", "O ícone do Pacotim"},
    {C::butCancelar, "Cancelar", "Fecha a janela sem gravar o arquivo"},
    {C::butGravarSair, "Gravar e Sair", "Grava o arquivo e fecha a janela"},
    {C::StatusBar1, "Barra de estado", "A última mensagem e o indicador de actividade"},
}};

constexpr std::array<NomeFlutuante, 3> kFlutuantes{{
    {Flutuante::MenuEntradas, "Menu das entradas",
     "Abre, extrai, remove, ordena ou procura as entradas do arquivo"},
    {Flutuante::Procura, "Procurar entradas",
     "Mostra só as entradas cujo nome contém este texto; Escape fecha e mostra todas"},
    {Flutuante::ContagemProcura, "Entradas encontradas",
     "Quantas entradas se mostram, de todas as do arquivo"},
}};

}  // namespace

std::span<const NomeFlutuante> NomesFlutuantes() {
    return kFlutuantes;
}

const NomeFlutuante& NomeFlutuanteDe(Flutuante f) {
    for (const NomeFlutuante& n : kFlutuantes)
        if (n.qual == f) return n;
    throw std::out_of_range("parte flutuante sem nome acessível");
}

std::span<const NomeAcessivel> NomesAcessiveis() {
    return kTabela;
}

const NomeAcessivel& NomeAcessivelDe(Controlo c) {
    for (const NomeAcessivel& n : kTabela)
        if (n.controlo == c) return n;
    throw std::out_of_range("controlo sem nome acessível");
}

// "12 de 40" gives "Entradas encontradas: 12 de 40"; an empty count gives the bare name.
std::string NomeContagemProcura(const std::string& contagem) {
    const std::string nome = NomeFlutuanteDe(Flutuante::ContagemProcura).nome;
    return contagem.empty() ? nome : nome + ": " + contagem;
}

std::string NomePainel(int n, const std::string& texto) {
    // The text of panel 2 is not itself read out, only whether there is one.
    if (n == 2) return texto.empty() ? "Actividade" : "Actividade: em curso";
    return texto.empty() ? "Mensagem" : "Mensagem: " + texto;
}

}  // namespace pacotim::ui
