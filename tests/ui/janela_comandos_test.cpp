// The five commands, their questions and answers, and closing the window.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "janela_teste.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using ui::Controlo;
using ui::GUImain;
using ui::Resposta;
using Linhas = std::vector<std::string>;

std::vector<std::string> Partes(const std::string& texto, char sep = '\n') {
    std::vector<std::string> r(1);
    for (char c : texto) {
        if (c == sep)
            r.emplace_back();
        else
            r.back() += c;
    }
    return r;
}

bool Contem(const std::string& texto, const std::string& parte) {
    return texto.find(parte) != std::string::npos;
}

std::string Q(const std::string& s) {
    return "\"" + s + "\"";
}

std::vector<std::string> Captions(const ui::Pergunta& p) {
    std::vector<std::string> r;
    for (const auto& b : p.botoes) r.push_back(SemAtalho(b.texto));
    return r;
}

std::vector<Resposta> Respostas(const ui::Pergunta& p) {
    std::vector<Resposta> r;
    for (const auto& b : p.botoes) r.push_back(b.resposta);
    return r;
}

using Comandos = JanelaTeste;

// ---- Adicionar ->

TEST_F(Comandos, AdicionarSeleccionados) {
    Fonte("src/a.txt", "aa");
    Fonte("src/.b", "b");
    Fonte("src/c.txt", "ccc");
    Aberta({{"/velho", "v"}});
    ASSERT_TRUE(face.AbrePasta(Caminho("src")));
    ASSERT_EQ(Itens(Controlo::File1), (Linhas{".b", "a.txt", "c.txt"}));
    face.Selecciona(Controlo::File1, {0, 2});
    face.Selecciona(Controlo::List1, {0});
    face.LimpaTranscricao();
    j->ButAdicionar_Click();
    const std::string s = Caminho("src/");
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"/velho", s + ".b", s + "c.txt"}));
    EXPECT_TRUE(face.Seleccionados(Controlo::List1).empty());
    EXPECT_EQ(j->trf1->ficheiros()[1].tamanho, 1);
    EXPECT_EQ(j->trf1->ficheiros()[2].tamanho, 3);
    // Adding runs through without the busy indicator or the pump.
    EXPECT_EQ(face.bombas, 0);
    EXPECT_TRUE(face.Transcricao({"DefineTemporizador", "DefineActivo", "CorreEventos"}).empty());

    // Again: the same paths become further entries.
    j->ButAdicionar_Click();
    EXPECT_EQ(Itens(Controlo::List1).size(), 5u);

    // Nothing selected: nothing added, the list refilled all the same.
    face.Selecciona(Controlo::File1, {});
    face.Selecciona(Controlo::List1, {1});
    face.LimpaTranscricao();
    j->ButAdicionar_Click();
    EXPECT_EQ(Itens(Controlo::List1).size(), 5u);
    EXPECT_EQ(face.Transcricao({"DefineItens List1"}).size(), 1u);
    EXPECT_TRUE(face.Seleccionados(Controlo::List1).empty());
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_EQ(j->Painel(1), "Nenhum ficheiro seleccionado.");
    EXPECT_EQ(face.painel[1], "Nenhum ficheiro seleccionado.");
}

// The archive itself (by any path to it) and a file that would take the
// container past 2,126,221,421 bytes (the longest an envelope holds) are
// refused when added, each named.
TEST_F(Comandos, AdicionarOArquivoOuDemasiado) {
    Fonte("src/pequeno", "p");
    Aberta({{"/velho", "v"}}, "src/arquivo.trf");
    const std::string grande = Fonte("src/grande", "");
    fs::resize_file(pasta_ / "src/grande", 2126221421ULL - 7 - 5 - 6);
    // Windows gives symbolic links only to some users: there the link may
    // be missing, and so is its line.
    std::error_code semLigacao;
    fs::create_symlink(pasta_ / "src/arquivo.trf", pasta_ / "src/ligacao", semLigacao);
#ifndef _WIN32
    ASSERT_FALSE(semLigacao) << semLigacao.message();
#endif
    AdicionaTudo("src");
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"/velho", Caminho("src/pequeno")}));
    ASSERT_EQ(face.mensagens.size(), 1u);
    const auto linhas = Partes(face.mensagens[0]);
    ASSERT_EQ(linhas.size(), semLigacao ? 3u : 4u) << face.mensagens[0];
    EXPECT_EQ(linhas[0], semLigacao ? "2 ficheiros não foram acrescentados:"
                                    : "3 ficheiros não foram acrescentados:");
    EXPECT_TRUE(Contem(linhas[1], Caminho("src/arquivo.trf")) &&
                Contem(linhas[1], "próprio arquivo"))
        << linhas[1];
    EXPECT_TRUE(Contem(linhas[2], grande) && Contem(linhas[2], "2126221421")) << linhas[2];
    if (!semLigacao) {
        EXPECT_TRUE(Contem(linhas[3], Caminho("src/ligacao")) &&
                    Contem(linhas[3], "próprio arquivo"))
            << linhas[3];
    }
}

// From the root, the entry is the root and the bare name: no doubled
// separator.
TEST_F(Comandos, AdicionarDaRaiz) {
    Nova("n.trf");
    const std::string raiz = plataforma::TextoFs(pasta_.root_path());
    ASSERT_TRUE(face.AbrePasta(raiz));
    if (Itens(Controlo::File1).empty()) GTEST_SKIP() << "a pasta " << raiz << " não tem ficheiros";
    const std::string nome = Itens(Controlo::File1)[0];
    face.Selecciona(Controlo::File1, {0});
    j->ButAdicionar_Click();
    if (!face.mensagens.empty())
        GTEST_SKIP() << "o primeiro ficheiro de " << raiz << " não se pode ler";
    EXPECT_EQ(Itens(Controlo::List1), Linhas{raiz + nome});
}

