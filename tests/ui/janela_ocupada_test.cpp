// The busy indicator, the busy rule while a save or an extraction lets
// events run, and stopping either at its pump points.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "envelope/escritor_envelope.h"
#include "janela_teste.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using ui::Controlo;
using ui::GUImain;
using ui::Resposta;
using Linhas = std::vector<std::string>;

const std::string F1 = "[|]-[|]-[|]";
const std::string F2 = "[/]-[/]-[/]";
const std::string F3 = "[-]-[-]-[-]";
const std::string F4 = "[\\]-[\\]-[\\]";

std::string Painel(int n, const std::string& texto) {
    return "DefinePainel " + std::to_string(n) + " " + Citado(texto);
}

const Controlo kBotoes[] = {Controlo::ButAdicionar, Controlo::ButExtrair, Controlo::butRemover,
                            Controlo::butCancelar, Controlo::butGravarSair};

// The user asks the running work to stop, by Escape or the close box, and
// answers the question with resposta; activos keeps the buttons' state as
// it was at that moment.
void PedeParaParar(FaceTeste& face, ui::GUImain& j, bool caixaDeFecho, Resposta resposta,
                   std::vector<bool>& activos) {
    for (Controlo b : kBotoes) activos.push_back(face.Activo(b));
    face.respostas.push_back(resposta);
    if (caixaDeFecho)
        EXPECT_FALSE(j.PedeFecho());
    else
        j.Escape();
}

using Indicador = JanelaTeste;

// Each event writes panel 2, then panel 1: F1 to F4 and round again, the
// dots counting 0 to 3 with them.
TEST_F(Indicador, QuadrosEmOrdem) {
    Janela();
    face.LimpaTranscricao();
    j->IniciaProcesso();
    EXPECT_EQ(face.temporizador, GUImain::kPassoMs);
    // Nothing shows before the first event.
    EXPECT_EQ(face.Transcricao({"DefinePainel"}), Linhas{});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(face.Tique());
    EXPECT_EQ(face.Transcricao({"DefinePainel"}),
              (Linhas{Painel(2, F1), Painel(1, "A Processar"), Painel(2, F2),
                      Painel(1, "A Processar."), Painel(2, F3), Painel(1, "A Processar.."),
                      Painel(2, F4), Painel(1, "A Processar..."), Painel(2, F1),
                      Painel(1, "A Processar")}));
    EXPECT_EQ(j->Painel(2), F1);
    EXPECT_EQ(j->Painel(1), "A Processar");
    face.LimpaTranscricao();
    j->TerminaProcesso();
    EXPECT_EQ(face.Transcricao(),
              (Linhas{"DefineTemporizador 0", Painel(2, ""), Painel(1, "")}));
    EXPECT_FALSE(face.Tique());
}

TEST_F(Indicador, IniciaETerminaSemEventoNenhum) {
    Janela();
    face.LimpaTranscricao();
    j->IniciaProcesso();
    j->TerminaProcesso();
    EXPECT_EQ(face.Transcricao(), (Linhas{"DefineTemporizador 100", "DefineTemporizador 0",
                                          Painel(2, ""), Painel(1, "")}));
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_EQ(j->Painel(2), "");
}

// Stopped at any frame, both panels clear, and the next start is at F1.
class IndicadorParado : public JanelaTeste, public ::testing::WithParamInterface<int> {};

TEST_P(IndicadorParado, RecomecaEmF1) {
    Janela();
    j->IniciaProcesso();
    for (int i = 0; i < GetParam(); ++i) ASSERT_TRUE(face.Tique());
    j->TerminaProcesso();
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_EQ(j->Painel(2), "");
    EXPECT_EQ(face.painel[1], "");
    EXPECT_EQ(face.painel[2], "");
    j->IniciaProcesso();
    ASSERT_TRUE(face.Tique());
    EXPECT_EQ(j->Painel(2), F1);
    EXPECT_EQ(j->Painel(1), "A Processar");
    j->TerminaProcesso();
}

INSTANTIATE_TEST_SUITE_P(Quadros, IndicadorParado, ::testing::Values(1, 2, 3, 4, 7));

// Panel 1's texts of a finished command do not feed the animation: the
// next start shows F1 all the same.
TEST_F(Indicador, TextoDoPainel1NaoMudaOProximoQuadro) {
    Aberta({{"A", "1"}});
    j->ButExtrair_Click();  // nothing selected
    ASSERT_EQ(j->Painel(1), "Nenhuma entrada seleccionada.");
    j->IniciaProcesso();
    ASSERT_TRUE(face.Tique());
    EXPECT_EQ(j->Painel(2), F1);
    EXPECT_EQ(j->Painel(1), "A Processar");
    j->TerminaProcesso();
}

