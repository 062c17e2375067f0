/*
 * Holds the table of extraction cases and the helpers that turn a row into real files and check
 * the result. A row's registos become an archive through EscreveArquivoDoCaso and its presentes
 * become folder contents through PreparaPasta. PastaIgnoraCaixa probes the folder, and its answer
 * goes both to EsperadoPara, which picks the expectation, and to VerificaPasta, which compares the
 * folder with it after the extraction. Writing and checking share DadosDoRegisto and
 * AlvoDaLigacao, so the expected bytes and link targets are derived again instead of being stored
 * in the table.
 */
#include "casos_extraccao.h"

#include <algorithm>
#include <optional>

#include "platform/caminhos.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;

// PreparaPasta writes these bytes and VerificaPasta looks for them wherever a row says kAntes.
const Octetos kBytesAntes = DeTexto("antes");

// The target lies beside pasta, not in it, so Listagem does not count it: for /t/s and "l" it is
// /t/alvo-de-l.
fs::path AlvoDaLigacao(const fs::path& pasta, const std::string& nome) {
    return pasta.parent_path() / ("alvo-de-" + nome);
}

// Comparing strings makes a failed check print readable text instead of a list of byte values.
std::string Texto(const Octetos& o) {
    return std::string(o.begin(), o.end());
}

