#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "archive/TrfBuilder.h"
#include "archive/extraccao_paralela.h"
#include "archive/plano_extraccao.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using teste::DeTexto;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

class Extraccao : public teste::PastaTemporaria {
  protected:
    std::optional<plataforma::BombaActiva> bomba_;  // the pump handler a test installs
    void SetUp() override {
        PastaTemporaria::SetUp();
        fs::create_directory(pasta_ / "s");
    }
    void TearDown() override {
        bomba_.reset();
        PastaTemporaria::TearDown();
    }
    // Each archive its own file: an open one stays open.
    void Abre(TrfBuilder& t, const std::vector<teste::RegistoTeste>& registos) {
        const std::string nome = "x" + std::to_string(++arquivos_) + ".trf";
        teste::Escreve(pasta_ / nome, teste::Envelope(teste::Contentor(registos)));
        t.AbreTrf(Caminho(nome));
    }
    int arquivos_ = 0;
    std::string Destino(const std::string& n) { return Caminho("s/" + n); }
    // Every name into s through a plan, replacing; feito gets each result
    // with its name.
    PlanoExtraccao Extrai(TrfBuilder& t, const std::vector<std::string>& nomes, unsigned threads,
                          const std::function<void(const std::string&, std::size_t,
                                                   const ResultadoExtraccao&)>& feito) {
        PlanoExtraccao p = PlaneiaExtraccao(t, nomes, Caminho("s"));
        ExtraiPlano(
            t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir, threads,
            [&](std::size_t a, const ResultadoExtraccao& r) { feito(p.alvos[a].nome, a, r); });
        return p;
    }
};

TEST_F(Extraccao, NomesRepetidosDaoOUltimoRegisto) {
    TrfBuilder t;
    Abre(t, {{"A", DeTexto("primeiro")}, {"B", DeTexto("segundo")}, {"A", DeTexto("terceiro")}});
    t.ExtrairFicheiro("A", Destino("a"));
    t.ExtrairFicheiro("B", Destino("b"));
    EXPECT_EQ(Le(pasta_ / "s/a"), DeTexto("terceiro"));
    EXPECT_EQ(Le(pasta_ / "s/b"), DeTexto("segundo"));
}

TEST_F(Extraccao, SemRegistoNaoEscreveNada) {
    teste::Escreve(pasta_ / "local", "local");
    TrfBuilder t;
    Abre(t, {{"A", DeTexto("a")}});
    t.AdicionaFicheiro(Caminho("local"));
    t.ExtrairFicheiro("a", Destino("a"));               // case differs
    t.ExtrairFicheiro(Caminho("local"), Destino("l"));  // added in this run
    t.ExtrairFicheiro("nenhum", Destino("n"));
    EXPECT_FALSE(t.TemRegisto("a"));
    EXPECT_FALSE(t.TemRegisto(Caminho("local")));
    EXPECT_TRUE(t.TemRegisto("A"));
    EXPECT_TRUE(Listagem(pasta_ / "s").empty());

    // A new archive has no container at all.
    TrfBuilder novo;
    novo.CriaTrf(Caminho("novo.trf"));
    novo.AdicionaFicheiro(Caminho("local"));
    novo.ExtrairFicheiro(Caminho("local"), Destino("l"));
    EXPECT_TRUE(Listagem(pasta_ / "s").empty());
}