// Adding goes on past every file that cannot be added, then lists each
// one with its reason. Names the archive cannot hold (no Windows-1252
// form, more than 255 bytes in it) are refused here, not at the save.
TEST_F(Comandos, AdicionarContinuaDepoisDeFalhas) {
    const std::string src = Caminho("src");
    // Full paths of exactly 255 and 256 bytes in the archive code page; the
    // 255 one is longer than that in UTF-8.
    const int resto = 255 - static_cast<int>(src.size()) - 1;
    ASSERT_GT(resto, 10);
    const std::string cabe = "\u00e9" + std::string(static_cast<std::size_t>(resto - 1), 'a');
    const std::string longo(static_cast<std::size_t>(resto + 1), 'b');
    Fonte("src/1", "1");
    Fonte("src/2", "2");
    Fonte("src/\u03a9mega.txt", "omega");
    Fonte("src/\u00e7\u20ac.txt", "euro");
    Fonte("src/" + cabe, "c");
    Fonte("src/" + longo, "l");
    Fonte("src/z", "z");
    Nova("n.trf");
    ASSERT_TRUE(face.AbrePasta(src));
    face.SeleccionaTudo(Controlo::File1);
    fs::remove(pasta_ / "src/2");
    j->ButAdicionar_Click();
    Linhas acrescentados = Itens(Controlo::List1);
    std::sort(acrescentados.begin(), acrescentados.end());
    Linhas esperados{plataforma::JuntaCaminho(src, "1"), plataforma::JuntaCaminho(src, "z"),
                     plataforma::JuntaCaminho(src, "\u00e7\u20ac.txt"),
                     plataforma::JuntaCaminho(src, cabe)};
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(acrescentados, esperados);
    ASSERT_EQ(face.mensagens.size(), 1u);
    const auto linhas = Partes(face.mensagens[0]);
    ASSERT_EQ(linhas.size(), 4u) << face.mensagens[0];
    EXPECT_EQ(linhas[0], "3 ficheiros não foram acrescentados:");
    EXPECT_TRUE(Contem(linhas[1], plataforma::JuntaCaminho(src, "2"))) << linhas[1];
    EXPECT_TRUE(Contem(linhas[2], plataforma::JuntaCaminho(src, longo)) && Contem(linhas[2], "255"))
        << linhas[2];
    EXPECT_TRUE(Contem(linhas[3], plataforma::JuntaCaminho(src, "\u03a9mega.txt")) &&
                Contem(linhas[3], "Windows-1252"))
        << linhas[3];

    // What was added saves: no name fails the save afterwards.
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("n.trf")).size(), 4u);
}

// Ten failures are listed whole; from eleven on, ten and how many more.
class AdicionarMuitasFalhas : public JanelaTeste, public ::testing::WithParamInterface<int> {};

TEST_P(AdicionarMuitasFalhas, DezLinhasNoMaximo) {
    const int n = GetParam();
    for (int i = 0; i < n; ++i) Fonte(Numerado("src/f", i), "x");
    Nova();
    ASSERT_TRUE(face.AbrePasta(Caminho("src")));
    face.SeleccionaTudo(Controlo::File1);
    fs::remove_all(pasta_ / "src");
    j->ButAdicionar_Click();
    ASSERT_EQ(face.mensagens.size(), 1u);
    const auto linhas = Partes(face.mensagens[0]);
    EXPECT_EQ(linhas[0], std::to_string(n) + " ficheiros não foram acrescentados:");
    const std::size_t listadas = static_cast<std::size_t>(std::min(n, 10));
    ASSERT_EQ(linhas.size(), 1 + listadas + (n > 10 ? 1 : 0)) << face.mensagens[0];
    for (std::size_t i = 1; i <= listadas; ++i)
        EXPECT_FALSE(Contem(linhas[i], "e mais")) << linhas[i];
    if (n > 10) {
        EXPECT_EQ(linhas.back(), "  e mais " + std::to_string(n - 10));
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, AdicionarMuitasFalhas, ::testing::Values(9, 10, 11, 12));

// ---- Files dropped on the window

// A drop adds its files by their full paths, in the order dropped, with
// the rules of "Adicionar ->": the archive itself and a file past the
// container's limit are refused and named, a path gone is named; folders
// (a link to one too) are skipped, panel 1 says how many.
TEST_F(Comandos, LargadosComoAdicionar) {
    const std::string b = Fonte("src/b.txt", "bb");
    Aberta({{"/velho", "v"}}, "src/arquivo.trf");
    const std::string a = Fonte("outra/a.txt", "a");
    const std::string grande = Fonte("src/grande", "");
    fs::resize_file(pasta_ / "src/grande", 2126221421ULL - 7 - 5 - 6);
    fs::create_directories(pasta_ / "pasta/dentro");
    Fonte("pasta/dentro/f", "f");
    std::error_code semLigacao;
    fs::create_directory_symlink(pasta_ / "pasta", pasta_ / "ligada", semLigacao);
    std::vector<std::string> largados{b, Caminho("pasta"), Caminho("src/arquivo.trf"),
                                      a, grande,           Caminho("desaparecido.txt")};
    if (!semLigacao) largados.push_back(Caminho("ligada"));
    face.LimpaTranscricao();
    j->FicheirosLargados(largados);
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"/velho", b, a}));
    EXPECT_EQ(j->trf1->ficheiros()[1].tamanho, 2);
    EXPECT_EQ(j->Painel(1), semLigacao ? "Pasta ignorada: só entram ficheiros."
                                       : "2 pastas ignoradas: só entram ficheiros.");
    EXPECT_EQ(face.painel[1], j->Painel(1));
    ASSERT_EQ(face.mensagens.size(), 1u);
    const auto linhas = Partes(face.mensagens[0]);
    ASSERT_EQ(linhas.size(), 4u) << face.mensagens[0];
    EXPECT_EQ(linhas[0], "3 ficheiros não foram acrescentados:");
    EXPECT_TRUE(Contem(linhas[1], Caminho("src/arquivo.trf")) &&
                Contem(linhas[1], "próprio arquivo"))
        << linhas[1];
    EXPECT_TRUE(Contem(linhas[2], grande) && Contem(linhas[2], "2126221421")) << linhas[2];
    EXPECT_TRUE(Contem(linhas[3], Caminho("desaparecido.txt"))) << linhas[3];
    // No busy indicator, and the file list's selection plays no part.
    EXPECT_TRUE(face.Transcricao({"DefineTemporizador", "DefineActivo", "CorreEventos"}).empty());
    EXPECT_TRUE(face.Seleccionados(Controlo::File1).empty());
    EXPECT_TRUE(j->Alterado());
}

// Only folders: nothing added, no message, the note alone; files alone
// leave panel 1 clear.
TEST_F(Comandos, LargadasSoPastasOuSoFicheiros) {
    Nova();
    fs::create_directories(pasta_ / "p1");
    fs::create_directories(pasta_ / "p2");
    j->FicheirosLargados({Caminho("p1"), Caminho("p2")});
    EXPECT_TRUE(Itens(Controlo::List1).empty());
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_EQ(j->Painel(1), "2 pastas ignoradas: só entram ficheiros.");
    j->FicheirosLargados({Fonte("f", "f")});
    EXPECT_EQ(Itens(Controlo::List1), Linhas{Caminho("f")});
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_TRUE(face.mensagens.empty());
    // What a drop added saves like the rest.
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("arquivo.trf")),
              (std::vector<std::pair<std::string, int>>{{Caminho("f"), 1}}));
    // Once unloaded, a drop is not taken.
    EXPECT_FALSE(j->AceitaLargada());
}

// ---- Remover

struct CasoRemover {
    const char* rotulo;
    std::vector<int> seleccao;
    Linhas resta;
};

void PrintTo(const CasoRemover& c, std::ostream* os) {
    *os << c.rotulo;
}

class Remover : public JanelaTeste, public ::testing::WithParamInterface<CasoRemover> {};

