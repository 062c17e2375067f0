// The behaviour runs on a face that draws nothing: start-up on a new
// archive, then the tooltip texts of its entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/comum/ficheiros_teste.h"
#include "ui/GUImain.h"

namespace pacotim::ui {
namespace {

// Answers every call as a window with no folders, drives or dialogs would.
class FaceMuda : public Face {
  public:
    // Captions in the order received, so a test sees both their text and how many were set.
    std::vector<std::string> legendas;
    int mostrada = 0;

    void DefineItens(Controlo, const std::vector<std::string>&, int, bool) override {}
    std::vector<int> Seleccionados(Controlo) override { return {}; }
    std::string Item(Controlo, int) override { return {}; }
    void SeleccionaTodas(Controlo) override {}
    std::vector<Unidade> Unidades() override { return {}; }
    std::string Caminho(Controlo) override { return {}; }
    bool DefineCaminho(Controlo, const std::string&) override { return false; }
    void RefrescaListas() override {}
    void DefineActivo(Controlo, bool) override {}
    void DefineLegenda(const std::string& texto) override { legendas.push_back(texto); }
    void DefinePainel(int, const std::string&) override {}
    void DefineTemporizador(int) override {}
    std::optional<std::string> AbreFicheiro(const DefinicoesAbrir&) override { return {}; }
    std::optional<std::string> GravaFicheiro(const DefinicoesAbrir&) override { return {}; }
    std::string EscolhePasta(const std::string&, const std::string&) override { return {}; }
    void Mensagem(const std::string&, const std::string&) override {}
    // Gives back the escape value the question itself carries, so no question needs an answer
    // prepared here.
    Resposta Pergunta(const ui::Pergunta& p) override { return p.escape; }
    int MostraMenu(Controlo, const std::vector<ItemMenu>&, const std::optional<PontoMenu>&) override {
        return -1;
    }
    void DefineProcura(const EstadoProcura&) override {}
    void CorreEventos() override {}
    void Mostra() override { ++mostrada; }
    void Fecha(const Desfecho&) override {}
};

// Gives the test a fresh folder, so novo.trf does not exist yet when Carrega is called.
class Fumo : public teste::PastaTemporaria {};

TEST_F(Fumo, ArrancaNumArquivoNovoEDizOTamanhoDeCadaEntrada) {
    FaceMuda face;
    GUImain j(face);
    const GUImain::Arranque r = j.Carrega(Caminho("novo.trf"));
    ASSERT_TRUE(r.mostrada);
    EXPECT_EQ(face.mostrada, 1);
    // Comparing the whole vector also fails on a second caption, even an identical one.
    EXPECT_EQ(face.legendas, std::vector<std::string>{"novo.trf:"});
    EXPECT_FALSE(j.Alterado());

    // European Portuguese groups thousands with a no-break space, from
    // five digits up; one byte is singular.
    const std::string nbsp = "\u00a0";
    // The rows sit around the edges of the rule: 1234 stays ungrouped, 12345 is the first with a
    // separator, and the last takes three while still fitting a signed 32-bit integer (at most
    // 2147483647).
    const struct {
        std::int32_t tamanho;
        std::string texto;
    } casos[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1234, "1234 bytes"},
        {12345, "12" + nbsp + "345 bytes"},
        {1234567, "1" + nbsp + "234" + nbsp + "567 bytes"},
        {2126221421, "2" + nbsp + "126" + nbsp + "221" + nbsp + "421 bytes"},
    };
    // The size goes into the name too, which keeps the entries distinct and ties each tooltip to
    // its row.
    for (const auto& c : casos)
        j.trf1->AdicionaFicheiroEx("/e" + std::to_string(c.tamanho), c.tamanho);
    // The entries went straight into trf1, so the list is brought up to date before the tooltips
    // are asked for.
    j.ActualizaLista();
    EXPECT_TRUE(j.Alterado());
    // One index serves both the cases and the list, so insertion order must hold: /e999 comes
    // before /e1234, though sorting by text would put it after.
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        SCOPED_TRACE(casos[i].tamanho);
        EXPECT_EQ(j.DicaEntrada(static_cast<int>(i)),
                  "/e" + std::to_string(casos[i].tamanho) + "\n" + casos[i].texto);
    }
    // Index 7, one past the last entry, must give an empty text.
    EXPECT_EQ(j.DicaEntrada(static_cast<int>(std::size(casos))), "");
}

}  // namespace
}  // namespace pacotim::ui