// The busy text shows as soon as the work is asked for, drawn before the
// work starts: the first pump, for an extraction right after the folder
// chooser closes (before the plan, before anything is written), for a
// save before anything is compressed; the first timer step comes later.
TEST_F(Indicador, TextoOcupadoAntesDoTrabalho) {
    Aberta({{"A", "um"}, {"B", "dois"}});
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    std::optional<std::string> primeiro;
    Linhas escritos;
    face.aoCorrerEventos = [&](int) {
        if (primeiro) return;
        primeiro = face.painel[1];
        escritos = Listagem(pasta_ / "destino");
    };
    face.aoEscolherPasta = [&] { face.LimpaTranscricao(); };
    j->ButExtrair_Click();
    ASSERT_TRUE(primeiro);
    EXPECT_EQ(*primeiro, "A Processar");
    EXPECT_TRUE(escritos.empty()) << escritos[0];
    // Nothing drawn between the chooser and that text but the indicator's start.
    const Linhas t = face.Transcricao();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "DefineTemporizador 100");
    EXPECT_EQ(t[1], Painel(1, "A Processar"));
    EXPECT_EQ(t[2], "CorreEventos");
    EXPECT_EQ(Listagem(pasta_ / "destino"), (Linhas{"A", "B"}));

    primeiro.reset();
    const auto antes = fs::last_write_time(pasta_ / "arquivo.trf");
    bool gravado = true;
    face.aoCorrerEventos = [&](int) {
        if (primeiro) return;
        primeiro = face.painel[1];
        gravado = fs::last_write_time(pasta_ / "arquivo.trf") != antes ||
                  Listagem(pasta_).size() != 2;
    };
    j->trf1->RemovePosicoes({1});
    j->butGravarSair_Click();
    ASSERT_TRUE(primeiro);
    EXPECT_EQ(*primeiro, "A Processar");
    EXPECT_FALSE(gravado);
    EXPECT_TRUE(j->Descarregada());
}

// ---- The busy rule

// An archive of n entries, each `tamanho` bytes of varied text.
std::vector<Registo> Varios(int n, std::size_t tamanho = 1) {
    std::vector<Registo> r;
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < n; ++i) {
        std::string dados(tamanho, ' ');
        for (char& c : dados) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>('a' + x % 23);
        }
        r.push_back({Numerado("/d/e", i), dados});
    }
    return r;
}

using Ocupada = JanelaTeste;

// While a save pumps, every command and closing is refused, the buttons
// show disabled (from before the first pump), and the indicator runs.
TEST_F(Ocupada, ComandosRetidosDuranteAGravacao) {
    Fonte("src/f.txt", "f");
    Aberta({{"A", "um"}, {"B", "dois"}});
    ASSERT_TRUE(face.AbrePasta(Caminho("src")));
    face.SeleccionaTudo(Controlo::File1);
    face.SeleccionaTudo(Controlo::List1);
    bool correu = false;
    bool fechou = true;
    bool largadaAceite = true;
    std::vector<bool> activos;
    Linhas durante;
    face.aoCorrerEventos = [&](int n) {
        if (n != 1) return;
        correu = true;
        EXPECT_TRUE(j->EmCurso());
        EXPECT_EQ(face.temporizador, GUImain::kPassoMs);
        for (Controlo b : kBotoes) activos.push_back(face.Activo(b));
        j->ButAdicionar_Click();
        j->butRemover_Click();
        j->ButExtrair_Click();
        j->butCancelar_Click();
        j->butGravarSair_Click();
        largadaAceite = j->AceitaLargada();
        j->FicheirosLargados({Caminho("src/f.txt")});
        fechou = j->PedeFecho();
        durante = Itens(Controlo::List1);
    };
    face.LimpaTranscricao();
    j->butGravarSair_Click();
    ASSERT_TRUE(correu);
    EXPECT_FALSE(fechou);
    EXPECT_FALSE(largadaAceite);
    EXPECT_EQ(activos, std::vector<bool>(5, false));
    EXPECT_EQ(durante, (Linhas{"A", "B"}));
    EXPECT_TRUE(face.titulosPasta.empty());
    // The close box asked whether to stop; its default went on.
    ASSERT_EQ(face.perguntas.size(), 1u);
    EXPECT_EQ(face.perguntas[0].texto, "Interromper a gravação?");
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(), 2u);
    // Closed once, after the save.
    EXPECT_EQ(face.Transcricao({"Fecha"}), Linhas{"Fecha 0 \"\""});
    const Linhas t = face.Transcricao();
    const auto primeiraBomba = std::find(t.begin(), t.end(), "CorreEventos");
    for (Controlo b : kBotoes) {
        const auto desligado =
            std::find(t.begin(), t.end(), std::string("DefineActivo ") + Nome(b) + " 0");
        EXPECT_LT(desligado, primeiraBomba) << Nome(b);
    }
}

