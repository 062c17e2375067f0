// The window's state at load, its start-up sequence, the navigation lists
// and the texts it gives the face for the entries.
#include <algorithm>
#include <filesystem>
#include <ostream>

#include "janela_teste.h"
#include "ui/acessivel.h"
#include "ui/disposicao.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using ui::Controlo;
using ui::GUImain;

using Arranque = JanelaTeste;

TEST_F(Arranque, EstadoAoCarregar) {
    Fonte("aqui.txt", "a");
    Janela();
    // The lists show the current folder.
    EXPECT_EQ(face.Caminho(Controlo::Dir1), plataforma::TextoFs(pasta_));
    EXPECT_EQ(face.Caminho(Controlo::File1), plataforma::TextoFs(pasta_));
    EXPECT_EQ(Itens(Controlo::File1), std::vector<std::string>{"aqui.txt"});
    EXPECT_EQ(j->CommonDialog1.titulo, "Seleccione o Ficheiro trf para Abrir/Criar");
    EXPECT_EQ(j->CommonDialog1.ficheiroInicial, "Default.trf");
    EXPECT_EQ(j->CommonDialog1.filtro, "Ficheiro trf (*.trf)|*.trf");
    // The start-up dialog opens on the current folder, where the lists are.
    EXPECT_EQ(j->CommonDialog1.pastaInicial, plataforma::TextoFs(pasta_));
    EXPECT_EQ(GUImain::kPassoMs, 100);
    EXPECT_FALSE(j->trf1);
    EXPECT_FALSE(j->EmCurso());
    EXPECT_FALSE(j->Descarregada());
    EXPECT_EQ(j->Painel(1), "");
    EXPECT_EQ(j->Painel(2), "");
    EXPECT_EQ(face.temporizador, 0);
    EXPECT_EQ(face.legenda, "");
    EXPECT_TRUE(Itens(Controlo::List1).empty());
    EXPECT_TRUE(face.Activo(Controlo::ButExtrair));
    EXPECT_FALSE(face.mostrada);
    EXPECT_TRUE(face.pedidosAbrir.empty());
}

struct CasoArranque {
    const char* rotulo;
    const char* nome;  // in the folder sub
    bool existe;
    std::vector<Registo> registos;
    std::vector<std::string> lista;
    bool extrair;
};

void PrintTo(const CasoArranque& c, std::ostream* os) {
    *os << c.rotulo;
}

class ArranqueTabela : public JanelaTeste, public ::testing::WithParamInterface<CasoArranque> {};

TEST_P(ArranqueTabela, AbreOuComecaEDepoisMostra) {
    const CasoArranque& c = GetParam();
    fs::create_directories(pasta_ / "sub");
    const std::string caminho = Caminho(std::string("sub/") + c.nome);
    if (c.existe) EscreveArquivo(caminho, c.registos);
    const std::string antes = LeTexto(caminho);
    face.abrir.push_back(caminho);

    Janela();
    const GUImain::Arranque r = j->Carrega();
    ASSERT_TRUE(r.mostrada) << r.desfecho.mensagem;
    ASSERT_EQ(face.pedidosAbrir.size(), 1u);
    EXPECT_EQ(face.pedidosAbrir[0].flags, 12);
    EXPECT_EQ(face.pedidosAbrir[0].titulo, j->CommonDialog1.titulo);
    EXPECT_EQ(face.pedidosAbrir[0].ficheiroInicial, "Default.trf");
    EXPECT_EQ(face.legenda, std::string(c.nome) + ":");
    ASSERT_TRUE(j->trf1);
    EXPECT_EQ(j->trf1->nomeTrf(), caminho);
    EXPECT_EQ(Itens(Controlo::List1), c.lista);
    EXPECT_TRUE(face.Seleccionados(Controlo::List1).empty());
    EXPECT_EQ(face.Activo(Controlo::ButExtrair), c.extrair);
    EXPECT_FALSE(face.fechada);
    EXPECT_EQ(LeTexto(caminho), antes);
    EXPECT_EQ(fs::exists(caminho), c.existe);

    // The dialog comes first; the window shows only once the archive is
    // read and drawn.
    const auto linhas = face.Transcricao({"AbreFicheiro", "DefineLegenda", "DefineItens List1",
                                          "DefineActivo ButExtrair", "Mostra"});
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.front().rfind("AbreFicheiro", 0), 0u);
    EXPECT_EQ(linhas.back(), "Mostra");
    EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "Mostra"), 1);

    // The navigation lists stay on the folder current at start.
    EXPECT_EQ(face.Caminho(Controlo::Dir1), plataforma::TextoFs(pasta_));
    EXPECT_EQ(face.Caminho(Controlo::File1), plataforma::TextoFs(pasta_));

    // A new archive keeps extraction off after files are added.
    if (!c.extrair) {
        Fonte("src/f.txt", "f");
        AdicionaTudo("src");
        EXPECT_FALSE(Itens(Controlo::List1).empty());
        EXPECT_FALSE(face.Activo(Controlo::ButExtrair));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ArranqueTabela,
    ::testing::Values(
        CasoArranque{"existente", "copias.trf", true,
                     {{"/d/a.txt", "abc"}, {"/d/e", ""}, {"/d/a.txt", "x"}},
                     {"/d/a.txt", "/d/e", "/d/a.txt"}, true},
        CasoArranque{"sem_entradas", "vazio.trf", true, {}, {}, true},
        CasoArranque{"nome_novo", "novo.trf", false, {}, {}, false},
        // A hidden file counts as absent: a new archive of that name.
        CasoArranque{"so_oculto", ".oculto.trf", true, {{"x", "1"}}, {}, false}),
    [](const auto& i) { return std::string(i.param.rotulo); });

