// The shared extraction cases through the installed pacotim-cli, which
// always answers "Substituir" and warns about each file a later entry
// replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "execucao.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "tests/comum/casos_extraccao.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;

// Pairs the temporary folder of the fixture with one shared case as its parameter, so a single
// test body serves the whole table that CasosExtraccao() returns.
class CasosDaFerramenta : public PastaTemporaria,
                          public ::testing::WithParamInterface<CasoExtraccao> {};

// Keeps only text that ends in a newline: "a\nb" gives just "a", and an empty string gives no
// lines.
std::vector<std::string> Linhas(const std::string& s) {
    std::vector<std::string> r;
    std::size_t inicio = 0;
    for (std::size_t fim; (fim = s.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
        r.push_back(s.substr(inicio, fim - inicio));
    return r;
}

// Where the tool writes an entry: the folder as given, then its last component.
std::string Destino(const std::string& nome) {
    // Either slash separates, so "C:\\x/y" ends in "y". Without a separator find_last_of returns
    // npos, and npos + 1 wraps to 0, which keeps the whole name.
    return plataforma::JuntaCaminho("out", nome.substr(nome.find_last_of("/\\") + 1));
}

TEST_P(CasosDaFerramenta, ExtraiComoSubstituirEAvisaCadaSubstituicao) {
    const CasoExtraccao& c = GetParam();
    EscreveArquivoDoCaso(c, pasta_ / "x.trf");
    fs::create_directory(pasta_ / "out");
    // The probe uses the destination folder itself, because the expected outcome depends on
    // whether its file system tells "A" from "a".
    const bool semCaixa = PastaIgnoraCaixa(pasta_ / "out");
    PreparaPasta(c, pasta_ / "out");
    const Esperado& e = EsperadoPara(c, semCaixa);

    std::vector<std::string> args = {"extract", "x.trf", "-C", "out"};
    args.insert(args.end(), c.seleccionados.begin(), c.seleccionados.end());
    const Resultado r = CorreCli(args, pasta_);

    // A name not in the archive is reported each time it was asked for.
    std::vector<std::string> esperadas;
    for (const auto& n : c.seleccionados)
        if (std::find(e.semRegisto.begin(), e.semRegisto.end(), n) != e.semRegisto.end())
            esperadas.push_back("A entrada " + Aspas(n) + " não existe no arquivo \"x.trf\"");
    for (const auto& n : e.recusados) esperadas.push_back("A entrada " + Aspas(n) + " não pode");
    // Only the quoted destination is expected here; the reason for the failure is left unchecked.
    for (const auto& n : e.substituir.falhas) esperadas.push_back(Aspas(Destino(n)));
    // In each pair n is the later entry, and antes the earlier one whose file it replaced.
    for (const auto& [n, antes] : e.substituir.substituicoes)
        esperadas.push_back("aviso: a entrada " + Aspas(n) + " substituiu " +
                            Aspas(Destino(antes)) + ", extraído antes da entrada " + Aspas(antes));
    const std::vector<std::string> linhas = Linhas(r.erro);
    // The search below would not notice an unexpected message, so the count has to match as well.
    // The order of the messages is not compared.
    EXPECT_EQ(linhas.size(), esperadas.size()) << r.erro;
    for (const auto& x : esperadas) {
        EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(),
                                [&](const std::string& l) { return l.find(x) != std::string::npos; }))
            << x << "\n" << r.erro;
    }
    // A replacement is only a warning: a case with nothing but replacements still expects status
    // 0.
    const bool falha =
        !e.semRegisto.empty() || !e.recusados.empty() || !e.substituir.falhas.empty();
    EXPECT_EQ(r.estado, falha ? 1 : 0) << r.erro;
    // The folder is checked for failing cases too, since the remaining entries must still come
    // out.
    VerificaPasta(c, pasta_ / "out", e.substituir.depois, semCaixa);
}

INSTANTIATE_TEST_SUITE_P(Casos, CasosDaFerramenta, ::testing::ValuesIn(CasosExtraccao()),
                         [](const ::testing::TestParamInfo<CasoExtraccao>& i) {
                             // GoogleTest appends this to the test name, so caso must be unique in
                             // the table and hold only letters, digits and underscores.
                             return std::string(i.param.caso);
                         });

}  // namespace
}  // namespace pacotim::teste