TEST_F(Ocupada, ComandosRetidosDuranteAExtraccao) {
    Aberta({{"A", "um"}, {"B", "dois"}});
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    bool correu = false;
    bool fechou = true;
    face.aoCorrerEventos = [&](int) {
        if (correu) return;
        correu = true;
        EXPECT_TRUE(j->EmCurso());
        EXPECT_EQ(face.temporizador, GUImain::kPassoMs);
        for (Controlo b : kBotoes) EXPECT_FALSE(face.Activo(b)) << Nome(b);
        j->ButExtrair_Click();
        j->butRemover_Click();
        j->butGravarSair_Click();
        j->butCancelar_Click();
        j->FicheirosLargados({Fonte("largado.txt", "l")});
        fechou = j->PedeFecho();
    };
    j->ButExtrair_Click();
    ASSERT_TRUE(correu);
    EXPECT_FALSE(fechou);
    EXPECT_EQ(face.titulosPasta.size(), 1u);
    ASSERT_EQ(face.perguntas.size(), 1u);
    EXPECT_EQ(face.perguntas[0].texto, "Interromper a extracção?");
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"A", "B"}));
    EXPECT_FALSE(j->Descarregada());
    EXPECT_FALSE(face.fechada);
    EXPECT_EQ(Listagem(pasta_ / "destino"), (Linhas{"A", "B"}));
    EXPECT_FALSE(j->EmCurso());
    // Every button is back as it was, extraction included.
    for (Controlo b : kBotoes) EXPECT_TRUE(face.Activo(b)) << Nome(b);
    EXPECT_TRUE(j->PedeFecho());
}

// A new archive's "Extrair" stays disabled after a failed save re-enabled
// the other buttons.
TEST_F(Ocupada, BotoesVoltamAoQueEram) {
    Fonte("src/f.txt", "f");
    Nova();
    AdicionaTudo("src");
    fs::remove(pasta_ / "src/f.txt");
    j->butGravarSair_Click();
    ASSERT_FALSE(j->Descarregada());
    EXPECT_FALSE(face.Activo(Controlo::ButExtrair));
    for (Controlo b : {Controlo::ButAdicionar, Controlo::butRemover, Controlo::butCancelar,
                       Controlo::butGravarSair})
        EXPECT_TRUE(face.Activo(b)) << Nome(b);
}

// Every pump of a save or an extraction runs between the indicator's start
// and its stop, on the window's thread; the timer advances only there.
struct CasoBombas {
    const char* rotulo;
    bool gravacao;
    unsigned threads;  // an extraction: 0 for every processor the process has
};

void PrintTo(const CasoBombas& c, std::ostream* os) {
    *os << c.rotulo;
}

class Bombas : public JanelaTeste, public ::testing::WithParamInterface<CasoBombas> {};

