// The entry list's view: the user's order, the find field's filter, and
// each command acting on exactly the entries its rows show.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "janela_teste.h"
#include "ui/vista.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using ui::Controlo;
using Linhas = std::vector<std::string>;

// ---- The name order

struct CasoOrdem {
    const char* a;
    const char* b;
    int sinal;  // of ComparaNomes(a, b)
};

TEST(OrdemDosNomes, NaturalSemCaixaNemAcentos) {
    const CasoOrdem casos[] = {
        {"f2", "f10", -1},
        {"F2", "f10", -1},
        {"f10", "F9", 1},
        {"a9b", "a10a", -1},
        {"x", "x1", -1},
        {"1", "a", -1},
        // Digit runs are compared by value, whatever their length.
        {"v000000000000000000000000000001", "v2", -1},
        {"n99999999999999999999999", "n100000000000000000000000", -1},
        // One value with and without leading zeros: together, fewer zeros first.
        {"f2", "f02", -1},
        {"f02", "f002", -1},
        {"f02b", "f2a", 1},
        {"f007.txt", "f8.txt", -1},
        // Case only breaks a tie.
        {"ABC", "abc", -1},
        {"Abc", "abd", -1},
        // Accented letters of the code page beside their base letter, not after z.
        {"ábaco", "abd", -1},
        {"zebra", "Ábaco", 1},
        {"éclair", "f", -1},
        {"Ção", "cap", -1},
        {"Çz", "cb", 1},
        {"ñu", "o", -1},
        {"Œuvre", "ouvre", 1},
        {"Šaš", "saz", -1},
        {"Ž", "z", 1},
        {"Ÿ", "z", -1},
        // The accent breaks the tie, before the case.
        {"e", "é", -1},
        {"É", "e", 1},
        {"same", "same", 0},
        {"", "a", -1},
    };
    for (const CasoOrdem& c : casos) {
        const int r = ui::ComparaNomes(c.a, c.b);
        const int s = (r > 0) - (r < 0);
        EXPECT_EQ(s, c.sinal) << c.a << " <=> " << c.b;
        const int inv = ui::ComparaNomes(c.b, c.a);
        EXPECT_EQ((inv > 0) - (inv < 0), -c.sinal) << c.b << " <=> " << c.a;
    }
}

TEST(OrdemDosNomes, OrdemTotalNumaLista) {
    Linhas nomes = {"f10", "F1", "f02", "f2", "É", "e", "E", "f1", "é", "f", "a"};
    std::sort(nomes.begin(), nomes.end(),
              [](const std::string& a, const std::string& b) { return ui::ComparaNomes(a, b) < 0; });
    EXPECT_EQ(nomes, (Linhas{"a", "E", "e", "É", "é", "f", "F1", "f1", "f2", "f02", "f10"}));
    // The view's order is the same, for these and for names whose digit
    // runs meet other characters and each other.
    Linhas mais = nomes;
    for (const char* n : {"x", "x0", "x00a", "x0a", "1a", "1", "01", "a/1", "a-1", "a1", "a 1",
                          "9", "10", "x9y", "x10", "x09y", "ß", "sa", "St"})
        mais.push_back(n);
    std::vector<trfFicheiro> catalogo;
    for (const std::string& n : mais) catalogo.push_back({n, 1, 0});
    std::sort(mais.begin(), mais.end(),
              [](const std::string& a, const std::string& b) { return ui::ComparaNomes(a, b) < 0; });
    ui::VistaEntradas vista;
    vista.Actualiza(catalogo);
    vista.DefineOrdem(ui::Ordem::Nome);
    EXPECT_EQ(vista.Textos(), mais);
    // Invalid UTF-8 still orders, byte by byte.
    EXPECT_NE(ui::ComparaNomes("\xff", "\xfe"), 0);
    EXPECT_EQ(ui::Dobrado("ÁBC Ção ŠŒŽŸ x"), "ábc ção šœžÿ x");
}

// ---- Sort, filter and removal, then each command

using Vista = JanelaTeste;

