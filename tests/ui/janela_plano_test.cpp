// The shared table of extraction cases, run through the window: the rows
// chosen in the entry list, the overwrite question answered each way, then
// the folder, the question and the message checked against the row.
#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "janela_teste.h"
#include "platform/erros.h"
#include "tests/comum/casos_extraccao.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using ui::Controlo;
using ui::Resposta;

class PlanoNaJanela
    : public JanelaTeste,
      public ::testing::WithParamInterface<std::tuple<CasoExtraccao, Resposta>> {};

// Files this run wrote, by the row's account of the folder afterwards.
std::size_t Escritos(const Depois& depois) {
    return static_cast<std::size_t>(std::count_if(depois.begin(), depois.end(), [](const auto& d) {
        return d.second != kAntes && d.second != kPasta && d.second != kLigacao;
    }));
}

TEST_P(PlanoNaJanela, Resposta) {
    const auto& [c, resposta] = GetParam();
#ifdef _WIN32
    if (c.soComLigacoes) GTEST_SKIP() << "sem ligações simbólicas";
#endif
    {
        const bool substituir = resposta == Resposta::Substituir;
        const std::string nome = "destino";
        fs::create_directory(pasta_ / nome);
        const fs::path arquivo = pasta_ / "x.trf";
        EscreveArquivoDoCaso(c, arquivo);
        Janela();
        ASSERT_TRUE(j->Carrega(plataforma::TextoFs(arquivo)).mostrada);
        // A chosen name with no record is an entry added since opening.
        const std::set<std::string> escolhidos(c.seleccionados.begin(), c.seleccionados.end());
        for (const std::string& n : escolhidos)
            if (std::find(c.registos.begin(), c.registos.end(), n) == c.registos.end())
                j->trf1->AdicionaFicheiroEx(n, 1);
        j->ActualizaLista();
        std::vector<int> linhas;
        const auto itens = j->trf1->ficheiros();
        for (std::size_t i = 0; i < itens.size(); ++i)
            if (escolhidos.count(itens[i].nome)) linhas.push_back(static_cast<int>(i));
        face.Selecciona(Controlo::List1, linhas);

        const fs::path out = pasta_ / nome;
        const bool semCaixa = PastaIgnoraCaixa(out);
        PreparaPasta(c, out);
        const Esperado& e = EsperadoPara(c, semCaixa);
        const PorResposta& r = substituir ? e.substituir : e.naoSubstituir;
        face.pastas.push_back(plataforma::TextoFs(out));
        face.respostas.push_back(resposta);
        j->ButExtrair_Click();

        // The question comes exactly when a destination is taken or two
        // entries land on one file. A folder in the way is no choice: the
        // window leaves it out of the question and lists its entry with
        // the failures, whatever the answer.
        std::vector<std::string> tapadas;
        for (const std::string& n : e.existentes)
            for (const Presente& p : c.presentes)
                if (p.tipo == JaLa::Pasta && fs::path(n).filename() == p.nome) tapadas.push_back(n);
        const bool pergunta = e.existentes.size() > tapadas.size() || !e.repetidos.empty();
        ASSERT_EQ(face.perguntas.size(), pergunta ? 1u : 0u);
        if (pergunta) {
            const std::string& texto = face.perguntas[0].texto;
            for (const std::vector<std::string>& g : e.repetidos)
                for (const std::string& n : g)
                    EXPECT_NE(texto.find(Aspas(n)), std::string::npos) << n << "\n" << texto;
        }
        VerificaPasta(c, out, r.depois, semCaixa);

        // One message names every entry not extracted: failures, refused
        // names, entries not yet saved; none when all went.
        std::vector<std::string> naoExtraidas = r.falhas;
        for (const std::string& n : tapadas)
            if (std::find(naoExtraidas.begin(), naoExtraidas.end(), n) == naoExtraidas.end())
                naoExtraidas.push_back(n);
        naoExtraidas.insert(naoExtraidas.end(), e.recusados.begin(), e.recusados.end());
        naoExtraidas.insert(naoExtraidas.end(), e.semRegisto.begin(), e.semRegisto.end());
        if (naoExtraidas.empty()) {
            EXPECT_TRUE(face.mensagens.empty()) << face.mensagens[0];
        } else {
            ASSERT_EQ(face.mensagens.size(), 1u);
            for (const std::string& n : naoExtraidas)
                EXPECT_NE(face.mensagens[0].find(Aspas(n)), std::string::npos)
                    << n << "\n" << face.mensagens[0];
        }
        const std::size_t n = Escritos(r.depois);
        const std::string pasta = Aspas(plataforma::TextoFs(out));
        EXPECT_EQ(j->Painel(1), n == 1 ? "1 ficheiro extraído para " + pasta
                                       : std::to_string(n) + " ficheiros extraídos para " + pasta);
        EXPECT_FALSE(j->EmCurso());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PlanoNaJanela,
    ::testing::Combine(::testing::ValuesIn(CasosExtraccao()),
                       ::testing::Values(Resposta::Substituir, Resposta::NaoSubstituir)),
    [](const auto& i) {
        return std::string(std::get<0>(i.param).caso) + "_" + Nome(std::get<1>(i.param));
    });

}  // namespace
}  // namespace pacotim::teste