TEST_P(Bombas, SoEntreIniciaETermina) {
    const CasoBombas& c = GetParam();
    Aberta(Varios(40, 3000));
    face.SeleccionaTudo(Controlo::List1);
    fs::create_directories(pasta_ / "destino");
    face.pastas.push_back(Caminho("destino"));
    // A save takes its threads from the archive; an extraction from the
    // processors it may run on.
    std::optional<Processadores> cpus;
    if (c.gravacao) {
        modCompression::Compressao compressao;
        compressao.threads = c.threads;
        j->trf1->DefineCompressao(compressao);
    } else if (c.threads) {
        cpus.emplace(c.threads);
        if (modCompression::ThreadsDaMaquina() != c.threads)
            GTEST_SKIP() << SemProcessadores(c.threads);
    }
    face.LimpaTranscricao();
    if (c.gravacao)
        j->butGravarSair_Click();
    else
        j->ButExtrair_Click();
    EXPECT_GT(face.bombas, 0);
    EXPECT_EQ(face.chamadasDeOutraThread, 0);
    const Linhas t = face.Transcricao();
    const auto inicio = std::find(t.begin(), t.end(), "DefineTemporizador 100");
    const auto fim = std::find(t.begin(), t.end(), "DefineTemporizador 0");
    ASSERT_NE(inicio, t.end());
    ASSERT_NE(fim, t.end());
    EXPECT_EQ(std::count(t.begin(), t.end(), "DefineTemporizador 100"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "CorreEventos"),
              std::count(inicio, fim, std::string("CorreEventos")));
    // Panel 2 before panel 1 in each timer event, the frames in their order.
    Linhas quadros;
    for (auto i = inicio; i != fim; ++i) {
        if (*i != "> Timer1_Timer") continue;
        ASSERT_LT(i + 2, fim);
        EXPECT_EQ(i[1].rfind("DefinePainel 2 ", 0), 0u) << i[1];
        EXPECT_EQ(i[2].rfind("DefinePainel 1 \"A Processar", 0), 0u) << i[2];
        quadros.push_back(i[1]);
    }
    const Linhas ciclo{Painel(2, F1), Painel(2, F2), Painel(2, F3), Painel(2, F4)};
    for (std::size_t k = 0; k < quadros.size(); ++k) EXPECT_EQ(quadros[k], ciclo[k % 4]) << k;
    // The stop clears panel 2, then panel 1, and nothing draws a frame after it.
    ASSERT_GE(t.end() - fim, 3);
    EXPECT_EQ(fim[1], Painel(2, ""));
    EXPECT_EQ(fim[2], Painel(1, ""));
    for (auto i = fim; i != t.end(); ++i) EXPECT_NE(*i, "> Timer1_Timer");
    if (c.gravacao) {
        EXPECT_TRUE(j->Descarregada());
        EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(), 40u);
    } else {
        EXPECT_EQ(Listagem(pasta_ / "destino").size(), 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, Bombas,
                         ::testing::Values(CasoBombas{"gravacao_1_thread", true, 1},
                                           CasoBombas{"gravacao_4_threads", true, 4},
                                           CasoBombas{"extraccao_1_thread", false, 1},
                                           CasoBombas{"extraccao_4_threads", false, 4},
                                           CasoBombas{"extraccao_todos", false, 0}),
                         [](const auto& i) { return std::string(i.param.rotulo); });

// A long save keeps the window alive while it compresses: events run
// between the compression's blocks, not only at the points per entry.
TEST_F(Ocupada, GravarBombeiaEnquantoComprime) {
    Nova("grande.trf");
    Fonte("grande.txt", Varios(1, 24u << 20)[0].dados);
    j->trf1->AdicionaFicheiro(Caminho("grande.txt"));
    j->ActualizaLista();
    modCompression::Compressao umaThread;
    umaThread.threads = 1;
    j->trf1->DefineCompressao(umaThread);
    j->butGravarSair_Click();
    EXPECT_TRUE(j->Descarregada());
    EXPECT_EQ(Entradas(Caminho("grande.trf")).size(), 1u);
    EXPECT_EQ(face.chamadasDeOutraThread, 0);
    // Far more than the fixed points of one entry, and the indicator moved.
    EXPECT_GT(face.bombas, 6);
    EXPECT_FALSE(face.Transcricao({Painel(2, F1)}).empty());
}

// Escape or the close box while a save or an extraction runs: asked whether
// to stop. Sim stops it at that pump point: the stored archive stays as it
// was, the files already extracted stay, and panel 1 counts them.
struct CasoInterromper {
    const char* rotulo;
    bool gravacao;
    bool caixaDeFecho;
    Resposta resposta;
    unsigned threads;  // an extraction: 0 for every processor the process has
};

void PrintTo(const CasoInterromper& c, std::ostream* os) {
    *os << c.rotulo;
}

class Interromper : public JanelaTeste, public ::testing::WithParamInterface<CasoInterromper> {};

TEST_P(Interromper, NoPontoDeBombagem) {
    const CasoInterromper& c = GetParam();
    constexpr int kEntradas = 60;
    Fonte("src/f.txt", "f");
    Aberta(Varios(kEntradas, 2000));
    const std::string antes = LeTexto(Caminho("arquivo.trf"));
    const std::string destino = Caminho("destino");
    fs::create_directories(pasta_ / "destino");
    std::optional<Processadores> cpus;
    if (c.gravacao) {
        AdicionaTudo("src");
        modCompression::Compressao compressao;
        compressao.threads = c.threads;
        j->trf1->DefineCompressao(compressao);
    } else {
        face.SeleccionaTudo(Controlo::List1);
        face.pastas.push_back(destino);
        if (c.threads) {
            cpus.emplace(c.threads);
            if (modCompression::ThreadsDaMaquina() != c.threads)
                GTEST_SKIP() << SemProcessadores(c.threads);
        }
    }
    // Once the first file is out (at once, for a save), the user asks.
    bool pediu = false;
    std::vector<bool> activos;
    face.aoCorrerEventos = [&](int) {
        if (pediu || !j->EmCurso()) return;
        if (!c.gravacao && Listagem(pasta_ / "destino").empty()) return;
        pediu = true;
        PedeParaParar(face, *j, c.caixaDeFecho, c.resposta, activos);
    };
    if (c.gravacao)
        j->butGravarSair_Click();
    else
        j->ButExtrair_Click();
    ASSERT_TRUE(pediu);
    EXPECT_EQ(activos, std::vector<bool>(5, false));
    ASSERT_FALSE(face.perguntas.empty());
    const ui::Pergunta& p = face.perguntas.back();
    EXPECT_EQ(p.titulo, "Pacotim: interromper");
    EXPECT_EQ(p.texto, c.gravacao ? "Interromper a gravação?" : "Interromper a extracção?");
    EXPECT_EQ(p.defeito, Resposta::Nao);
    EXPECT_EQ(p.escape, Resposta::Nao);
    EXPECT_FALSE(j->EmCurso());
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(face.chamadasDeOutraThread, 0);
    const Linhas extraidos = Listagem(pasta_ / "destino");
    if (c.resposta == Resposta::Nao) {
        // Not stopped: the work went to its end.
        if (c.gravacao) {
            EXPECT_TRUE(j->Descarregada());
            EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(), kEntradas + 1u);
        } else {
            EXPECT_EQ(extraidos.size(), static_cast<std::size_t>(kEntradas));
            EXPECT_FALSE(j->Descarregada());
        }
        return;
    }
    EXPECT_FALSE(j->Descarregada());
    EXPECT_FALSE(face.fechada);
    EXPECT_TRUE(face.mensagens.empty());
    for (Controlo b : kBotoes) EXPECT_TRUE(face.Activo(b)) << Nome(b);
    if (c.gravacao) {
        EXPECT_EQ(LeTexto(Caminho("arquivo.trf")), antes);
        EXPECT_EQ(Listagem(pasta_), (Linhas{"arquivo.trf", "destino", "src"}));
        EXPECT_EQ(j->Painel(1), "Gravação interrompida; arquivo intacto.");
        // A later save goes through.
        face.aoCorrerEventos = nullptr;
        j->butGravarSair_Click();
        EXPECT_TRUE(j->Descarregada());
        EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(), kEntradas + 1u);
    } else {
        // Panel 1 counts what is on disk, each file whole, nothing half
        // written beside them. Where the workers stop depends on their
        // speed: the stop reaches them at their next entry.
        ASSERT_FALSE(extraidos.empty());
        const std::vector<Registo> registos = Varios(kEntradas, 2000);
        for (const std::string& f : extraidos) {
            const auto r = std::find_if(registos.begin(), registos.end(), [&](const Registo& x) {
                return x.nome == "/d/" + f;
            });
            ASSERT_NE(r, registos.end()) << f;
            EXPECT_EQ(LeTexto(plataforma::JuntaCaminho(destino, f)), r->dados) << f;
        }
        // Every entry written before the stop reached the pump: it had ended.
        const std::size_t n = extraidos.size();
        if (n == static_cast<std::size_t>(kEntradas))
            EXPECT_EQ(j->Painel(1),
                      std::to_string(n) + " ficheiros extraídos para " + Aspas(destino));
        else
            EXPECT_EQ(j->Painel(1),
                      n == 1 ? std::string("Extracção interrompida; 1 já extraído.")
                             : "Extracção interrompida; " + std::to_string(n) + " já extraídos.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Interromper,
    ::testing::Values(
        CasoInterromper{"gravacao_Esc_sim_1_thread", true, false, Resposta::Sim, 1},
        CasoInterromper{"gravacao_Esc_sim_4_threads", true, false, Resposta::Sim, 4},
        CasoInterromper{"gravacao_caixa_de_fecho_sim", true, true, Resposta::Sim, 4},
        CasoInterromper{"gravacao_Esc_nao", true, false, Resposta::Nao, 4},
        CasoInterromper{"extraccao_Esc_sim_1_thread", false, false, Resposta::Sim, 1},
        CasoInterromper{"extraccao_Esc_sim_4_threads", false, false, Resposta::Sim, 4},
        CasoInterromper{"extraccao_caixa_de_fecho_sim", false, true, Resposta::Sim, 4},
        CasoInterromper{"extraccao_Esc_nao", false, false, Resposta::Nao, 4},
        CasoInterromper{"extraccao_Esc_sim_todos", false, false, Resposta::Sim, 0}),
    [](const auto& i) { return std::string(i.param.rotulo); });

// While the question whether to stop is open, the work stands still: no new
// file is written and the save's workers take no new block. "Não" lets it
// go to its end; "Sim" stops it where it stood.
std::atomic<int> deflates{0};

// The save's blocks, slow, so that some wait in the queue when the user asks.
int DeflateContado(z_stream_s* s, int flush) {
    ++deflates;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return deflate(s, flush);
}

struct CasoPausa {
    const char* rotulo;
    bool gravacao;
    Resposta resposta;
};

void PrintTo(const CasoPausa& c, std::ostream* os) {
    *os << c.rotulo;
}

class PausaNaPergunta : public JanelaTeste, public ::testing::WithParamInterface<CasoPausa> {
  protected:
    void TearDown() override {
        modCompression::DefineDeflateDeTeste(nullptr);
        JanelaTeste::TearDown();
    }
};

TEST_P(PausaNaPergunta, NadaNovoComeca) {
    const CasoPausa& c = GetParam();
    // Enough files that the extraction is still going at its first pumps.
    const int kEntradas = c.gravacao ? 200 : 8000;
    const std::size_t kTamanho = 1000;
    Aberta(Varios(kEntradas, kTamanho));
    fs::create_directories(pasta_ / "destino");
    std::optional<Processadores> cpus;
    if (c.gravacao) {
        // Two workers, small blocks: a window of six, two of them being compressed.
        modCompression::Compressao compressao;
        compressao.threads = 2;
        compressao.bloco = 16384;
        j->trf1->DefineCompressao(compressao);
        deflates = 0;
        modCompression::DefineDeflateDeTeste(DeflateContado);
        Fonte("src/f.txt", "f");
        AdicionaTudo("src");
    } else {
        face.SeleccionaTudo(Controlo::List1);
        face.pastas.push_back(Caminho("destino"));
        cpus.emplace(4);
        if (modCompression::ThreadsDaMaquina() != 4) GTEST_SKIP() << SemProcessadores(4);
    }
    // What has been done: the files on disk, or the blocks taken.
    const auto feitos = [&] {
        return c.gravacao ? static_cast<std::size_t>(deflates.load())
                          : Listagem(pasta_ / "destino").size();
    };
    bool pediu = false;
    face.aoCorrerEventos = [&](int) {
        if (pediu || !j->EmCurso() || feitos() < 4) return;
        pediu = true;
        face.respostas.push_back(c.resposta);
        j->Escape();
    };
    // Under the question: what was under way may finish; then nothing moves.
    std::size_t antes = 0, depois = 0;
    face.aoPerguntar = [&](const ui::Pergunta&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gravacao ? 50 : 100));
        antes = feitos();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        depois = feitos();
    };
    if (c.gravacao)
        j->butGravarSair_Click();
    else
        j->ButExtrair_Click();
    ASSERT_TRUE(pediu);
    ASSERT_EQ(face.perguntas.size(), 1u);
    EXPECT_EQ(depois, antes);
    EXPECT_FALSE(j->EmCurso());
    const std::size_t extraidos = Listagem(pasta_ / "destino").size();
    if (c.resposta == Resposta::Nao) {
        // Work was left when the question came, and it was all done after it.
        EXPECT_LT(antes, c.gravacao ? static_cast<std::size_t>(deflates.load())
                                    : static_cast<std::size_t>(kEntradas));
        if (c.gravacao) {
            EXPECT_TRUE(j->Descarregada());
            EXPECT_EQ(Entradas(Caminho("arquivo.trf")).size(),
                      static_cast<std::size_t>(kEntradas) + 1);
        } else {
            EXPECT_EQ(extraidos, static_cast<std::size_t>(kEntradas));
            EXPECT_EQ(j->Painel(1), std::to_string(kEntradas) + " ficheiros extraídos para " +
                                        Aspas(Caminho("destino")));
        }
    } else if (c.gravacao) {
        EXPECT_FALSE(j->Descarregada());
        EXPECT_EQ(j->Painel(1), "Gravação interrompida; arquivo intacto.");
    } else {
        EXPECT_EQ(extraidos, antes);
        EXPECT_LT(extraidos, static_cast<std::size_t>(kEntradas));
        EXPECT_EQ(j->Painel(1),
                  "Extracção interrompida; " + std::to_string(extraidos) + " já extraídos.");
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, PausaNaPergunta,
                         ::testing::Values(CasoPausa{"gravacao_nao", true, Resposta::Nao},
                                           CasoPausa{"gravacao_sim", true, Resposta::Sim},
                                           CasoPausa{"extraccao_nao", false, Resposta::Nao},
                                           CasoPausa{"extraccao_sim", false, Resposta::Sim}),
                         [](const auto& i) { return std::string(i.param.rotulo); });

