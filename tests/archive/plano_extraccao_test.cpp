#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/plano_extraccao.h"
#include "tests/comum/casos_extraccao.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using teste::CasoExtraccao;

class PlanoDeExtraccao : public teste::PastaTemporaria,
                         public ::testing::WithParamInterface<CasoExtraccao> {};

std::vector<std::string> NomesDosAlvos(const PlanoExtraccao& p,
                                       const std::vector<std::size_t>& indices) {
    std::vector<std::string> r;
    for (std::size_t a : indices) r.push_back(p.alvos[a].nome);
    return r;
}

// Each row, for each answer: what the plan reports, which entries the answer
// keeps, and what the folder holds once they are written.
TEST_P(PlanoDeExtraccao, ContaOQueCadaRespostaEscreve) {
    const CasoExtraccao& c = GetParam();
#ifdef _WIN32
    if (c.soComLigacoes) GTEST_SKIP() << "sem ligações simbólicas";
#endif
    teste::EscreveArquivoDoCaso(c, pasta_ / "x.trf");
    TrfBuilder arquivo;
    arquivo.AbreTrf(Caminho("x.trf"));
    for (const Substituicao s : {Substituicao::Substituir, Substituicao::NaoSubstituir}) {
        const bool substituir = s == Substituicao::Substituir;
        SCOPED_TRACE(substituir ? "Substituir" : "Não substituir");
        const fs::path out = pasta_ / (substituir ? "s" : "n");
        fs::create_directory(out);
        const bool semCaixa = teste::PastaIgnoraCaixa(out);
        teste::PreparaPasta(c, out);
        const teste::Esperado& e = teste::EsperadoPara(c, semCaixa);
        const teste::PorResposta& r = substituir ? e.substituir : e.naoSubstituir;

        const PlanoExtraccao p =
            PlaneiaExtraccao(arquivo, c.seleccionados, plataforma::TextoFs(out));
        EXPECT_EQ(p.caixaIgnorada, semCaixa && !c.seSemCaixa.empty() && !e.repetidos.empty());
        EXPECT_EQ(p.semRegisto, e.semRegisto);
        std::vector<std::string> recusados, existentes;
        for (const auto& x : p.recusados) {
            recusados.push_back(x.nome);
            EXPECT_NE(x.motivo.find(Aspas(x.nome)), std::string::npos) << x.motivo;
        }
        for (const auto& a : p.alvos)
            if (a.existente != Ocupante::Nada) existentes.push_back(a.nome);
        EXPECT_EQ(recusados, e.recusados);
        EXPECT_EQ(existentes, e.existentes);
        std::vector<std::vector<std::string>> repetidos;
        for (const auto& g : p.grupos)
            if (g.size() > 1) repetidos.push_back(NomesDosAlvos(p, g));
        EXPECT_EQ(repetidos, e.repetidos);
        EXPECT_EQ(p.HaExistentes(), !e.existentes.empty());
        EXPECT_EQ(p.HaRepetidos(), !e.repetidos.empty());

        const std::vector<std::size_t> escolhidos = Escolhidos(p, s);
        EXPECT_EQ(NomesDosAlvos(p, escolhidos), r.escritos);
        std::vector<std::string> falhas;
        std::vector<std::pair<std::string, std::string>> substituicoes;
        std::vector<std::size_t> ordem;
        for (unsigned threads : {1u, 4u}) {
            ExtraiPlano(arquivo, p, escolhidos, threads,
                        [&](std::size_t a, const ResultadoExtraccao& res) {
                            ordem.push_back(a);
                            if (!res.erro.empty()) falhas.push_back(p.alvos[a].nome);
                            if (res.substituiu)
                                substituicoes.emplace_back(p.alvos[a].nome,
                                                           p.alvos[*res.substituiu].nome);
                        });
            EXPECT_EQ(ordem, escolhidos) << threads;
            EXPECT_EQ(falhas, r.falhas) << threads;
            EXPECT_EQ(substituicoes, r.substituicoes) << threads;
            teste::VerificaPasta(c, out, r.depois, semCaixa);
            if (testing::Test::HasFailure()) break;
            // Again from the same start, on more threads.
            fs::remove_all(out);
            fs::create_directory(out);
            teste::PreparaPasta(c, out);
            ordem.clear();
            falhas.clear();
            substituicoes.clear();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, PlanoDeExtraccao, ::testing::ValuesIn(teste::CasosExtraccao()),
                         [](const ::testing::TestParamInfo<CasoExtraccao>& i) {
                             return std::string(i.param.caso);
                         });

}  // namespace
}  // namespace pacotim