// Exactly the selected rows go, also when other rows share their names.
TEST_P(Remover, LinhasSeleccionadas) {
    const CasoRemover& c = GetParam();
    Aberta({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"B", "4"}, {"D", "5"}});
    face.Selecciona(Controlo::List1, c.seleccao);
    face.LimpaTranscricao();
    j->butRemover_Click();
    EXPECT_EQ(Itens(Controlo::List1), c.resta);
    // Drawn again once, where it was scrolled; untouched when nothing went.
    const Linhas desenhos = face.Transcricao({"DefineItens List1"});
    if (c.seleccao.empty()) {
        EXPECT_TRUE(desenhos.empty());
    } else {
        ASSERT_EQ(desenhos.size(), 1u);
        EXPECT_EQ(desenhos[0].substr(desenhos[0].size() - 7), " manter") << desenhos[0];
    }
    EXPECT_TRUE(face.Seleccionados(Controlo::List1).empty());
    EXPECT_EQ(j->trf1->nFicheiros(), static_cast<int>(c.resta.size()));
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_EQ(face.bombas, 0);
    if (c.seleccao.empty()) {
        EXPECT_EQ(j->Painel(1), "Nenhuma entrada seleccionada.");
    }
    // The B left keeps its own bytes.
    if (std::count(c.resta.begin(), c.resta.end(), "B") == 1) {
        const auto linha = std::find(c.resta.begin(), c.resta.end(), "B") - c.resta.begin();
        face.Selecciona(Controlo::List1, {static_cast<int>(linha)});
        face.pastas.push_back(plataforma::TextoFs(pasta_));
        j->ButExtrair_Click();
        EXPECT_EQ(LeTexto(Caminho("B")), c.seleccao == std::vector<int>{1} ? "4" : "2");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Remover,
    ::testing::Values(CasoRemover{"primeiro", {0}, {"B", "C", "B", "D"}},
                      CasoRemover{"ultimo", {4}, {"A", "B", "C", "B"}},
                      CasoRemover{"varios", {0, 2}, {"B", "B", "D"}},
                      CasoRemover{"segundo_de_dois_iguais", {3}, {"A", "B", "C", "D"}},
                      CasoRemover{"primeiro_de_dois_iguais", {1}, {"A", "C", "B", "D"}},
                      CasoRemover{"os_dois_iguais", {1, 3}, {"A", "C", "D"}},
                      CasoRemover{"nenhum", {}, {"A", "B", "C", "B", "D"}},
                      CasoRemover{"todos", {0, 1, 2, 3, 4}, {}}),
    [](const auto& i) { return std::string(i.param.rotulo); });

TEST_F(Comandos, RemoverNaoDistingueSoPelaCaixa) {
    Aberta({{"a", "1"}, {"A", "2"}});
    face.Selecciona(Controlo::List1, {1});
    j->butRemover_Click();
    EXPECT_EQ(Itens(Controlo::List1), Linhas{"a"});
}

// ---- Extrair

TEST_F(Comandos, ExtrairCancelado) {
    Aberta({{"/d/a.txt", "abc"}});
    fs::create_directories(pasta_ / "sub");
    ASSERT_TRUE(face.AbrePasta(Caminho("sub")));
    face.Selecciona(Controlo::List1, {0});
    face.pastas.push_back("");
    face.LimpaTranscricao();
    j->ButExtrair_Click();
    ASSERT_EQ(face.titulosPasta.size(), 1u);
    EXPECT_EQ(face.titulosPasta[0], "Indique a directoria para extrair os ficheiros");
    // The chooser opens on the folder the lists show.
    EXPECT_EQ(face.pastasIniciais, Linhas{Caminho("sub")});
    // Started and stopped at once: only the two clears, panel 2 first.
    EXPECT_EQ(face.Transcricao({"DefinePainel", "DefineTemporizador"}),
              (Linhas{"DefineTemporizador 100", "DefineTemporizador 0", "DefinePainel 2 \"\"",
                      "DefinePainel 1 \"\""}));
    EXPECT_FALSE(j->EmCurso());
    EXPECT_EQ(Listagem(pasta_), (Linhas{"arquivo.trf", "sub"}));
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_TRUE(face.perguntas.empty());
}

TEST_F(Comandos, ExtrairSemSeleccao) {
    Aberta({{"/d/a.txt", "abc"}});
    j->ButExtrair_Click();
    EXPECT_TRUE(face.titulosPasta.empty());
    EXPECT_EQ(j->Painel(1), "Nenhuma entrada seleccionada.");
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_TRUE(face.Transcricao({"DefineTemporizador"}).empty());
}

// Extraction into a folder that holds an older, longer n.txt. A question
// comes only when a destination exists or two entries land on one file.
enum class Resp { Nenhuma, Substituir, NaoSubstituir, Cancelar, Fechada };

struct CasoExtrair {
    const char* rotulo;
    std::vector<Registo> registos;
    std::vector<int> seleccao;
    bool barraNoFim;  // the chosen folder ends in "/"
    Resp resposta;
    Linhas esperado;  // name=contents of each file there afterwards
    const char* painel1;
};

void PrintTo(const CasoExtrair& c, std::ostream* os) {
    *os << c.rotulo;
}

const char* const kVelho = "n.txt=um conteudo bem mais comprido";

class Extrair : public JanelaTeste, public ::testing::WithParamInterface<CasoExtrair> {};