// The archive every case starts from, in this order.
const std::vector<Registo> kRegistos = {
    {"/d/b10.txt", "bbbbbbbbbb"},  // 10 bytes
    {"/d/B2.txt", "bb"},           // 2
    {"/d/a.dat", "aaaaa"},         // 5
    {"/d/c1.TXT", "c"},            // 1
    {"/d/a10.dat", "aaaaaaa"},     // 7
    {"/d/\xC1" "baco.txt", "ááá"},  // 6; the name in the archive code page
};

// A record's name as the window shows it (the one non-ASCII letter above).
std::string Mostrado(const std::string& nome) {
    const std::size_t i = nome.find('\xC1');
    return i == std::string::npos ? nome : nome.substr(0, i) + "Á" + nome.substr(i + 1);
}

struct CasoVista {
    const char* rotulo;
    // Steps, in order: "nome", "tamanho", "arquivo" (orders); "procura:T"
    // (opens the find field with T typed); "fecha" (Escape in the field);
    // "remove:R,R" (selects rows R of List1 and presses "Remover").
    Linhas passos;
    Linhas lista;         // List1 afterwards
    std::string contagem;  // the find field's, "" when closed
    std::vector<int> extrai;  // then "Extrair" of these rows...
    Linhas ficheiros;         // ...writes exactly these files
};

std::vector<int> Numeros(const std::string& s) {
    std::vector<int> r;
    std::stringstream in(s);
    std::string n;
    while (std::getline(in, n, ',')) r.push_back(std::stoi(n));
    return r;
}