std::string Chave(const std::string& nome, bool caixaIgnorada) {
    return caixaIgnorada ? plataforma::ChaveSemCaixa(nome) : nome;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. Names in a seSemCaixa expectation may be spelt unlike those on disk, such as
// "nota.txt" for NOTA.TXT, because VerificaPasta folds case before comparing them.
const std::vector<CasoExtraccao>& CasosExtraccao() {
    // Each PorResposta reads escritos, depois, falhas, substituicoes. In MesmoNomeFicaAUltima,
    // a\x, b/x and d/x all land on x: when replacing, x ends with the bytes of d/x and two
    // replacements are listed, b/x over a\x and d/x over b/x; when not replacing, a\x keeps the
    // name and the later two are not written. An entry may be in both escritos and falhas, as a/d
    // is in PastaNuncaESubstituida, so escritos includes writes that were tried and failed.
    static const std::vector<CasoExtraccao> casos = {
        {"DuasEntradasNumaPastaVazia",
         {"a/um", "C:\\b\\dois"},
         {"a/um", "C:\\b\\dois"},
         {},
         {.substituir = {{"a/um", "C:\\b\\dois"}, {{"dois", "C:\\b\\dois"}, {"um", "a/um"}}, {}, {}},
          .naoSubstituir = {{"a/um", "C:\\b\\dois"},
                            {{"dois", "C:\\b\\dois"}, {"um", "a/um"}},
                            {},
                            {}}}},
        {"FicheiroExistente",
         {"a/x", "a/y"},
         {"a/x", "a/y"},
         {{"x", JaLa::Ficheiro}},
         {.existentes = {"a/x"},
          .substituir = {{"a/x", "a/y"}, {{"x", "a/x"}, {"y", "a/y"}}, {}, {}},
          .naoSubstituir = {{"a/y"}, {{"x", kAntes}, {"y", "a/y"}}, {}, {}}}},
        {"MesmoNomeFicaAUltima",
         {"a\\x", "b/x", "c/y", "d/x"},
         {"a\\x", "b/x", "c/y", "d/x"},
         {},
         {.repetidos = {{"a\\x", "b/x", "d/x"}},
          .substituir = {{"a\\x", "b/x", "c/y", "d/x"},
                         {{"x", "d/x"}, {"y", "c/y"}},
                         {},
                         {{"b/x", "a\\x"}, {"d/x", "b/x"}}},
          .naoSubstituir = {{"a\\x", "c/y"}, {{"x", "a\\x"}, {"y", "c/y"}}, {}, {}}}},
        {"MesmoNomeEExistente",
         {"a/x", "b/x", "c/z"},
         {"a/x", "b/x", "c/z"},
         {{"x", JaLa::Ficheiro}},
         {.existentes = {"a/x", "b/x"},
          .repetidos = {{"a/x", "b/x"}},
          .substituir = {{"a/x", "b/x", "c/z"}, {{"x", "b/x"}, {"z", "c/z"}}, {}, {{"b/x", "a/x"}}},
          .naoSubstituir = {{"c/z"}, {{"x", kAntes}, {"z", "c/z"}}, {}, {}}}},
        {"PastaNuncaESubstituida",
         {"a/d", "a/f"},
         {"a/d", "a/f"},
         {{"d", JaLa::Pasta}},
         {.existentes = {"a/d"},
          .substituir = {{"a/d", "a/f"}, {{"d", kPasta}, {"f", "a/f"}}, {"a/d"}, {}},
          .naoSubstituir = {{"a/f"}, {{"d", kPasta}, {"f", "a/f"}}, {}, {}}}},
        {"LigacaoSubstituidaSemSeguir",
         {"a/l"},
         {"a/l"},
         {{"l", JaLa::Ligacao}},
         {.existentes = {"a/l"},
          .substituir = {{"a/l"}, {{"l", "a/l"}}, {}, {}},
          .naoSubstituir = {{}, {{"l", kLigacao}}, {}, {}}},
         {},
         true},
        {"SemRegistoRecusadosERepetidos",
         {"a/x", "..", "a/x"},
         {"a/x", "novo/n", "..", "a/x", "novo/n"},
         {},
         {.semRegisto = {"novo/n"},
          .recusados = {".."},
          .substituir = {{"a/x"}, {{"x", "a/x"}}, {}, {}},
          .naoSubstituir = {{"a/x"}, {{"x", "a/x"}}, {}, {}}}},
        {"SoDiferemNaCaixa",
         {"a/README", "b/readme"},
         {"a/README", "b/readme"},
         {},
         {.substituir = {{"a/README", "b/readme"},
                         {{"README", "a/README"}, {"readme", "b/readme"}},
                         {},
                         {}},
          .naoSubstituir = {{"a/README", "b/readme"},
                            {{"README", "a/README"}, {"readme", "b/readme"}},
                            {},
                            {}}},
         {{.repetidos = {{"a/README", "b/readme"}},
           .substituir = {{"a/README", "b/readme"},
                          {{"readme", "b/readme"}},
                          {},
                          {{"b/readme", "a/README"}}},
           .naoSubstituir = {{"a/README"}, {{"readme", "a/README"}}, {}, {}}}}},
        {"ExistenteNoutraCaixa",
         {"a/Nota.txt"},
         {"a/Nota.txt"},
         {{"NOTA.TXT", JaLa::Ficheiro}},
         {.substituir = {{"a/Nota.txt"}, {{"NOTA.TXT", kAntes}, {"Nota.txt", "a/Nota.txt"}}, {}, {}},
          .naoSubstituir = {{"a/Nota.txt"},
                            {{"NOTA.TXT", kAntes}, {"Nota.txt", "a/Nota.txt"}},
                            {},
                            {}}},
         {{.existentes = {"a/Nota.txt"},
           .substituir = {{"a/Nota.txt"}, {{"nota.txt", "a/Nota.txt"}}, {}, {}},
           .naoSubstituir = {{}, {{"nota.txt", kAntes}}, {}, {}}}}},
        {"VariantesDeCaixaComUmaExistente",
         {"a/LEIA", "b/leia"},
         {"a/LEIA", "b/leia"},
         {{"leia", JaLa::Ficheiro}},
         {.existentes = {"b/leia"},
          .substituir = {{"a/LEIA", "b/leia"}, {{"LEIA", "a/LEIA"}, {"leia", "b/leia"}}, {}, {}},
          .naoSubstituir = {{"a/LEIA"}, {{"LEIA", "a/LEIA"}, {"leia", kAntes}}, {}, {}}},
         {{.existentes = {"a/LEIA", "b/leia"},
           .repetidos = {{"a/LEIA", "b/leia"}},
           .substituir = {{"a/LEIA", "b/leia"}, {{"leia", "b/leia"}}, {}, {{"b/leia", "a/LEIA"}}},
           .naoSubstituir = {{}, {{"leia", kAntes}}, {}, {}}}}},
        {"VariantesDeCaixaSobreOutraGrafia",
         {"a/a.txt", "b/A.txt"},
         {"a/a.txt", "b/A.txt"},
         {{"A.TXT", JaLa::Ficheiro}},
         {.substituir = {{"a/a.txt", "b/A.txt"},
                         {{"A.TXT", kAntes}, {"a.txt", "a/a.txt"}, {"A.txt", "b/A.txt"}},
                         {},
                         {}},
          .naoSubstituir = {{"a/a.txt", "b/A.txt"},
                            {{"A.TXT", kAntes}, {"a.txt", "a/a.txt"}, {"A.txt", "b/A.txt"}},
                            {},
                            {}}},
         {{.existentes = {"a/a.txt", "b/A.txt"},
           .repetidos = {{"a/a.txt", "b/A.txt"}},
           .substituir = {{"a/a.txt", "b/A.txt"}, {{"a.txt", "b/A.txt"}}, {}, {{"b/A.txt", "a/a.txt"}}},
           .naoSubstituir = {{}, {{"A.TXT", kAntes}}, {}, {}}}}},
    };
    return casos;
}

// The position makes records of the same name differ: the third record, if named a/x, holds
// "registo 3 de a/x".
Octetos DadosDoRegisto(const std::string& nome, std::size_t k) {
    return DeTexto("registo " + std::to_string(k) + " de " + nome);
}

void EscreveArquivoDoCaso(const CasoExtraccao& c, const fs::path& arquivo) {
    std::vector<RegistoTeste> registos;
    for (std::size_t k = 0; k < c.registos.size(); ++k)
        registos.push_back({c.registos[k], DadosDoRegisto(c.registos[k], k + 1)});
    Escreve(arquivo, Envelope(Contentor(registos)));
}

void PreparaPasta(const CasoExtraccao& c, const fs::path& pasta) {
    for (const Presente& p : c.presentes) {
        const fs::path caminho = pasta / plataforma::CaminhoFs(p.nome);
        switch (p.tipo) {
            case JaLa::Ficheiro:
                Escreve(caminho, kBytesAntes);
                break;
            case JaLa::Pasta:
                fs::create_directory(caminho);
                break;
            case JaLa::Ligacao:
                // The target is a real file with known text, so a write that followed the link
                // would change it and be caught at the end of VerificaPasta.
                Escreve(AlvoDaLigacao(pasta, p.nome), "alvo");
                fs::create_symlink(AlvoDaLigacao(pasta, p.nome), caminho);
                break;
        }
    }
}

bool PastaIgnoraCaixa(const fs::path& pasta) {
    const fs::path a = pasta / "Sonda-De-Caixa";
    Escreve(a, "x");
    std::error_code ec;
    // The probe is looked up with the case of every letter flipped, so it is found only where case
    // is ignored. A failed lookup counts as keeping case apart.
    const bool ignora = fs::exists(pasta / "sONDA-dE-cAIXA", ec);
    // Left behind, the probe would show up as an extra name in VerificaPasta.
    fs::remove(a);
    return ignora;
}

// A row with an empty seSemCaixa expects the same result on both kinds of folder.
const Esperado& EsperadoPara(const CasoExtraccao& c, bool caixaIgnorada) {
    return caixaIgnorada && !c.seSemCaixa.empty() ? c.seSemCaixa.front() : c.esperado;
}

void VerificaPasta(const CasoExtraccao& c, const fs::path& pasta, const Depois& depois,
                   bool caixaIgnorada) {
    std::vector<std::string> esperados, presentes;
    for (const auto& [nome, quem] : depois) esperados.push_back(Chave(nome, caixaIgnorada));
    for (const std::string& n : Listagem(pasta)) presentes.push_back(Chave(n, caixaIgnorada));
    // Sorting comes after folding, since folding can change the order. Duplicates are kept, so a
    // surplus file shows up even if its folded name equals an expected one.
    std::sort(esperados.begin(), esperados.end());
    std::sort(presentes.begin(), presentes.end());
    EXPECT_EQ(presentes, esperados) << "a pasta depois de extrair";

    for (const auto& [nome, quem] : depois) {
        SCOPED_TRACE(nome);
        const fs::path p = pasta / plataforma::CaminhoFs(nome);
        if (quem == kPasta) {
            // symlink_status does not follow links, so a link to a folder does not pass for the
            // folder itself.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
        } else if (quem == kLigacao) {
            // A failed ASSERT leaves this function at once, skipping the remaining names and the
            // link targets, but it does not stop the calling test.
            ASSERT_TRUE(fs::is_symlink(p));
            EXPECT_EQ(fs::read_symlink(p), AlvoDaLigacao(pasta, nome));
        } else {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
            if (quem == kAntes) {
                EXPECT_EQ(Texto(Le(p)), Texto(kBytesAntes));
            } else {
                // The bytes of the entry's last record.
                std::optional<Octetos> dados;
                // There is no break, so the last match wins: with records a/x, .., a/x the
                // expected text is that of record 3.
                for (std::size_t k = 0; k < c.registos.size(); ++k)
                    if (c.registos[k] == quem) dados = DadosDoRegisto(quem, k + 1);
                ASSERT_TRUE(dados) << quem;
                EXPECT_EQ(Texto(Le(p)), Texto(*dados)) << quem;
            }
        }
    }
    // A link's target is never written through.
    for (const Presente& p : c.presentes)
        if (p.tipo == JaLa::Ligacao) EXPECT_EQ(Le(AlvoDaLigacao(pasta, p.nome)), DeTexto("alvo"));
}

}  // namespace pacotim::teste