TEST_P(Extrair, Destinos) {
    const CasoExtrair& c = GetParam();
    Aberta(c.registos);
    const std::string destino = Caminho("destino");
    Fonte("destino/n.txt", "um conteudo bem mais comprido");
    ASSERT_TRUE(face.AbrePasta(destino));
    face.Selecciona(Controlo::List1, c.seleccao);
    const std::string escolhida = c.barraNoFim ? destino + plataforma::kSeparador : destino;
    face.pastas.push_back(escolhida);
    switch (c.resposta) {
        case Resp::Nenhuma: break;
        case Resp::Substituir: face.respostas.push_back(Resposta::Substituir); break;
        case Resp::NaoSubstituir: face.respostas.push_back(Resposta::NaoSubstituir); break;
        case Resp::Cancelar: face.respostas.push_back(Resposta::Cancelar); break;
        case Resp::Fechada: face.respostas.push_back(std::nullopt); break;
    }
    // Nothing is written, nor the indicator started, before the answer.
    Linhas naPergunta;
    bool temporizadorNaPergunta = true;
    face.aoPerguntar = [&](const ui::Pergunta&) {
        naPergunta = Listagem(pasta_ / "destino");
        temporizadorNaPergunta = face.temporizador != 0;
    };
    j->ButExtrair_Click();
    ASSERT_EQ(face.perguntas.size(), c.resposta == Resp::Nenhuma ? 0u : 1u);
    if (c.resposta != Resp::Nenhuma) {
        EXPECT_EQ(naPergunta, Linhas{"n.txt"});
        EXPECT_FALSE(temporizadorNaPergunta);
        EXPECT_EQ(face.perguntas[0].titulo, "Pacotim: substituir ficheiros");
    }
    Linhas visto;
    for (const std::string& f : Listagem(pasta_ / "destino"))
        visto.push_back(f + "=" + LeTexto(plataforma::JuntaCaminho(destino, f)));
    EXPECT_EQ(visto, c.esperado);
    // The file list, showing that folder, lists the new files at once.
    EXPECT_EQ(Itens(Controlo::File1), Listagem(pasta_ / "destino"));
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(j->Painel(2), "");
    EXPECT_EQ(j->Painel(1).rfind(c.painel1, 0), 0u) << j->Painel(1);
    if (c.resposta != Resp::Cancelar && c.resposta != Resp::Fechada) {
        EXPECT_EQ(j->Painel(1), std::string(c.painel1) + " " + Q(escolhida));
    }
    EXPECT_EQ(face.painel[1], j->Painel(1));
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_TRUE(face.Activo(Controlo::ButExtrair));
    EXPECT_FALSE(j->EmCurso());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Extrair,
    ::testing::Values(
        CasoExtrair{"pasta_com_barra",
                    {{"/d/a.txt", "abc"}, {"e", ""}},
                    {0, 1},
                    true,
                    Resp::Nenhuma,
                    {"a.txt=abc", "e=", kVelho},
                    "2 ficheiros extraídos para"},
        CasoExtrair{"existe_Substituir",
                    {{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}},
                    {0, 1},
                    false,
                    Resp::Substituir,
                    {"n.txt=novo", "o.txt=o"},
                    "2 ficheiros extraídos para"},
        CasoExtrair{"existe_NaoSubstituir_extrai_os_outros",
                    {{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}},
                    {0, 1},
                    false,
                    Resp::NaoSubstituir,
                    {kVelho, "o.txt=o"},
                    "1 ficheiro extraído para"},
        CasoExtrair{"existe_Cancelar",
                    {{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}},
                    {0, 1},
                    false,
                    Resp::Cancelar,
                    {kVelho},
                    "Extracção cancelada"},
        // A box closed unanswered (Esc, its close box) cancels too.
        CasoExtrair{"existe_caixa_fechada",
                    {{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}},
                    {0, 1},
                    false,
                    Resp::Fechada,
                    {kVelho},
                    "Extracção cancelada"},
        CasoExtrair{"mesmo_ultimo_componente_Substituir_o_ultimo_ganha",
                    {{"/x/m.txt", "primeiro"}, {"/y/m.txt", "segundo"}},
                    {0, 1},
                    false,
                    Resp::Substituir,
                    {"m.txt=segundo", kVelho},
                    "1 ficheiro extraído para"},
        CasoExtrair{"mesmo_ultimo_componente_NaoSubstituir_o_primeiro_fica",
                    {{"/x/m.txt", "primeiro"}, {"/y/m.txt", "segundo"}},
                    {0, 1},
                    false,
                    Resp::NaoSubstituir,
                    {"m.txt=primeiro", kVelho},
                    "1 ficheiro extraído para"},
        CasoExtrair{"ABA_o_ultimo_registo_com_o_nome",
                    {{"A", "um"}, {"B", "dois"}, {"A", "tres"}},
                    {0},
                    false,
                    Resp::Nenhuma,
                    {"A=tres", kVelho},
                    "1 ficheiro extraído para"},
        CasoExtrair{"ABA_as_duas_linhas_A_sao_um_ficheiro_sem_pergunta",
                    {{"A", "um"}, {"B", "dois"}, {"A", "tres"}},
                    {0, 2},
                    false,
                    Resp::Nenhuma,
                    {"A=tres", kVelho},
                    "1 ficheiro extraído para"},
        CasoExtrair{"separadores_do_Windows",
                    {{"C:\\dados\\carta.txt", "c"}},
                    {0},
                    false,
                    Resp::Nenhuma,
                    {"carta.txt=c", kVelho},
                    "1 ficheiro extraído para"}),
    [](const auto& i) { return std::string(i.param.rotulo); });

// A file that appears while the question is open is one that exists:
// "Não substituir" leaves it as it is and says nothing more of it.
TEST_F(Comandos, NaoSubstituirDeixaOQueApareceuDuranteAPergunta) {
    Aberta({{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}, {"/x/p.txt", "p"}});
    const std::string destino = Caminho("destino");
    Fonte("destino/n.txt", "um conteudo bem mais comprido");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(destino);
    face.respostas.push_back(Resposta::NaoSubstituir);
    face.aoPerguntar = [&](const ui::Pergunta&) { Fonte("destino/o.txt", "apareceu"); };
    j->ButExtrair_Click();
    ASSERT_EQ(face.perguntas.size(), 1u);
    Linhas visto;
    for (const std::string& f : Listagem(pasta_ / "destino"))
        visto.push_back(f + "=" + LeTexto(plataforma::JuntaCaminho(destino, f)));
    EXPECT_EQ(visto, (Linhas{kVelho, "o.txt=apareceu", "p.txt=p"}));
    EXPECT_EQ(j->Painel(1), "1 ficheiro extraído para " + Q(destino));
    // The entry left out is named: the question had it as free.
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_NE(face.mensagens[0].find("depois da pergunta apareceu na pasta um ficheiro com o "
                                     "mesmo nome, que não foi substituído:\n  \"/x/o.txt\""),
              std::string::npos)
        << face.mensagens[0];
    EXPECT_EQ(face.mensagens[0].find("n.txt"), std::string::npos) << face.mensagens[0];
    EXPECT_FALSE(j->EmCurso());
}

// The question lists the files that exist and the entries that share a
// file name, each list cut at ten lines; its buttons, its default and its
// escape. The default keeps the old files and the first of each name.
TEST_F(Comandos, PerguntaDeSubstituicao) {
    std::vector<Registo> registos;
    for (int i = 0; i < 12; ++i) registos.push_back({Numerado("/d/f", i), "novo"});
        // A name that markup would change; "<" cannot name a file on Windows.
#ifdef _WIN32
    const std::string marcado = "&lt;b&gt;x";
#else
    const std::string marcado = "<b>x";
#endif
    registos.push_back({"/a/" + marcado, "1"});
    registos.push_back({"/b/" + marcado, "2"});
    Aberta(registos);
    const std::string destino = Caminho("destino");
    for (int i = 0; i < 12; ++i) Fonte(Numerado("destino/f", i), "velho");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(destino);
    j->ButExtrair_Click();
    ASSERT_EQ(face.perguntas.size(), 1u);
    const ui::Pergunta& p = face.perguntas[0];
    EXPECT_EQ(p.titulo, "Pacotim: substituir ficheiros");
    EXPECT_EQ(Captions(p), (Linhas{"Substituir", "Não substituir", "Cancelar"}));
    EXPECT_EQ(Respostas(p), (std::vector<Resposta>{Resposta::Substituir, Resposta::NaoSubstituir,
                                                   Resposta::Cancelar}));
    EXPECT_EQ(p.defeito, Resposta::NaoSubstituir);
    EXPECT_EQ(p.escape, Resposta::Cancelar);
    EXPECT_TRUE(Contem(p.texto, Q(destino))) << p.texto;
    EXPECT_TRUE(Contem(p.texto, "\n  \"f9\"\n  e mais 2\n")) << p.texto;
    EXPECT_FALSE(Contem(p.texto, "\"f10\"")) << p.texto;
    EXPECT_TRUE(Contem(p.texto, Q(marcado) + ": " + Q("/a/" + marcado) + ", " + Q("/b/" + marcado)))
        << p.texto;
    EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, "f0")), "velho");
    EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, marcado)), "1");
    // The face saw the same question as its transcript line.
    EXPECT_EQ(face.Transcricao({"Pergunta"}),
              Linhas{"Pergunta \"Pacotim: substituir ficheiros\" [Substituir|Não "
                     "substituir|Cancelar] defeito=NaoSubstituir escape=Cancelar"});
}