TEST_F(Vista, OrdemFiltroRemocaoEComandos) {
    const CasoVista casos[] = {
        {"ordem do arquivo ao abrir",
         {},
         {"/d/b10.txt", "/d/B2.txt", "/d/a.dat", "/d/c1.TXT", "/d/a10.dat", "/d/Ábaco.txt"},
         "",
         {1, 4},
         {"B2.txt", "a10.dat"}},
        {"por nome",
         {"nome"},
         {"/d/a.dat", "/d/a10.dat", "/d/Ábaco.txt", "/d/B2.txt", "/d/b10.txt", "/d/c1.TXT"},
         "",
         {0, 3},
         {"B2.txt", "a.dat"}},
        {"por tamanho",
         {"tamanho"},
         {"/d/c1.TXT", "/d/B2.txt", "/d/a.dat", "/d/Ábaco.txt", "/d/a10.dat", "/d/b10.txt"},
         "",
         {5},
         {"b10.txt"}},
        {"por nome e de volta à ordem do arquivo",
         {"nome", "arquivo"},
         {"/d/b10.txt", "/d/B2.txt", "/d/a.dat", "/d/c1.TXT", "/d/a10.dat", "/d/Ábaco.txt"},
         "",
         {0},
         {"b10.txt"}},
        {"filtro sem caixa",
         {"procura:TXT"},
         {"/d/b10.txt", "/d/B2.txt", "/d/c1.TXT", "/d/Ábaco.txt"},
         "4 de 6",
         {1, 2},
         {"B2.txt", "c1.TXT"}},
        {"filtro com acento noutra caixa",
         {"procura:ába"},
         {"/d/Ábaco.txt"},
         "1 de 6",
         {0},
         {"Ábaco.txt"}},
        {"filtro por nome",
         {"nome", "procura:b"},
         {"/d/Ábaco.txt", "/d/B2.txt", "/d/b10.txt"},
         "3 de 6",
         {0, 2},
         {"b10.txt", "Ábaco.txt"}},
        {"remoção filtrada e ordenada",
         {"tamanho", "procura:.txt", "remove:0,2"},
         {"/d/B2.txt", "/d/b10.txt"},
         "2 de 4",
         {1},
         {"b10.txt"}},
        {"remoção e depois fecha: as outras voltam, na ordem escolhida",
         {"nome", "procura:a", "remove:1", "fecha"},
         {"/d/a.dat", "/d/Ábaco.txt", "/d/B2.txt", "/d/b10.txt", "/d/c1.TXT"},
         "",
         {1, 4},
         {"Ábaco.txt", "c1.TXT"}},
        {"nada encontrado",
         {"procura:zz"},
         {},
         "0 de 6",
         {},
         {}},
    };
    for (const CasoVista& c : casos) {
        SCOPED_TRACE(c.rotulo);
        face.Desliga();
        j.reset();
        const fs::path destino = pasta_ / "destino";
        fs::remove_all(destino);
        fs::create_directories(destino);
        Aberta(kRegistos);
        for (const std::string& p : c.passos) {
            if (p == "nome") {
                j->Ordena(ui::Ordem::Nome);
            } else if (p == "tamanho") {
                j->Ordena(ui::Ordem::Tamanho);
            } else if (p == "arquivo") {
                j->Ordena(ui::Ordem::Arquivo);
            } else if (p.starts_with("procura:")) {
                // The first letter opens the field; the rest is typed in it.
                const std::string t = p.substr(8);
                j->Procura(t.substr(0, 1));
                j->ProcuraMudou(t);
            } else if (p == "fecha") {
                j->FechaProcura();
            } else if (p.starts_with("remove:")) {
                face.Selecciona(Controlo::List1, Numeros(p.substr(7)));
                j->butRemover_Click();
            }
        }
        EXPECT_EQ(Itens(Controlo::List1), c.lista);
        EXPECT_EQ(face.procura.aberta ? face.procura.contagem : "", c.contagem);
        // The tooltip of each row is its own entry's.
        for (std::size_t r = 0; r < c.lista.size(); ++r)
            EXPECT_TRUE(j->DicaEntrada(static_cast<int>(r)).starts_with(c.lista[r] + "\n"));
        EXPECT_EQ(j->DicaEntrada(static_cast<int>(c.lista.size())), "");
        if (c.extrai.empty()) continue;
        face.Selecciona(Controlo::List1, c.extrai);
        face.pastas.push_back(plataforma::TextoFs(destino));
        j->ButExtrair_Click();
        Linhas escritos;
        for (const auto& e : fs::directory_iterator(destino))
            escritos.push_back(plataforma::TextoFs(e.path().filename()));
        std::sort(escritos.begin(), escritos.end());
        Linhas esperados = c.ficheiros;
        std::sort(esperados.begin(), esperados.end());
        EXPECT_EQ(escritos, esperados);
        EXPECT_TRUE(face.mensagens.empty()) << (face.mensagens.empty() ? "" : face.mensagens[0]);
        // Each file holds its own entry's bytes.
        for (const std::string& f : c.ficheiros) {
            const auto r = std::find_if(kRegistos.begin(), kRegistos.end(),
                                        [&](const Registo& g) { return Mostrado(g.nome) == "/d/" + f; });
            ASSERT_NE(r, kRegistos.end());
            EXPECT_EQ(LeTexto(plataforma::TextoFs(destino / plataforma::CaminhoFs(f))), r->dados);
        }
    }
}

TEST_F(Vista, RemocaoFiltradaGravaSoAsOutras) {
    Aberta(kRegistos);
    j->Ordena(ui::Ordem::Nome);
    j->Procura("1");
    ASSERT_EQ(Itens(Controlo::List1), (Linhas{"/d/a10.dat", "/d/b10.txt", "/d/c1.TXT"}));
    face.Selecciona(Controlo::List1, {0, 2});
    j->butRemover_Click();
    Linhas nomes;
    for (const trfFicheiro& f : j->trf1->ficheiros()) nomes.push_back(f.nome);
    // The catalogue keeps its own order; only the two rows' entries went.
    EXPECT_EQ(nomes, (Linhas{"/d/b10.txt", "/d/B2.txt", "/d/a.dat", "/d/Ábaco.txt"}));
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"/d/b10.txt"}));
    EXPECT_EQ(face.procura.contagem, "1 de 4");
}