// "Sim" when every chosen entry was already written: the extraction had
// ended, and panel 1 says so, with the entries that failed in their message.
class SimDepoisDoFim : public JanelaTeste, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SimDepoisDoFim, PainelDizQueExtraiu) {
    constexpr int kEntradas = 30;
    std::vector<Registo> registos = Varios(kEntradas, 3000);
    registos.push_back({"/d/sem_nome/", "x"});  // no file name: refused by the plan
    Aberta(registos);
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    const Processadores cpus(GetParam());
    if (modCompression::ThreadsDaMaquina() != GetParam())
        GTEST_SKIP() << SemProcessadores(GetParam());
    bool pediu = false;
    face.aoCorrerEventos = [&](int) {
        if (pediu || Listagem(pasta_ / "destino").size() < kEntradas) return;
        pediu = true;
        face.respostas.push_back(Resposta::Sim);
        j->Escape();
    };
    j->ButExtrair_Click();
    ASSERT_TRUE(pediu);
    EXPECT_EQ(Listagem(pasta_ / "destino").size(), static_cast<std::size_t>(kEntradas));
    EXPECT_EQ(j->Painel(1),
              std::to_string(kEntradas) + " ficheiros extraídos para " + Aspas(Caminho("destino")));
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_EQ(face.mensagens[0].rfind("Uma entrada não foi extraída:", 0), 0u) << face.mensagens[0];
}