// A name with no last component is not extracted; the entries after it are,
// and the message names it.
class ExtrairNomeSemComponente : public JanelaTeste,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ExtrairNomeSemComponente, OsOutrosSaem) {
    const std::string nome = GetParam();
    Aberta({{"antes", "1"}, {nome, "2"}, {"depois", "3"}});
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    j->ButExtrair_Click();
    EXPECT_EQ(Listagem(pasta_ / "destino"), (Linhas{"antes", "depois"}));
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_EQ(face.mensagens[0].rfind("Uma entrada não foi extraída:", 0), 0u) << face.mensagens[0];
    EXPECT_TRUE(Contem(face.mensagens[0], Q(nome))) << face.mensagens[0];
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(j->Painel(2), "");
    EXPECT_FALSE(j->EmCurso());
}

INSTANTIATE_TEST_SUITE_P(Casos, ExtrairNomeSemComponente, ::testing::Values("", "/d/", "/d/.."));

TEST_F(Comandos, ExtrairParaPastaQueNaoExiste) {
    Aberta({{"a", "1"}});
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("nao/existe"));
    j->ButExtrair_Click();
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_TRUE(Contem(face.mensagens[0], Caminho("nao/existe"))) << face.mensagens[0];
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_FALSE(fs::exists(pasta_ / "nao"));
}

// Entries added in this run have no bytes in the stored archive yet.
TEST_F(Comandos, ExtrairEntradaAindaNaoGravada) {
    const std::string nova = Fonte("src/nova.txt", "n");
    Aberta({{"velha", "v"}});
    AdicionaTudo("src");
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    j->ButExtrair_Click();
    EXPECT_EQ(Listagem(pasta_ / "destino"), Linhas{"velha"});
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_TRUE(Contem(face.mensagens[0], nova)) << face.mensagens[0];
}

// Extraction goes on past an entry that cannot be written (a folder of that
// name is in the way), then names it with its reason. A folder cannot be
// replaced: the question leaves it out and asks only about the file.
TEST_F(Comandos, ExtrairContinuaDepoisDeFalhas) {
    Aberta({{"/d/a.txt", "1"}, {"/d/b.txt", "2"}, {"/d/c.txt", "3"}});
    const std::string destino = Caminho("destino");
    fs::create_directories(pasta_ / "destino/b.txt");
    Fonte("destino/c.txt", "velho");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(destino);
    face.respostas.push_back(Resposta::Substituir);
    j->ButExtrair_Click();
    ASSERT_EQ(face.perguntas.size(), 1u);
    const std::string& q = face.perguntas[0].texto;
    EXPECT_EQ(q.rfind("Já existem na pasta " + Q(destino) + " estes ficheiros:\n  \"c.txt\"\n\n",
                      0),
              0u)
        << q;
    EXPECT_FALSE(Contem(q, "b.txt")) << q;
    EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, "a.txt")), "1");
    EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, "c.txt")), "3");
    EXPECT_TRUE(fs::is_directory(pasta_ / "destino/b.txt"));
    ASSERT_EQ(face.mensagens.size(), 1u);
    const auto linhas = Partes(face.mensagens[0]);
    ASSERT_EQ(linhas.size(), 2u) << face.mensagens[0];
    EXPECT_EQ(linhas[0], "Uma entrada não foi extraída:");
    EXPECT_EQ(linhas[1],
              "  \"/d/b.txt\": já existe uma pasta \"b.txt\" no destino, que não é substituída");
    EXPECT_EQ(j->Painel(1), "2 ficheiros extraídos para " + Q(destino));
}

// When the only names in the way are folders there is nothing to choose:
// no question, and the message names each entry a folder keeps out, also
// two entries that would land on one folder.
TEST_F(Comandos, SoPastasNoCaminhoNaoPerguntam) {
    Aberta({{"/d/a.txt", "1"}, {"/d/b", "2"}, {"/e/b", "3"}});
    const std::string destino = Caminho("destino");
    fs::create_directories(pasta_ / "destino/b");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(destino);
    j->ButExtrair_Click();
    EXPECT_TRUE(face.perguntas.empty()) << face.perguntas[0].texto;
    EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, "a.txt")), "1");
    EXPECT_TRUE(fs::is_directory(pasta_ / "destino/b"));
    EXPECT_TRUE(fs::is_empty(pasta_ / "destino/b"));
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_EQ(face.mensagens[0],
              "2 entradas não foram extraídas:\n"
              "  \"/d/b\": já existe uma pasta \"b\" no destino, que não é substituída\n"
              "  \"/e/b\": já existe uma pasta \"b\" no destino, que não é substituída");
    EXPECT_EQ(j->Painel(1), "1 ficheiro extraído para " + Q(destino));
}

// ---- Gravar e Sair, Cancelar, the close box

TEST_F(Comandos, GravarESair) {
    const std::string a = Fonte("src/a.txt", "conteudo de a");
    Fonte("src/b.bin", std::string(70000, 'b'));
    Aberta({{"A", "um"}, {"B", "dois"}});
    face.Selecciona(Controlo::List1, {0});
    j->butRemover_Click();
    AdicionaTudo("src");
    face.LimpaTranscricao();
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    ASSERT_TRUE(face.fechada);
    EXPECT_EQ(face.fechada->estado, 0);
    EXPECT_EQ(face.fechada->mensagem, "");
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_EQ(face.temporizador, 0);
    // The indicator starts before the save and stops before the window closes.
    const Linhas ordem = face.Transcricao({"DefineTemporizador", "Fecha"});
    EXPECT_EQ(ordem, (Linhas{"DefineTemporizador 100", "DefineTemporizador 0", "Fecha 0 \"\""}));

    const auto e = Entradas(Caminho("arquivo.trf"));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (std::pair<std::string, int>{"B", 4}));
    EXPECT_EQ(e[1], (std::pair<std::string, int>{a, 13}));
    EXPECT_EQ(e[2].second, 70000);
}