TEST_F(Vista, AdicionadasEntramNaOrdemENoFiltro) {
    Fonte("src/a5.txt", "x");
    Fonte("src/zz.bin", "y");
    Aberta(kRegistos);
    j->Ordena(ui::Ordem::Nome);
    j->Procura("a");
    j->ProcuraMudou("a5.t");
    ASSERT_TRUE(face.AbrePasta(Caminho("src")));
    face.SeleccionaTudo(Controlo::File1);
    j->ButAdicionar_Click();
    EXPECT_EQ(Itens(Controlo::List1), Linhas{Caminho("src/a5.txt")});
    EXPECT_EQ(face.procura.contagem, "1 de 8");
    // Without the filter the new entries take their places in the order.
    j->FechaProcura();
    const Linhas itens = Itens(Controlo::List1);
    ASSERT_EQ(itens.size(), 8u);
    EXPECT_EQ(itens[5], "/d/c1.TXT");
    EXPECT_EQ(itens[6], Caminho("src/a5.txt"));
    EXPECT_EQ(itens[7], Caminho("src/zz.bin"));
}

TEST_F(Vista, CtrlASeleccionaSoAsLinhasVisiveis) {
    Aberta(kRegistos);
    j->Procura("t");
    j->ProcuraMudou("txt");
    ASSERT_EQ(Itens(Controlo::List1).size(), 4u);
    face.LimpaTranscricao();
    j->SeleccionaTudo(Controlo::List1);
    EXPECT_EQ(face.Transcricao({"SeleccionaTodas"}), (Linhas{"SeleccionaTodas List1"}));
    EXPECT_EQ(face.Seleccionados(Controlo::List1), (std::vector<int>{0, 1, 2, 3}));
    j->butRemover_Click();
    Linhas nomes;
    for (const trfFicheiro& f : j->trf1->ficheiros()) nomes.push_back(f.nome);
    EXPECT_EQ(nomes, (Linhas{"/d/a.dat", "/d/a10.dat"}));
    EXPECT_EQ(Itens(Controlo::List1), Linhas{});
    EXPECT_EQ(face.procura.contagem, "0 de 2");
    j->FechaProcura();
    EXPECT_EQ(Itens(Controlo::List1), (Linhas{"/d/a.dat", "/d/a10.dat"}));
    // File1's Ctrl+A is the face's too; other controls have none.
    face.LimpaTranscricao();
    j->SeleccionaTudo(Controlo::File1);
    j->SeleccionaTudo(Controlo::Dir1);
    EXPECT_EQ(face.Transcricao({"SeleccionaTodas"}), (Linhas{"SeleccionaTodas File1"}));
}

TEST_F(Vista, ProcuraAbreMostraContagemEFecha) {
    std::vector<Registo> muitos;
    for (int i = 0; i < 12000; ++i) muitos.push_back({"/e/f" + std::to_string(i), "z"});
    Aberta(muitos);
    face.LimpaTranscricao();
    j->Procura("");  // Ctrl+F, "Procurar..."
    EXPECT_TRUE(face.procura.aberta);
    EXPECT_EQ(face.procura.texto, "");
    EXPECT_EQ(face.procura.contagem, "12\u00a0000 de 12\u00a0000");
    j->ProcuraMudou("F1");
    // f1, f10-f19, f100-f199, f1000-f1999, f10000-f11999
    EXPECT_EQ(face.procura.contagem, "3111 de 12\u00a0000");
    EXPECT_EQ(Itens(Controlo::List1).front(), "/e/f1");
    // Only opening the field takes the focus to it: typing in it, or a
    // removal in the list, leaves the focus where it is.
    EXPECT_EQ(face.Transcricao({"DefineProcura"}),
              (Linhas{"DefineProcura aberta \"\" \"12\u00a0000 de 12\u00a0000\" foco",
                      "DefineProcura aberta \"F1\" \"3111 de 12\u00a0000\""}));
    // A letter typed in the list while the field is open goes on the text.
    j->Procura("1");
    EXPECT_EQ(face.procura.texto, "F11");
    EXPECT_EQ(face.procura.contagem, "1111 de 12\u00a0000");
    // Ctrl+F again keeps the text.
    j->Procura("");
    EXPECT_EQ(face.procura.texto, "F11");
    face.LimpaTranscricao();
    j->FechaProcura();
    EXPECT_FALSE(face.procura.aberta);
    EXPECT_EQ(Itens(Controlo::List1).size(), 12000u);
    EXPECT_EQ(face.Transcricao({"DefineProcura"}), (Linhas{"DefineProcura fechada \"\" \"\""}));
    // Opened by a letter: that letter is its text.
    j->Procura("f");
    EXPECT_EQ(face.procura.texto, "f");
    EXPECT_EQ(Itens(Controlo::List1).size(), 12000u);
}