// The constructor shows File1 at Dir1's folder itself: a face need not hold
// Dir1's change for it (this one drops it, as nobody is bound yet).
TEST_F(Arranque, OConstrutorMostraFile1) {
    Fonte("aqui.txt", "a");
    Janela();
    const std::string aqui = Citado(plataforma::TextoFs(pasta_));
    EXPECT_EQ(face.Transcricao({"DefineCaminho", "> Dir1_Change"}),
              (std::vector<std::string>{"DefineCaminho Dir1 " + aqui,
                                        "DefineCaminho File1 " + aqui}));
    EXPECT_EQ(Itens(Controlo::File1), std::vector<std::string>{"aqui.txt"});
    EXPECT_TRUE(face.mensagens.empty());
}

TEST_F(Arranque, NomeDadoDispensaODialogo) {
    Janela();
    ASSERT_TRUE(j->Carrega(Caminho("x.trf")).mostrada);
    EXPECT_TRUE(face.pedidosAbrir.empty());
    EXPECT_EQ(face.legenda, "x.trf:");
    EXPECT_FALSE(fs::exists(pasta_ / "x.trf"));
}

// The caption goes to the face as typed; the face shows an "&" as itself.
TEST_F(Arranque, LegendaComEComercial) {
    Janela();
    ASSERT_TRUE(j->Carrega(Caminho("a&b.trf")).mostrada);
    EXPECT_EQ(face.legenda, "a&b.trf:");
}

TEST_F(Arranque, DialogoCancelado) {
    Janela();
    const GUImain::Arranque r = j->Carrega();
    EXPECT_FALSE(r.mostrada);
    EXPECT_EQ(r.desfecho.estado, 0);
    EXPECT_EQ(r.desfecho.mensagem, "");
    EXPECT_TRUE(j->Descarregada());
    EXPECT_FALSE(j->trf1);
    EXPECT_TRUE(face.mensagens.empty());
    EXPECT_FALSE(face.mostrada);
    EXPECT_TRUE(Listagem(pasta_).empty());
}

// A folder, or a new name in a folder that does not exist, is refused at
// start-up with a message naming it, and the program ends with status 1.
struct CasoRecusado {
    const char* rotulo;
    const char* nome;
    const char* motivo;
};

void PrintTo(const CasoRecusado& c, std::ostream* os) {
    *os << c.rotulo;
}

class ArranqueRecusado : public JanelaTeste, public ::testing::WithParamInterface<CasoRecusado> {};

TEST_P(ArranqueRecusado, MensagemEFim) {
    const CasoRecusado& c = GetParam();
    fs::create_directories(pasta_ / "pasta.trf");
    Fonte("f.txt", "f");
    const std::vector<std::string> antes = Listagem(pasta_);
    face.abrir.push_back(Caminho(c.nome));
    Janela();
    const GUImain::Arranque r = j->Carrega();
    EXPECT_FALSE(r.mostrada);
    EXPECT_TRUE(j->Descarregada());
    EXPECT_FALSE(face.mostrada);
    EXPECT_FALSE(j->trf1);
    EXPECT_EQ(r.desfecho.estado, 1);
    EXPECT_NE(r.desfecho.mensagem.find(Caminho(c.nome)), std::string::npos) << r.desfecho.mensagem;
    EXPECT_NE(r.desfecho.mensagem.find(c.motivo), std::string::npos) << r.desfecho.mensagem;
    EXPECT_EQ(face.mensagens, std::vector<std::string>{r.desfecho.mensagem});
    EXPECT_EQ(Listagem(pasta_), antes);
}