TEST_F(Comandos, GravarNovoArquivo) {
    const std::string f = Fonte("src/f.txt", "f");
    face.abrir.push_back(Caminho("novo.trf"));
    Janela();
    ASSERT_TRUE(j->Carrega().mostrada);
    AdicionaTudo("src");
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("novo.trf")), (std::vector<std::pair<std::string, int>>{{f, 1}}));
}

// A failed save keeps the window open and the stored archive as it was, and
// says whether a file existed there before.
class GravarFalha : public JanelaTeste, public ::testing::WithParamInterface<bool> {};

TEST_P(GravarFalha, JanelaFicaAberta) {
    const bool existia = GetParam();
    const std::string f = Fonte("src/f.txt", "f");
    if (existia)
        Aberta({{"A", "um"}});
    else
        Nova();
    const std::string antes = LeTexto(Caminho("arquivo.trf"));
    AdicionaTudo("src");
    fs::remove(pasta_ / "src/f.txt");
    j->butGravarSair_Click();
    EXPECT_FALSE(j->Descarregada());
    EXPECT_FALSE(face.fechada);
    ASSERT_EQ(face.perguntas.size(), 1u);
    const ui::Pergunta& p = face.perguntas[0];
    EXPECT_EQ(p.titulo, "Pacotim: arquivo não gravado");
    EXPECT_EQ(p.icone, ui::Pergunta::Icone::Aviso);
    EXPECT_TRUE(Contem(p.texto, f)) << p.texto;
    EXPECT_EQ(p.texto.rfind(existia
                                ? "O arquivo não foi gravado; o ficheiro no disco ficou como estava."
                                : "O arquivo não foi gravado; nenhum ficheiro foi criado.",
                            0),
              0u)
        << p.texto;
    // Another place would miss the same source file: not offered.
    EXPECT_EQ(Captions(p), Linhas{"OK"});
    EXPECT_FALSE(Contem(p.texto, "noutro sítio"));
    EXPECT_TRUE(face.pedidosGravar.empty());
    EXPECT_EQ(LeTexto(Caminho("arquivo.trf")), antes);
    EXPECT_EQ(fs::exists(pasta_ / "arquivo.trf"), existia);
    EXPECT_EQ(Itens(Controlo::List1), existia ? (Linhas{"A", f}) : Linhas{f});
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_FALSE(j->EmCurso());
    // The user can still leave without writing.
    face.respostas.push_back(Resposta::Sim);
    j->butCancelar_Click();
    EXPECT_TRUE(j->Descarregada());
    ASSERT_TRUE(face.fechada);
    EXPECT_EQ(face.fechada->estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Casos, GravarFalha, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "arquivo_aberto" : "arquivo_novo"; });

// After a failed save the archive can go elsewhere: the save dialog opens on
// the archive's name, the caption follows the new name, and a failure there
// asks again.
TEST_F(Comandos, GravarNoutroSitio) {
    const std::string f = Fonte("src/f.txt", "conteudo");
    fs::create_directories(pasta_ / "vai/sumir");
    Nova("vai/sumir/a&b.trf");
    AdicionaTudo("src");
    fs::remove_all(pasta_ / "vai");

    // Elsewhere, into a folder that does not exist either: asked again.
    face.respostas = {Resposta::GravarNoutroSitio, Resposta::GravarNoutroSitio};
    face.gravar = {Caminho("nada/x.trf"), Caminho("c.trf")};
    j->butGravarSair_Click();
    ASSERT_EQ(face.perguntas.size(), 2u);
    EXPECT_EQ(Captions(face.perguntas[0]), (Linhas{"Gravar noutro sítio...", "OK"}));
    EXPECT_EQ(face.perguntas[0].defeito, Resposta::OK);
    EXPECT_EQ(face.perguntas[0].escape, Resposta::OK);
    EXPECT_TRUE(Contem(face.perguntas[0].texto, "Pode gravá-lo noutro sítio."));
    ASSERT_EQ(face.pedidosGravar.size(), 2u);
    EXPECT_EQ(face.pedidosGravar[0].titulo, "Gravar o arquivo como");
    EXPECT_EQ(face.pedidosGravar[0].ficheiroInicial, "a&b.trf");
    EXPECT_EQ(face.pedidosGravar[0].filtro, j->CommonDialog1.filtro);
    EXPECT_EQ(face.pedidosGravar[0].pastaInicial, plataforma::TextoFs(pasta_));
    EXPECT_EQ(face.pedidosGravar[1].ficheiroInicial, "x.trf");
    EXPECT_TRUE(Contem(face.perguntas[1].texto, Caminho("nada/x.trf")));
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(face.legenda, "c.trf:");
    EXPECT_EQ(Entradas(Caminho("c.trf")), (std::vector<std::pair<std::string, int>>{{f, 8}}));
    EXPECT_FALSE(fs::exists(pasta_ / "nada"));
}

// Cancelled, or failed there too: the archive keeps its own place and
// caption, and the next save goes there.
class GravarNoutroSitioSemSucesso : public JanelaTeste,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(GravarNoutroSitioSemSucesso, FicaNoSeuSitio) {
    const bool falha = GetParam();
    Fonte("src/f.txt", "f");
    fs::create_directories(pasta_ / "sub");
    const std::string arquivo = Caminho("sub/a.trf");
    Nova("sub/a.trf");
    AdicionaTudo("src");
    fs::remove_all(pasta_ / "sub");
    if (falha) {
        face.respostas = {Resposta::GravarNoutroSitio, Resposta::OK};
        face.gravar = {Caminho("nada/x.trf")};
    } else {
        face.respostas = {Resposta::GravarNoutroSitio};
        face.gravar = {std::nullopt};
    }
    j->butGravarSair_Click();
    EXPECT_EQ(face.pedidosGravar.size(), 1u);
    EXPECT_EQ(face.perguntas.size(), falha ? 2u : 1u);
    EXPECT_FALSE(j->Descarregada());
    EXPECT_EQ(face.legenda, "a.trf:");
    EXPECT_EQ(j->trf1->nomeTrf(), arquivo);
    fs::create_directories(pasta_ / "sub");
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(arquivo).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Casos, GravarNoutroSitioSemSucesso, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "falhou" : "cancelado"; });

// Another program replaced the stored archive after it was opened (or a file
// appeared where a new one goes): asked first, "Não" the default.
struct CasoAlterado {
    const char* rotulo;
    bool novo;
    std::optional<Resposta> resposta;  // nullopt: the default
};

void PrintTo(const CasoAlterado& c, std::ostream* os) {
    *os << c.rotulo;
}

class ArquivoAlteradoNoDisco : public JanelaTeste,
                               public ::testing::WithParamInterface<CasoAlterado> {};