TEST_F(Extraccao, EncontraORegistoDepoisDeRemocoes) {
    TrfBuilder t;
    Abre(t, {{"A", DeTexto("a")}, {"B", DeTexto("b")}, {"C", DeTexto("c")}, {"B", DeTexto("b2")}});
    t.RemoveFicheiro("A");
    t.ExtrairFicheiro("C", Destino("c"));
    EXPECT_EQ(Le(pasta_ / "s/c"), DeTexto("c"));
    t.ExtrairFicheiro("B", Destino("b"));
    EXPECT_EQ(Le(pasta_ / "s/b"), DeTexto("b2"));

    // An entry added later under a recorded name has no record of its own:
    // the last entry that has one is used.
    teste::Escreve(pasta_ / "C", "local");
    TrfBuilder u;
    Abre(u, {{Caminho("C"), DeTexto("guardado")}});
    u.AdicionaFicheiro(Caminho("C"));
    u.ExtrairFicheiro(Caminho("C"), Destino("c2"));
    EXPECT_EQ(Le(pasta_ / "s/c2"), DeTexto("guardado"));
}

TEST_F(Extraccao, DestinoSubstituidoPorInteiro) {
    TrfBuilder t;
    Abre(t, {{"vazio", {}}, {"curto", DeTexto("ok")}, {"outro", DeTexto("outro")}});
    teste::Escreve(pasta_ / "s/d", "um ficheiro anterior bem mais comprido");
    t.ExtrairFicheiro("curto", Destino("d"));
    EXPECT_EQ(Le(pasta_ / "s/d"), DeTexto("ok"));
    t.ExtrairFicheiro("outro", Destino("d"));
    EXPECT_EQ(Le(pasta_ / "s/d"), DeTexto("outro"));
    t.ExtrairFicheiro("vazio", Destino("v"));
    EXPECT_TRUE(fs::exists(pasta_ / "s/v"));
    EXPECT_EQ(fs::file_size(pasta_ / "s/v"), 0u);

#ifndef _WIN32
    teste::Escreve(pasta_ / "alvo", "alvo");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "s/ligacao");
    t.ExtrairFicheiro("curto", Destino("ligacao"));
    EXPECT_FALSE(fs::is_symlink(pasta_ / "s/ligacao"));
    EXPECT_EQ(Le(pasta_ / "alvo"), DeTexto("alvo"));
#endif
}

TEST_F(Extraccao, FalhasDeixamODestinoESemTemporarios) {
    TrfBuilder t;
    Abre(t, {{"grande", Octetos(100000, 'g')}});
    EXPECT_THROW(t.ExtrairFicheiro("grande", Caminho("falta/g")), ErroFicheiro);
    teste::Escreve(pasta_ / "s/g", "anterior");
    {
        teste::LimiteEscrita limite(50000);
        EXPECT_THROW(t.ExtrairFicheiro("grande", Destino("g")), ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "s/g"), DeTexto("anterior"));
    EXPECT_EQ(Listagem(pasta_ / "s"), std::vector<std::string>{"g"});
    // The archive is still usable afterwards.
    t.ExtrairFicheiro("grande", Destino("g"));
    EXPECT_EQ(fs::file_size(pasta_ / "s/g"), 100000u);
}

// An entry whose name looks like a temporary file's is the user's file once
// extracted: the next write into its folder, by any process, keeps it.
TEST_F(Extraccao, EntradaComNomeDeTemporarioSobreviveAProximaEscrita) {
    const std::vector<std::string> nomes = {".pacotim-4000000-abc",
                                            ".pacotim-4000000-0123456789abcdef0123456789abcdef"};
    TrfBuilder t;
    Abre(t, {{nomes[0], DeTexto("um")}, {nomes[1], DeTexto("dois")}});
    fs::create_directory(pasta_ / "d");
    for (const auto& n : nomes) {
        t.ExtrairFicheiro(n, Destino(n));
        // Moved to a folder that this process has not written into yet, and
        // old enough for a leftover.
        fs::rename(pasta_ / "s" / n, pasta_ / "d" / n);
        fs::last_write_time(pasta_ / "d" / n,
                            fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    t.ExtrairFicheiro(nomes[0], Caminho("d/outro"));
    EXPECT_EQ(Listagem(pasta_ / "d"), (std::vector<std::string>{nomes[1], nomes[0], "outro"}));
    EXPECT_EQ(Le(pasta_ / "d" / nomes[1]), DeTexto("dois"));
}

TEST_F(Extraccao, NomesHostisNaoSaemDaPasta) {
    TrfBuilder t;
    Abre(t, {{"..", DeTexto("1")},
             {"..\\..\\fora", DeTexto("2")},
             {"/etc/passwd-pacotim", DeTexto("3")},
             {"C:\\dados\\", DeTexto("4")},
             {"a\nb", DeTexto("5")},
             {"", DeTexto("6")}});
    int recusados = 0;
    for (const auto& e : t.ficheiros()) {
        try {
            t.ExtrairFicheiro(e.nome, PacotimMain::CaminhoDestino(Caminho("s"), e.nome));
        } catch (const ErroNomeDestino&) {
            ++recusados;
        }
    }
    EXPECT_EQ(recusados, 4);
    EXPECT_EQ(Listagem(pasta_ / "s"), (std::vector<std::string>{"fora", "passwd-pacotim"}));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"s", "x1.trf"}));
}