INSTANTIATE_TEST_SUITE_P(Threads, SimDepoisDoFim, ::testing::Values(1u, 4u));

// While the question about stopping is open, Escape and the close box ask
// nothing more, and the work still stops on its answer.
TEST_F(Ocupada, DuranteAPerguntaNaoHaOutra) {
    Aberta(Varios(20, 2000));
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    bool fechou = true;
    face.aoPerguntar = [&](const ui::Pergunta&) {
        j->Escape();
        fechou = j->PedeFecho();
    };
    face.aoCorrerEventos = [&](int n) {
        if (n != 1) return;
        face.respostas.push_back(Resposta::Sim);
        j->Escape();
    };
    j->ButExtrair_Click();
    EXPECT_EQ(face.perguntas.size(), 1u);
    EXPECT_FALSE(fechou);
    EXPECT_FALSE(j->Descarregada());
    // Stopped, unless every entry was out by then.
    if (Listagem(pasta_ / "destino").size() < 20)
        EXPECT_EQ(j->Painel(1).rfind("Extracção interrompida;", 0), 0u) << j->Painel(1);
    else
        EXPECT_EQ(j->Painel(1).rfind("20 ficheiros extraídos para ", 0), 0u) << j->Painel(1);
}

// Escape at rest asks nothing.
TEST_F(Ocupada, EscapeEmRepousoNaoFazNada) {
    Aberta({{"A", "1"}});
    face.LimpaTranscricao();
    j->Escape();
    EXPECT_TRUE(face.perguntas.empty());
    EXPECT_FALSE(j->Descarregada());
    EXPECT_TRUE(face.Transcricao({"Pergunta", "Mensagem", "Fecha", "DefinePainel"}).empty());
}