TEST_P(ArquivoAlteradoNoDisco, PerguntaAntes) {
    const CasoAlterado& c = GetParam();
    Fonte("src/f.txt", "f");
    if (c.novo)
        Nova();
    else
        Aberta({{"A", "um"}});
    AdicionaTudo("src");
    // The other program's archive, written as the tool writes: a new file.
    EscreveArquivo(Caminho("outro.trf"), {{"outro", "xyz"}});
    if (!teste::SubstituiPorRenomeacao(pasta_ / "outro.trf", pasta_ / "arquivo.trf"))
        GTEST_SKIP() << "the system keeps an open archive from being replaced";
    const std::string outro = LeTexto(Caminho("arquivo.trf"));
    if (c.resposta) face.respostas.push_back(*c.resposta);
    j->butGravarSair_Click();
    ASSERT_EQ(face.perguntas.size(), 1u);
    const ui::Pergunta& p = face.perguntas[0];
    EXPECT_EQ(p.titulo, "Pacotim: arquivo alterado");
    EXPECT_EQ(p.icone, ui::Pergunta::Icone::Aviso);
    if (c.novo)
        EXPECT_EQ(p.texto, "Outro programa criou o ficheiro " + Q(Caminho("arquivo.trf")) +
                               " depois de o arquivo ter sido começado. Gravar por cima dele?");
    else
        EXPECT_EQ(p.texto,
                  "O arquivo foi alterado no disco por outro programa depois de ter sido aberto. "
                  "Gravar por cima dessas alterações?");
    EXPECT_EQ(Captions(p), (Linhas{"Sim", "Não"}));
    EXPECT_EQ(Respostas(p), (std::vector<Resposta>{Resposta::Sim, Resposta::Nao}));
    EXPECT_EQ(p.defeito, Resposta::Nao);
    EXPECT_EQ(p.escape, Resposta::Nao);
    if (c.resposta != Resposta::Sim) {
        EXPECT_FALSE(j->Descarregada());
        EXPECT_EQ(LeTexto(Caminho("arquivo.trf")), outro);
        EXPECT_EQ(j->Painel(1), "O arquivo não foi gravado.");
        // Nothing was started.
        EXPECT_TRUE(face.Transcricao({"DefineTemporizador"}).empty());
        return;
    }
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(), c.novo ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ArquivoAlteradoNoDisco,
    ::testing::Values(CasoAlterado{"aberto_por_omissao", false, std::nullopt},
                      CasoAlterado{"aberto_sim", false, Resposta::Sim},
                      CasoAlterado{"aberto_nao", false, Resposta::Nao},
                      CasoAlterado{"novo_por_omissao", true, std::nullopt},
                      CasoAlterado{"novo_sim", true, Resposta::Sim}),
    [](const auto& i) { return std::string(i.param.rotulo); });

// Closing asks first when the catalogue differs from what was opened.
struct CasoFechar {
    const char* rotulo;
    bool novo;              // a new archive rather than an opened one
    const char* mudanca;    // "", "adiciona", "adiciona e remove", "remove"
    bool caixaDeFecho;      // the close box rather than Cancelar
    bool pergunta;
};

void PrintTo(const CasoFechar& c, std::ostream* os) {
    *os << c.rotulo;
}

class FecharSemGravar : public JanelaTeste, public ::testing::WithParamInterface<CasoFechar> {};

TEST_P(FecharSemGravar, PerguntaSoComMudancas) {
    const CasoFechar& c = GetParam();
    const std::string mudanca = c.mudanca;
    Fonte("src/f.txt", "f");
    if (c.novo)
        Nova();
    else
        Aberta({{"A", "um"}});
    const std::string antes = LeTexto(Caminho("arquivo.trf"));
    if (mudanca.rfind("adiciona", 0) == 0) AdicionaTudo("src");
    if (mudanca.size() >= 6 && mudanca.substr(mudanca.size() - 6) == "remove") {
        face.Selecciona(Controlo::List1, {static_cast<int>(Itens(Controlo::List1).size()) - 1});
        j->butRemover_Click();
    }
    EXPECT_EQ(j->Alterado(), c.pergunta);
    // The close box asks the behaviour; Cancelar closes through the face.
    const auto fecha = [&] {
        if (c.caixaDeFecho) {
            if (j->PedeFecho()) face.Fecha({});
        } else {
            j->butCancelar_Click();
        }
    };
    if (c.pergunta) {
        // Não (also Enter's answer) keeps the window; Sim closes it.
        face.respostas = {Resposta::Nao};
        fecha();
        ASSERT_EQ(face.perguntas.size(), 1u);
        const ui::Pergunta& p = face.perguntas[0];
        EXPECT_EQ(p.titulo, "Pacotim: sair sem gravar");
        EXPECT_EQ(p.texto, "O arquivo foi alterado. Sair sem gravar as alterações?");
        EXPECT_EQ(Captions(p), (Linhas{"Sim", "Não"}));
        EXPECT_EQ(p.defeito, Resposta::Nao);
        EXPECT_EQ(p.escape, Resposta::Nao);
        EXPECT_FALSE(j->Descarregada());
        EXPECT_FALSE(face.fechada);
        face.respostas = {Resposta::Sim};
    }
    fecha();
    EXPECT_EQ(face.perguntas.size(), c.pergunta ? 2u : 0u);
    EXPECT_TRUE(face.fechada);
    if (!c.caixaDeFecho) {
        EXPECT_TRUE(j->Descarregada());
    }
    EXPECT_EQ(LeTexto(Caminho("arquivo.trf")), antes);
    EXPECT_EQ(fs::exists(pasta_ / "arquivo.trf"), !c.novo);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FecharSemGravar,
    ::testing::Values(CasoFechar{"aberto_sem_mudancas", false, "", false, false},
                      CasoFechar{"aberto_acrescentado", false, "adiciona", false, true},
                      CasoFechar{"aberto_acrescentado_caixa_de_fecho", false, "adiciona", true,
                                 true},
                      CasoFechar{"aberto_removido", false, "remove", true, true},
                      CasoFechar{"aberto_acrescentado_e_removido_de_novo", false,
                                 "adiciona e remove", false, false},
                      CasoFechar{"novo_vazio", true, "", true, false},
                      CasoFechar{"novo_com_entradas", true, "adiciona", false, true}),
    [](const auto& i) { return std::string(i.param.rotulo); });

TEST_F(Comandos, CancelarNovoArquivoNaoOCria) {
    Nova("novo.trf");
    j->butCancelar_Click();
    EXPECT_TRUE(j->Descarregada());
    ASSERT_TRUE(face.fechada);
    EXPECT_EQ(face.fechada->estado, 0);
    EXPECT_FALSE(fs::exists(pasta_ / "novo.trf"));
}

#if defined(PACOTIM_CLI_EXE) || (defined(_WIN32) && defined(PACOTIM_CLI_RELATIVO))
// All that a child's pipe gives until it ends.
std::string LeTudo(FILE* f) {
    std::string r;
    char bloco[4096];
    for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, f)) > 0;) r.append(bloco, n);
    return r;
}
#endif