// ---- The context menu

TEST_F(Vista, MenuDasEntradas) {
    Aberta(kRegistos);
    face.LimpaTranscricao();
    j->MenuEntradas(ui::PontoMenu{4, 7});
    // Nothing selected: "Extrair..." and "Remover" disabled; "Abrir" always,
    // as opening entries is not there yet.
    EXPECT_EQ(face.Transcricao({"MostraMenu"}),
              (Linhas{"MostraMenu List1 [-Abrir|-Extrair...|-Remover|-|Ordenar por nome|"
                      "Ordenar por tamanho|Ordem do arquivo*|-|Procurar...]"}));
    ASSERT_TRUE(face.pontosMenu.back());
    EXPECT_EQ(face.pontosMenu.back()->x, 4);

    // Each item does what its button or name says.
    face.escolhasMenu = {4};
    j->MenuEntradas();
    EXPECT_FALSE(face.pontosMenu.back());
    EXPECT_EQ(j->Vista().ordem(), ui::Ordem::Nome);
    EXPECT_EQ(Itens(Controlo::List1).front(), "/d/a.dat");
    face.escolhasMenu = {5};
    j->MenuEntradas();
    EXPECT_EQ(Itens(Controlo::List1).front(), "/d/c1.TXT");
    // That menu opened while sorted by name, and showed it checked.
    EXPECT_TRUE(face.menus.back()[4].marcado);
    EXPECT_FALSE(face.menus.back()[6].marcado);
    face.escolhasMenu = {6};
    j->MenuEntradas();
    EXPECT_EQ(Itens(Controlo::List1).front(), "/d/b10.txt");
    face.escolhasMenu = {8};
    j->MenuEntradas();
    EXPECT_TRUE(face.procura.aberta);
    EXPECT_EQ(face.procura.contagem, "6 de 6");
    j->FechaProcura();

    // With a selection: Remover and Extrair act on it.
    j->Ordena(ui::Ordem::Tamanho);
    face.Selecciona(Controlo::List1, {0});  // c1.TXT, the smallest
    face.escolhasMenu = {2};
    face.LimpaTranscricao();
    j->MenuEntradas();
    EXPECT_EQ(face.Transcricao({"MostraMenu"}),
              (Linhas{"MostraMenu List1 [-Abrir|Extrair...|Remover|-|Ordenar por nome|"
                      "Ordenar por tamanho*|Ordem do arquivo|-|Procurar...]"}));
    EXPECT_EQ(j->trf1->ficheiros().size(), 5u);
    EXPECT_EQ(Itens(Controlo::List1).front(), "/d/B2.txt");
    fs::create_directories(pasta_ / "destino");
    face.Selecciona(Controlo::List1, {0});
    face.pastas.push_back(Caminho("destino"));
    face.escolhasMenu = {1};
    j->MenuEntradas();
    EXPECT_EQ(LeTexto(Caminho("destino/B2.txt")), "bb");
    // A disabled item chosen anyway does nothing.
    face.escolhasMenu = {0};
    j->MenuEntradas();
    face.escolhasMenu = {3};
    j->MenuEntradas();
    EXPECT_EQ(j->trf1->ficheiros().size(), 5u);
}

TEST_F(Vista, MenuEOrdemNumArquivoNovo) {
    Nova();
    face.LimpaTranscricao();
    j->MenuEntradas();
    // "Extrair..." follows ButExtrair, disabled in a new archive.
    ASSERT_EQ(face.menus.size(), 1u);
    EXPECT_FALSE(face.menus[0][1].activo);
    j->Ordena(ui::Ordem::Nome);
    EXPECT_EQ(Itens(Controlo::List1), Linhas{});
}

}  // namespace
}  // namespace pacotim::teste