// A change on disk while the work runs refreshes the lists after it, not
// in the middle of it.
TEST_F(Ocupada, PastaMudouDuranteOTrabalhoRefrescaNoFim) {
    Aberta(Varios(5));
    fs::create_directories(pasta_ / "destino");
    face.SeleccionaTudo(Controlo::List1);
    face.pastas.push_back(Caminho("destino"));
    bool dentro = false;
    face.aoCorrerEventos = [&](int n) {
        if (n == 1) {
            j->PastaMudou();
            dentro = true;
        }
    };
    face.LimpaTranscricao();
    j->ButExtrair_Click();
    ASSERT_TRUE(dentro);
    const Linhas t = face.Transcricao();
    const auto fim = std::find(t.begin(), t.end(), "DefineTemporizador 0");
    const auto refresca = std::find(t.begin(), t.end(), "RefrescaListas");
    ASSERT_NE(refresca, t.end());
    EXPECT_GT(refresca, fim);

    face.LimpaTranscricao();
    j->PastaMudou();
    EXPECT_EQ(face.Transcricao({"RefrescaListas"}), Linhas{"RefrescaListas"});
}

// An open at start-up stopped at its pump point: "Sim" leaves nothing open
// and asks for the archive again (also when it was named on the command
// line); "Não" opens it whole. The window opens an archive only at start-up.
struct CasoAbertura {
    const char* nome;
    bool caixaDeFecho;  // the close box instead of Escape
    bool porArgumento;  // the archive named on the command line
    Resposta resposta;
    bool cancelaDepois;  // after "Sim", the dialog cancelled
};