#if defined(PACOTIM_CLI_EXE)
// pacotim-cli with these arguments: its exit status and its output.
std::pair<int, std::string> Ferramenta(const std::vector<std::string>& args) {
    std::string linha = "'" PACOTIM_CLI_EXE "'";
    for (const std::string& a : args) {
        linha += " '";
        for (char ch : a) linha += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        linha += "'";
    }
    FILE* f = ::popen(linha.c_str(), "r");
    if (!f) return {-1, ""};
    std::string saida = LeTudo(f);
    const int estado = ::pclose(f);
    return {WIFEXITED(estado) ? WEXITSTATUS(estado) : -1, saida};
}
#define PACOTIM_COM_FERRAMENTA 1
#elif defined(_WIN32) && defined(PACOTIM_CLI_RELATIVO)
// pacotim-cli.exe with these arguments, through cmd: its exit status and
// its output (UTF-8, lines ended in "\n"). The tool is found from this
// test's own executable.
std::pair<int, std::string> Ferramenta(const std::vector<std::string>& args) {
    std::wstring proprio(32768, L'\0');
    proprio.resize(::GetModuleFileNameW(nullptr, proprio.data(), 32768));
    const fs::path exe =
        (fs::path(proprio).parent_path() / plataforma::CaminhoFs(PACOTIM_CLI_RELATIVO))
            .lexically_normal()
            .make_preferred();
    // cmd /c drops the first and the last quote of the line: the outer pair
    // keeps those around each argument (none of which holds a quote).
    std::wstring linha = L"\"\"" + exe.wstring() + L"\"";
    for (const std::string& a : args) linha += L" \"" + plataforma::CaminhoFs(a).wstring() + L"\"";
    linha += L"\"";
    FILE* f = ::_wpopen(linha.c_str(), L"rb");
    if (!f) return {-1, ""};
    std::string saida = LeTudo(f);
    const int estado = ::_pclose(f);
    saida.erase(std::remove(saida.begin(), saida.end(), '\r'), saida.end());
    return {estado, saida};
}
#define PACOTIM_COM_FERRAMENTA 1
#endif

#ifdef PACOTIM_COM_FERRAMENTA
// The window and pacotim-cli read and write the same archives.
TEST_F(Comandos, ArquivosTrocadosComAFerramenta) {
    const std::string a = Fonte("src/a\u00e7.txt", "primeiro");
    const std::string b = Fonte("src/b.bin", std::string("\0\1\2\3", 4));
    const std::string arquivo = Caminho("trocado.trf");
    ASSERT_EQ(Ferramenta({"create", arquivo, a, b}).first, 0);

    Janela();
    ASSERT_TRUE(j->Carrega(arquivo).mostrada);
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{a, b}));
    EXPECT_TRUE(face.Activo(Controlo::ButExtrair));
    const std::string c = Fonte("src/c.txt", "terceiro");
    ASSERT_TRUE(face.AbrePasta(Caminho("src")));
    const Linhas ficheiros = Itens(Controlo::File1);
    face.Selecciona(Controlo::File1,
                    {static_cast<int>(std::find(ficheiros.begin(), ficheiros.end(), "c.txt") -
                                      ficheiros.begin())});
    j->ButAdicionar_Click();
    face.Selecciona(Controlo::List1, {0});
    j->butRemover_Click();
    fs::remove(pasta_ / "src/b.bin");  // its bytes are in the archive
    j->butGravarSair_Click();
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_TRUE(j->Descarregada());

    const auto [rc, lista] = Ferramenta({"list", arquivo});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lista, "4\t" + b + "\n8\t" + c + "\n");
    EXPECT_EQ(Ferramenta({"test", arquivo}).first, 0);
    fs::create_directories(pasta_ / "saida");
    EXPECT_EQ(Ferramenta({"extract", arquivo, "-C", Caminho("saida")}).first, 0);
    EXPECT_EQ(LeTexto(Caminho("saida/b.bin")), std::string("\0\1\2\3", 4));
    EXPECT_EQ(LeTexto(Caminho("saida/c.txt")), "terceiro");
}
#endif

// Each command starts with panel 1 clear: the last command's result does
// not stay under its questions, nor after it.
struct CasoPainelLimpo {
    const char* rotulo;
    void (*comando)(ui::GUImain&);
    bool pergunta;  // reaches a question or the folder chooser
};

void PrintTo(const CasoPainelLimpo& c, std::ostream* os) {
    *os << c.rotulo;
}

class PainelLimpo : public JanelaTeste, public ::testing::WithParamInterface<CasoPainelLimpo> {};

TEST_P(PainelLimpo, AoComecarOComando) {
    Fonte("src/f.txt", "f");
    Aberta({{"A", "um"}, {"B", "dois"}});
    AdicionaTudo("src");
    fs::create_directories(pasta_ / "destino");
    face.Selecciona(Controlo::List1, {0});
    face.pastas.push_back(Caminho("destino"));
    j->ButExtrair_Click();
    ASSERT_EQ(j->Painel(1), "1 ficheiro extraído para " + Q(Caminho("destino")));
    // Changes to save, a file to add, and another program's archive on
    // disk, so that each command reaches a question or a dialog.
    face.SeleccionaTudo(Controlo::File1);
    face.Selecciona(Controlo::List1, {1});
    EscreveArquivo(Caminho("outro.trf"), {{"outro", "xyz"}});
    if (!teste::SubstituiPorRenomeacao(pasta_ / "outro.trf", pasta_ / "arquivo.trf"))
        GTEST_SKIP() << "the system keeps an open archive from being replaced";
    std::vector<std::string> vistos;
    face.aoPerguntar = [&](const ui::Pergunta&) { vistos.push_back(j->Painel(1)); };
    face.aoEscolherPasta = [&] { vistos.push_back(j->Painel(1)); };
    face.respostas.push_back(Resposta::Nao);
    GetParam().comando(*j);
    EXPECT_EQ(vistos.size(), GetParam().pergunta ? 1u : 0u);
    for (const std::string& v : vistos) EXPECT_EQ(v, "");
    EXPECT_NE(j->Painel(1), "1 ficheiro extraído para " + Q(Caminho("destino")));
    EXPECT_EQ(face.painel[1], j->Painel(1));
}

INSTANTIATE_TEST_SUITE_P(
    Comandos, PainelLimpo,
    ::testing::Values(
        CasoPainelLimpo{"adicionar", [](ui::GUImain& g) { g.ButAdicionar_Click(); }, false},
        CasoPainelLimpo{"largar", [](ui::GUImain& g) { g.FicheirosLargados({}); }, false},
        CasoPainelLimpo{"remover", [](ui::GUImain& g) { g.butRemover_Click(); }, false},
        CasoPainelLimpo{"extrair", [](ui::GUImain& g) { g.ButExtrair_Click(); }, true},
        CasoPainelLimpo{"gravar", [](ui::GUImain& g) { g.butGravarSair_Click(); }, true},
        CasoPainelLimpo{"cancelar", [](ui::GUImain& g) { g.butCancelar_Click(); }, true}),
    [](const auto& i) { return std::string(i.param.rotulo); });

}  // namespace
}  // namespace pacotim::teste