INSTANTIATE_TEST_SUITE_P(Casos, ArranqueRecusado,
                         ::testing::Values(CasoRecusado{"pasta", "pasta.trf", "é uma pasta"},
                                           CasoRecusado{"pasta_que_nao_existe",
                                                        "nao/existe/x.trf", "não existe"},
                                           CasoRecusado{"ficheiro_no_lugar_da_pasta",
                                                        "f.txt/x.trf", "não existe"}),
                         [](const auto& i) { return std::string(i.param.rotulo); });

// Archives that cannot be opened: the window is never shown, the reason is
// shown in one message of one line naming the file, and the program ends
// with status 1; the file stays as it was.
struct CasoInvalido {
    const char* rotulo;
    Octetos conteudo;
};

void PrintTo(const CasoInvalido& c, std::ostream* os) {
    *os << c.rotulo;
}

Octetos Muda(Octetos c, std::size_t i, std::uint8_t valor) {
    c.at(i) = valor;
    return c;
}

Octetos Corta(Octetos c, std::size_t n) {
    c.resize(n);
    return c;
}

const Octetos kContentor = Contentor({{"a", DeTexto("abc")}});

class ArranqueInvalido : public JanelaTeste, public ::testing::WithParamInterface<CasoInvalido> {};

TEST_P(ArranqueInvalido, NaoMostraEAcaba) {
    const std::string caminho = Caminho("mau.trf");
    Escreve(pasta_ / "mau.trf", GetParam().conteudo);
    Janela();
    const GUImain::Arranque r = j->Carrega(caminho);
    EXPECT_FALSE(r.mostrada);
    EXPECT_FALSE(face.mostrada);
    EXPECT_TRUE(j->Descarregada());
    EXPECT_NE(r.desfecho.estado, 0);
    EXPECT_NE(r.desfecho.mensagem.find("mau.trf"), std::string::npos) << r.desfecho.mensagem;
    EXPECT_EQ(r.desfecho.mensagem.find('\n'), std::string::npos) << r.desfecho.mensagem;
    // Shown before the program ends, once.
    EXPECT_EQ(face.mensagens, std::vector<std::string>{r.desfecho.mensagem});
    EXPECT_EQ(Le(pasta_ / "mau.trf"), GetParam().conteudo);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ArranqueInvalido,
    ::testing::Values(CasoInvalido{"lixo", DeTexto("isto nao e um arquivo")},
                      CasoInvalido{"magia_trf_minusculas", Envelope(Muda(Muda(Muda(kContentor, 0, 't'), 1, 'r'), 2, 'f'))},
                      CasoInvalido{"total_menos_um",
                                   Envelope(Muda(kContentor, 3,
                                                 static_cast<std::uint8_t>(kContentor[3] - 1)))},
                      CasoInvalido{"zlib_danificado", Corta(Envelope(kContentor), 12)},
                      CasoInvalido{"vazio", {}}),
    [](const auto& i) { return std::string(i.param.rotulo); });

// Drive1 points Dir1 at the drive's root, Dir1 points File1 at its folder;
// a drive that cannot be read leaves every list where it was.
TEST_F(Arranque, Navegacao) {
    fs::create_directories(pasta_ / "unidade/filha/neta");
    Fonte("unidade/visivel.txt", "v");
    Fonte("unidade/.oculto", "o");
    Fonte("unidade/filha/f.txt", "f");
    const std::string unidade = Caminho("unidade");
    const std::string inexistente = Caminho("nao-existe");
    const std::string raiz = plataforma::TextoFs(pasta_.root_path());
    face.unidades = {{raiz, raiz}, {unidade, "unidade"}, {inexistente, "sem disco"}};
    Janela();
    // The drive list shows the drives, on the current folder's.
    EXPECT_EQ(Itens(Controlo::Drive1), (std::vector<std::string>{raiz, "unidade", "sem disco"}));
    EXPECT_EQ(face.actualDrive1, 0);

    face.LimpaTranscricao();
    j->Drive1_Change(1);
    EXPECT_EQ(face.Caminho(Controlo::Dir1), unidade);
    EXPECT_EQ(face.Caminho(Controlo::File1), unidade);
    EXPECT_EQ(Itens(Controlo::File1), (std::vector<std::string>{".oculto", "visivel.txt"}));
    // One pick of a drive moves both lists, Dir1 first.
    EXPECT_EQ(face.Transcricao({"DefineCaminho"}),
              (std::vector<std::string>{"DefineCaminho Dir1 " + Citado(unidade),
                                        "DefineCaminho File1 " + Citado(unidade)}));

    ASSERT_TRUE(face.AbrePasta(plataforma::JuntaCaminho(unidade, "filha")));
    EXPECT_EQ(face.Caminho(Controlo::File1), plataforma::JuntaCaminho(unidade, "filha"));
    EXPECT_EQ(Itens(Controlo::File1), std::vector<std::string>{"f.txt"});

    face.actualDrive1 = 2;  // the user picked it
    j->Drive1_Change(2);
    EXPECT_EQ(face.Caminho(Controlo::Dir1), plataforma::JuntaCaminho(unidade, "filha"));
    EXPECT_EQ(face.Caminho(Controlo::File1), plataforma::JuntaCaminho(unidade, "filha"));
    EXPECT_EQ(face.actualDrive1, 1);
    ASSERT_EQ(face.mensagens.size(), 1u);
    EXPECT_EQ(face.mensagens[0], "Não é possível ler a unidade \"" + inexistente + "\".");
}