void PrintTo(const CasoAbertura& c, std::ostream* os) {
    *os << c.nome;
}

class InterromperAbertura : public JanelaTeste,
                            public ::testing::WithParamInterface<CasoAbertura> {};

TEST_P(InterromperAbertura, NoArranque) {
    const CasoAbertura& c = GetParam();
    constexpr int kEntradas = 60;
    const std::vector<Registo> registos = Varios(kEntradas, 2000);
    const std::string arquivo = Caminho("arquivo.trf");
    EscreveArquivo(arquivo, registos);
    Linhas nomes;
    for (const Registo& r : registos) nomes.push_back(r.nome);
    if (!c.porArgumento) face.abrir.push_back(arquivo);
    face.abrir.push_back(c.cancelaDepois ? std::nullopt : std::optional<std::string>(arquivo));

    Janela();
    int perguntou = 0;
    std::vector<bool> activos;
    face.aoCorrerEventos = [&](int) {
        if (perguntou > 0 || !j->EmCurso()) return;
        ++perguntou;
        PedeParaParar(face, *j, c.caixaDeFecho, c.resposta, activos);
    };
    const GUImain::Arranque r =
        c.porArgumento ? j->Carrega(arquivo) : j->Carrega();
    ASSERT_EQ(perguntou, 1);
    EXPECT_EQ(activos, std::vector<bool>(5, false));
    ASSERT_EQ(face.perguntas.size(), 1u);
    const ui::Pergunta& p = face.perguntas[0];
    EXPECT_EQ(p.titulo, "Pacotim: interromper");
    EXPECT_EQ(p.texto, "Interromper a abertura?");
    ASSERT_EQ(p.botoes.size(), 2u);
    EXPECT_EQ(p.botoes[0].texto, "&Sim");
    EXPECT_EQ(p.botoes[0].resposta, Resposta::Sim);
    EXPECT_EQ(p.botoes[1].texto, "&Não");
    EXPECT_EQ(p.botoes[1].resposta, Resposta::Nao);
    EXPECT_EQ(p.defeito, Resposta::Nao);
    EXPECT_EQ(p.escape, Resposta::Nao);
    EXPECT_FALSE(j->EmCurso());
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(face.chamadasDeOutraThread, 0);
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_FALSE(face.fechada);
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_EQ(j->Painel(2), "");
    // The start-up dialog again only after "Sim".
    const std::size_t dialogos =
        (c.porArgumento ? 0u : 1u) + (c.resposta == Resposta::Sim ? 1u : 0u);
    EXPECT_EQ(face.pedidosAbrir.size(), dialogos);
    if (c.cancelaDepois) {
        EXPECT_FALSE(r.mostrada);
        EXPECT_EQ(r.desfecho.estado, 0);
        EXPECT_TRUE(j->Descarregada());
        return;
    }
    ASSERT_TRUE(r.mostrada) << r.desfecho.mensagem;
    EXPECT_EQ(std::count(face.Transcricao().begin(), face.Transcricao().end(), "Mostra"), 1);
    ASSERT_TRUE(j->trf1);
    EXPECT_EQ(j->trf1->nomeTrf(), arquivo);
    EXPECT_EQ(Itens(Controlo::List1), nomes);
    EXPECT_EQ(j->trf1->ficheiros().size(), static_cast<std::size_t>(kEntradas));
    for (Controlo b : kBotoes) EXPECT_TRUE(face.Activo(b)) << Nome(b);
    // What was opened is whole: it extracts.
    face.aoCorrerEventos = nullptr;
    face.SeleccionaTudo(Controlo::List1);
    fs::create_directories(pasta_ / "destino");
    face.pastas.push_back(Caminho("destino"));
    j->ButExtrair_Click();
    EXPECT_EQ(Listagem(pasta_ / "destino").size(), static_cast<std::size_t>(kEntradas));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, InterromperAbertura,
    ::testing::Values(CasoAbertura{"Esc_sim", false, false, Resposta::Sim, false},
                      CasoAbertura{"caixa_de_fecho_sim", true, false, Resposta::Sim, false},
                      CasoAbertura{"Esc_sim_por_argumento", false, true, Resposta::Sim, false},
                      CasoAbertura{"Esc_sim_e_cancela", false, false, Resposta::Sim, true},
                      CasoAbertura{"Esc_nao", false, false, Resposta::Nao, false},
                      CasoAbertura{"caixa_de_fecho_nao", true, true, Resposta::Nao, false}),
    [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace pacotim::teste