TEST_F(Extraccao, BombaDuasVezesSoParaORegistoPedido) {
    TrfBuilder t;
    Abre(t, {{"A", DeTexto("a")}, {"B", DeTexto("b")}});
    int chamadas = 0;
    bomba_.emplace([&] {
        ++chamadas;
        EXPECT_THROW(t.RemoveFicheiro("A"), ErroOperacaoEmCurso);
    });
    t.ExtrairFicheiro("B", Destino("b"));
    EXPECT_EQ(chamadas, 2);
    t.ExtrairFicheiro("nenhum", Destino("n"));
    EXPECT_EQ(chamadas, 2);
}

TEST_F(Extraccao, ArquivoCheioDe32767Entradas) {
    std::vector<teste::RegistoTeste> registos;
    for (int i = 0; i < 32767; ++i) {
        std::string nome = "f";
        nome += std::to_string(i);
        registos.push_back({nome, DeTexto(std::to_string(i))});
    }
    TrfBuilder t;
    Abre(t, registos);
    EXPECT_EQ(t.nFicheiros(), 32767);
    t.ExtrairFicheiro("f0", Destino("primeiro"));
    t.ExtrairFicheiro("f32766", Destino("ultimo"));
    EXPECT_EQ(Le(pasta_ / "s/primeiro"), DeTexto("0"));
    EXPECT_EQ(Le(pasta_ / "s/ultimo"), DeTexto("32766"));

    // One more record and the archive is refused as it opens, before any
    // catalogue entry is made.
    registos.push_back({"demais", DeTexto("x")});
    TrfBuilder demais;
    try {
        Abre(demais, registos);
        ADD_FAILURE() << "32768 records accepted";
    } catch (const ArquivoInvalido& e) {
        EXPECT_NE(std::string(e.what()).find("mais de 32767 entradas"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(demais.ficheiros().size(), 0u);
    EXPECT_FALSE(demais.TemContentor());
}

// Many entries at once: results come in the plan's order whatever the thread
// count; entries sharing a destination are written in order, so the last
// wins; names with no record or no usable file name are left to the plan.
// On one thread each entry is reported before the next file is written.
TEST_F(Extraccao, EmParaleloRelataPorOrdem) {
    TrfBuilder t;
    std::vector<teste::RegistoTeste> registos;
    std::vector<std::string> nomes;
    for (int i = 0; i < 40; ++i) {
        registos.push_back({teste::Numerado("e", i), DeTexto(teste::Numerado("conteudo ", i))});
        nomes.push_back(teste::Numerado("e", i));
    }
    registos.push_back({"dup/x", DeTexto("primeiro")});
    registos.push_back({"outro/x", DeTexto("segundo")});
    registos.push_back({"mau/..", DeTexto("nunca")});
    Abre(t, registos);
    nomes.insert(nomes.begin() + 3, {"dup/x", "nenhum", "mau/..", "outro/x"});
    for (unsigned threads : {1u, 4u}) {
        fs::remove_all(pasta_ / "s");
        fs::create_directory(pasta_ / "s");
        std::vector<std::size_t> ordem;
        const PlanoExtraccao p =
            Extrai(t, nomes, threads,
                   [&](const std::string& n, std::size_t a, const ResultadoExtraccao& r) {
                       ordem.push_back(a);
                       EXPECT_TRUE(r.escrito) << n << ": " << r.erro;
                       if (n == "outro/x") {
                           ASSERT_TRUE(r.substituiu);
                       }
                       // e39 comes after e0 in the archive.
                       if (threads == 1 && n == "e0") {
                           EXPECT_FALSE(fs::exists(pasta_ / "s/e39"));
                       }
                   });
        EXPECT_EQ(p.semRegisto, std::vector<std::string>{"nenhum"});
        ASSERT_EQ(p.recusados.size(), 1u);
        ASSERT_EQ(ordem.size(), p.alvos.size()) << threads;
        for (std::size_t i = 0; i < ordem.size(); ++i) EXPECT_EQ(ordem[i], i) << threads;
        EXPECT_EQ(Le(pasta_ / "s/x"), DeTexto("segundo")) << threads;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(Le(pasta_ / teste::Numerado("s/e", i)),
                      DeTexto(teste::Numerado("conteudo ", i)))
                << threads;
        EXPECT_EQ(Listagem(pasta_ / "s").size(), 41u) << threads;
    }
}

// An exception from the events (an interruption, or any other) or from feito
// stops the run. It leaves only once no worker writes any more, with every
// file in the folder whole, and every file that the events' exception left
// reported to feito; events and results stay on the calling thread.
TEST_F(Extraccao, EmParaleloParaQuandoOsEventosLancam) {
    constexpr int kNomes = 3000;
    std::vector<teste::RegistoTeste> registos;
    std::vector<std::string> nomes;
    for (int i = 0; i < kNomes; ++i) {
        nomes.push_back(teste::Numerado("e", i));
        registos.push_back({nomes.back(), DeTexto(teste::Numerado("conteudo ", i))});
    }
    TrfBuilder t;
    Abre(t, registos);
    struct Caso {
        unsigned threads;
        bool naBomba;   // else in feito
        int naChamada;  // of the one that throws
        bool interrupcao;
    };
    const Caso casos[] = {
        {1, true, 3, true},  {1, false, 5, false}, {4, true, 1, true},
        {4, true, 2, false}, {4, false, 10, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.threads) + (c.naBomba ? " bomba " : " feito ") +
                     std::to_string(c.naChamada));
        fs::remove_all(pasta_ / "s");
        fs::create_directory(pasta_ / "s");
        const auto eu = std::this_thread::get_id();
        int bombadas = 0, relatados = 0;
        std::vector<std::string> escritos;
        std::size_t aoLancar = 0;  // files reported when it threw
        std::optional<std::size_t> ultimo;
        const auto lanca = [&] {
            aoLancar = escritos.size();
            if (c.interrupcao) throw plataforma::Interrupcao();
            throw std::runtime_error("falhou");
        };
        bomba_.emplace([&] {
            EXPECT_EQ(std::this_thread::get_id(), eu);
            if (++bombadas == c.naChamada && c.naBomba) lanca();
        });
        bool lancou = false;
        try {
            const PlanoExtraccao p = PlaneiaExtraccao(t, nomes, Caminho("s"));
            const ResumoExtraccao resumo =
                ExtraiPlano(t, p, Escolhidos(p, Substituicao::Substituir), Substituicao::Substituir,
                            c.threads, [&](std::size_t i, const ResultadoExtraccao& r) {
                                EXPECT_EQ(std::this_thread::get_id(), eu);
                                EXPECT_TRUE(!ultimo || i > *ultimo) << i;
                                ultimo = i;
                                EXPECT_TRUE(r.erro.empty()) << r.erro;
                                if (r.escrito) escritos.push_back(nomes[i]);
                                if (++relatados == c.naChamada && !c.naBomba) lanca();
                            });
            // An interruption is the summary's; anything else goes on.
            if (resumo.interrompida) throw plataforma::Interrupcao();
        } catch (const plataforma::Interrupcao&) {
            lancou = true;
            EXPECT_TRUE(c.interrupcao);
        } catch (const std::runtime_error& e) {
            lancou = true;
            EXPECT_FALSE(c.interrupcao) << e.what();
        }
        bomba_.reset();
        EXPECT_TRUE(lancou);
        if (c.naBomba) {
            EXPECT_EQ(bombadas, c.naChamada);
        }
        if (!c.naBomba) {
            EXPECT_EQ(relatados, c.naChamada);
        }
        // On one thread nothing is written once the events have thrown.
        if (c.threads == 1) {
            EXPECT_EQ(escritos.size(), aoLancar);
        }

        // Nothing half-written and no temporary file: each file holds its
        // entry's bytes whole.
        const std::vector<std::string> ficheiros = Listagem(pasta_ / "s");
        for (const std::string& f : ficheiros) {
            ASSERT_EQ(f[0], 'e') << f;
            EXPECT_EQ(Le(pasta_ / "s" / f), DeTexto("conteudo " + f.substr(1))) << f;
        }
        std::sort(escritos.begin(), escritos.end());
        if (c.naBomba) {
            EXPECT_EQ(ficheiros, escritos);
        } else {
            EXPECT_TRUE(std::includes(ficheiros.begin(), ficheiros.end(), escritos.begin(),
                                      escritos.end()));
        }
    }
}

// Names that differ only in case are written in turn and the last wins;
// each result says which earlier file of the call it replaced: the same path,
// or, where the file system ignores case (Windows), any of its spellings.
TEST_F(Extraccao, EmParaleloNomesQueSoDiferemNaCaixa) {
    TrfBuilder t;
    std::vector<teste::RegistoTeste> registos = {
        {"a/README", DeTexto("1")}, {"b/readme", DeTexto("2")}, {"c/README", DeTexto("3")}};
    for (int i = 0; i < 30; ++i) registos.push_back({teste::Numerado("e", i), DeTexto("e")});
    Abre(t, registos);
    std::vector<std::string> nomes;
    for (const auto& r : registos) nomes.push_back(r.nome);
#ifdef _WIN32
    const std::optional<std::size_t> esperado[] = {std::nullopt, 0, 1};
#else
    const std::optional<std::size_t> esperado[] = {std::nullopt, std::nullopt, 0};
#endif
    for (unsigned threads : {1u, 4u}) {
        fs::remove_all(pasta_ / "s");
        fs::create_directory(pasta_ / "s");
        Extrai(t, nomes, threads,
               [&](const std::string&, std::size_t i, const ResultadoExtraccao& r) {
                   EXPECT_TRUE(r.escrito) << r.erro;
                   if (i < 3)
                       EXPECT_EQ(r.substituiu, esperado[i]) << threads << " " << i;
                   else
                       EXPECT_FALSE(r.substituiu) << threads << " " << i;
               });
        const auto ficheiros = Listagem(pasta_ / "s");
#ifdef _WIN32
        EXPECT_EQ(ficheiros.size(), 31u) << threads;
        EXPECT_EQ(Le(pasta_ / "s/readme"), DeTexto("3")) << threads;
#else
        EXPECT_EQ(ficheiros.size(), 32u) << threads;
        EXPECT_EQ(Le(pasta_ / "s/README"), DeTexto("3")) << threads;
        EXPECT_EQ(Le(pasta_ / "s/readme"), DeTexto("2")) << threads;
#endif
    }
}

}  // namespace
}  // namespace pacotim