// The tooltip of each row: the whole name and its size; an entry added in
// this run says it is not in the stored archive yet.
TEST_F(Arranque, DicaDasEntradas) {
    const std::string longo =
        "/uma/pasta/rela\xe7\xf5"
        "es \x80 finais.txt";
    Aberta({{"/c.txt", "abc"}, {longo, "x"}, {"<h1>Tudo bem</h1>", ""}});
    const std::string nome = "/uma/pasta/rela\u00e7\u00f5es \u20ac finais.txt";
    EXPECT_EQ(Itens(Controlo::List1)[1], nome);
    EXPECT_EQ(j->DicaEntrada(0), "/c.txt\n3 bytes");
    EXPECT_EQ(j->DicaEntrada(1), nome + "\n1 byte");
    EXPECT_EQ(j->DicaEntrada(2), "<h1>Tudo bem</h1>\n0 bytes");
    EXPECT_EQ(j->DicaEntrada(3), "");
    EXPECT_EQ(j->DicaEntrada(-1), "");

    const std::string novo = Fonte("src/novo.txt", std::string(123, 'n'));
    AdicionaTudo("src");
    EXPECT_EQ(j->DicaEntrada(3), novo + "\n123 bytes\nainda não gravada no arquivo");
}

// Control characters in a name show as the tool lists them; the row still
// stands for the entry with the real name.
TEST_F(Arranque, NomesComCaracteresDeControlo) {
    Aberta({{"/d/a\nb", "1"}, {"/d/c\td\x7f", "2"}});
    EXPECT_EQ(Itens(Controlo::List1), (std::vector<std::string>{"/d/a?b", "/d/c?d?"}));
    face.Selecciona(Controlo::List1, {0});
    j->butRemover_Click();
    ASSERT_EQ(j->trf1->ficheiros().size(), 1u);
    EXPECT_EQ(j->trf1->ficheiros()[0].nome, "/d/c\td\x7f");
}

// Every control of the layout has an accessible name of its own (Frame1
// takes its caption) and a description; a status panel's name says which
// panel it is, then its text.
TEST(NomesAcessiveis, UmPorControlo) {
    std::vector<std::string> nomes;
    for (const ui::Colocacao& c : ui::Disposicao()) {
        const ui::NomeAcessivel& n = ui::NomeAcessivelDe(c.controlo);
        EXPECT_EQ(n.controlo, c.controlo);
        EXPECT_NE(std::string(n.descricao), "") << c.nome;
        if (c.controlo == Controlo::Frame1) {
            EXPECT_EQ(std::string(n.nome), "");
            continue;
        }
        EXPECT_NE(std::string(n.nome), "") << c.nome;
        EXPECT_EQ(std::count(nomes.begin(), nomes.end(), n.nome), 0) << n.nome;
        nomes.push_back(n.nome);
    }
    EXPECT_EQ(ui::NomesAcessiveis().size(), ui::Disposicao().size());
    EXPECT_EQ(ui::NomePainel(1, ""), "Mensagem");
    EXPECT_EQ(ui::NomePainel(1, "Extracção cancelada."), "Mensagem: Extracção cancelada.");
    EXPECT_EQ(ui::NomePainel(2, ""), "Actividade");
    EXPECT_EQ(ui::NomePainel(2, "[|]-[|]-[|]"), "Actividade: em curso");
}

}  // namespace
}  // namespace pacotim::teste
