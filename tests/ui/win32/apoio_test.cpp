// What the Win32 face computes without a window: the layout at each DPI,
// the drives, the two folder lists read from disk, the question's buttons
// and the texts.
#include "ui/win32/apoio.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/erros.h"
#include "platform/win32.h"
#include "tests/comum/ficheiros_teste.h"
#include "ui/disposicao.h"

namespace pacotim::ui::win32 {
namespace {

using plataforma::ParaUtf16;

// Windows scale factors from 100% (96) to 300% (288). The uneven steps in between, such as 120 and
// 168, are where rounding of the edges shows.
constexpr int kDpis[] = {96, 120, 144, 168, 192, 240, 288};

// The comparisons are strict, so rectangles that merely share an edge do not overlap: one ending
// at 130 and one starting at 130 pass.
bool Sobrepoem(const Retangulo& a, const Retangulo& b) {
    return a.esquerda < b.direita && b.esquerda < a.direita && a.topo < b.fundo && b.topo < a.fundo;
}

// Checks every control at every DPI: it has a size, stays inside the client area and, outside
// Frame1, covers no other control.
TEST(Disposicao, CadaControloCabeNaJanelaENenhumTapaOutroEmQualquerDpi) {
    for (int dpi : kDpis) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        const int largura = Px(kLarguraCliente, dpi), altura = Px(kAlturaCliente, dpi);
        const Retangulo moldura = RetanguloDe(Controlo::Frame1, dpi);
        for (const Colocacao& a : Disposicao()) {
            SCOPED_TRACE(a.nome);
            const Retangulo ra = RetanguloDe(a.controlo, dpi);
            EXPECT_GT(ra.Largura(), 0);
            EXPECT_GT(ra.Altura(), 0);
            EXPECT_GE(ra.esquerda, 0);
            EXPECT_GE(ra.topo, 0);
            EXPECT_LE(ra.direita, largura);
            EXPECT_LE(ra.fundo, altura);
            for (const Colocacao& b : Disposicao()) {
                // The self test compares addresses, so it relies on Disposicao() handing out the
                // same objects in both loops. Controls inside Frame1 overlap the frame by design
                // and are left out; the list is checked against the frame below.
                if (&a == &b || a.dentroDeFrame1 || b.dentroDeFrame1) continue;
                EXPECT_FALSE(Sobrepoem(ra, RetanguloDe(b.controlo, dpi))) << b.nome;
            }
        }
        // The entry list lies wholly inside its frame.
        const Retangulo lista = RetanguloDe(Controlo::List1, dpi);
        EXPECT_GT(lista.esquerda, moldura.esquerda);
        EXPECT_GT(lista.topo, moldura.topo);
        EXPECT_LT(lista.direita, moldura.direita);
        EXPECT_LT(lista.fundo, moldura.fundo);
        // The status bar spans the whole width and ends at the bottom edge.
        const Retangulo barra = RetanguloDe(Controlo::StatusBar1, dpi);
        EXPECT_EQ(barra.esquerda, 0);
        EXPECT_EQ(barra.direita, largura);
        EXPECT_EQ(barra.fundo, altura);
        // "Adicionar ->" and "Gravar e Sair" stand on one line.
        EXPECT_EQ(RetanguloDe(Controlo::ButAdicionar, dpi).topo,
                  RetanguloDe(Controlo::butGravarSair, dpi).topo);
    }
}

// Pins exact pixel edges, in the order left, top, right, bottom. At 96 dpi 15 units make one
// pixel, so the status bar's top at 3795 units falls on 253.
TEST(Disposicao, PixelsAosDpisHabituais) {
    struct Caso {
        Controlo c;
        int dpi;
        Retangulo r;
    };
    const Caso casos[] = {
        {Controlo::Drive1, 96, {0, 6, 130, 27}},
        {Controlo::List1, 96, {143, 15, 290, 240}},
        {Controlo::StatusBar1, 96, {0, 253, 404, 275}},
        // 3795 and 330 units at 144 dpi are 379.5 and 33 pixels: the edges
        // round apart, the bar keeps reaching the bottom.
        {Controlo::StatusBar1, 144, {0, 380, 606, 413}},
        {Controlo::Image1, 144, {503, 162, 551, 210}},
        {Controlo::butGravarSair, 192, {608, 448, 802, 498}},
    };
    for (const Caso& k : casos) {
        const Retangulo r = RetanguloDe(k.c, k.dpi);
        EXPECT_EQ(r.esquerda, k.r.esquerda) << ColocacaoDe(k.c).nome << " at " << k.dpi;
        EXPECT_EQ(r.topo, k.r.topo) << ColocacaoDe(k.c).nome << " at " << k.dpi;
        EXPECT_EQ(r.direita, k.r.direita) << ColocacaoDe(k.c).nome << " at " << k.dpi;
        EXPECT_EQ(r.fundo, k.r.fundo) << ColocacaoDe(k.c).nome << " at " << k.dpi;
    }
}

TEST(Unidades, TextoComEtiquetaSemEtiquetaEEmMinusculas) {
    // The root loses its backslash and its letter becomes lower case. The label goes in brackets,
    // none appear without a label, and an ampersand in the label stays single.
    EXPECT_EQ(TextoUnidade("C:\\", "Sistema"), "c: [Sistema]");
    EXPECT_EQ(TextoUnidade("D:\\", ""), "d:");
    EXPECT_EQ(TextoUnidade("Z:\\", "Dados & Cópias"), "z: [Dados & Cópias]");
}

TEST(Unidades, AsDoSistemaSaoRaizesQueExistem) {
    const std::vector<Unidade> u = UnidadesDoSistema();
    ASSERT_FALSE(u.empty());
    for (std::size_t i = 0; i < u.size(); ++i) {
        SCOPED_TRACE(u[i].raiz);
        ASSERT_EQ(u[i].raiz.size(), 3u);
        EXPECT_EQ(u[i].raiz.substr(1), ":\\");
        // The text may end in a volume label that differs between machines, so its first two
        // characters, letter and colon, are compared.
        EXPECT_EQ(u[i].texto.substr(0, 2), TextoUnidade(u[i].raiz, "").substr(0, 2));
        if (i > 0) {
            // Strictly less: this proves that the roots are sorted and that none is listed twice.
            EXPECT_LT(u[i - 1].raiz, u[i].raiz);
        }
    }
    // The system drive is among them.
    wchar_t sistema[MAX_PATH] = {};
    // The return value is the length of the path, so more than 2 guarantees at least a drive
    // letter, a colon and one more character.
    ASSERT_GT(::GetWindowsDirectoryW(sistema, MAX_PATH), 2u);
    bool achou = false;
    // A drive letter is plain ASCII, so narrowing the wide character loses nothing.
    for (const Unidade& x : u) achou = achou || (x.raiz[0] == static_cast<char>(sistema[0]));
    EXPECT_TRUE(achou);
}

// Each test gets its own temporary folder, and Atributo marks items in it as hidden or system.
class Pastas : public teste::PastaTemporaria {
  protected:
    // SetFileAttributesW replaces the attributes as a set. The item must exist already, and two
    // attributes on one item have to go in a single call.
    void Atributo(const std::string& nome, DWORD a) {
        ASSERT_TRUE(::SetFileAttributesW(ParaUtf16(Caminho(nome)).c_str(), a));
    }
};

TEST_F(Pastas, Dir1MostraACadeiaDesdeARaizEDepoisAsSubpastasVisiveis) {
    std::filesystem::create_directories(pasta_ / "zeta");
    std::filesystem::create_directories(pasta_ / "Alfa");
    // A narrow string given straight to a path is read in the ANSI code page on Windows, so
    // accented names go through CaminhoFs.
    std::filesystem::create_directories(pasta_ / plataforma::CaminhoFs("ção"));
    std::filesystem::create_directories(pasta_ / "oculta");
    std::filesystem::create_directories(pasta_ / "sistema");
    teste::Escreve(pasta_ / "ficheiro.txt", "x");
    Atributo("oculta", FILE_ATTRIBUTE_HIDDEN);
    Atributo("sistema", FILE_ATTRIBUTE_SYSTEM);

    // The extra backslash at the end is deliberate: PastaLegivel has to drop it, and the
    // comparisons below build paths on a folder without one.
    const std::string pasta = PastaLegivel(Caminho("") + "\\");
    ASSERT_FALSE(pasta.empty());
    EXPECT_FALSE(pasta.ends_with('\\'));
    const std::vector<Pasta> p = ListaPastas(pasta);

    // The chain: the root, each folder down to this one, all open.
    std::size_t n = 0;
    while (n < p.size() && p[n].aberta) ++n;
    // The open folders at the front form the chain, and n is their number: at least the root and
    // the temporary folder itself.
    ASSERT_GE(n, 2u);
    EXPECT_EQ(p[0].nome, pasta.substr(0, 3));
    EXPECT_EQ(p[0].caminho, pasta.substr(0, 3));
    EXPECT_EQ(p[n - 1].caminho, pasta);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p[i].nivel, static_cast<int>(i));
    // The root already ends in a backslash, so the first folder is joined without another; from
    // the second folder on, one is inserted.
    for (std::size_t i = 1; i < n; ++i)
        EXPECT_EQ(p[i].caminho, (i == 1 ? p[0].caminho : p[i - 1].caminho + "\\") + p[i].nome);

    // Then the subfolders, hidden and system ones left out, letter case ignored.
    std::vector<std::string> filhas;
    for (std::size_t i = n; i < p.size(); ++i) {
        // The chain uses levels 0 to n - 1, so the subfolders sit one step deeper, at n.
        EXPECT_EQ(p[i].nivel, static_cast<int>(n));
        EXPECT_EQ(p[i].caminho, pasta + "\\" + p[i].nome);
        filhas.push_back(p[i].nome);
    }
    // The accented name comes after "zeta": ç is not sorted as a c.
    EXPECT_EQ(filhas, (std::vector<std::string>{"Alfa", "zeta", "ção"}));
}

// Unlike the folder list, the file list keeps hidden and system items; "uma pasta" must not appear
// in it.
TEST_F(Pastas, File1MostraOsFicheirosOcultosEDeSistemaEMaisNenhumaPasta) {
    std::filesystem::create_directories(pasta_ / "uma pasta");
    teste::Escreve(pasta_ / "b.txt", "x");
    teste::Escreve(pasta_ / "A.txt", "x");
    teste::Escreve(pasta_ / "oculto.bin", "x");
    teste::Escreve(pasta_ / "sistema.bin", "x");
    teste::Escreve(pasta_ / plataforma::CaminhoFs("preço €.txt"), "x");
    Atributo("oculto.bin", FILE_ATTRIBUTE_HIDDEN);
    Atributo("sistema.bin", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(
        ListaFicheiros(Caminho("")),
        (std::vector<std::string>{"A.txt", "b.txt", "oculto.bin", "preço €.txt", "sistema.bin"}));
}

TEST_F(Pastas, UmaPastaDeCaminhoLongoLeSeToda) {
    std::string longa = plataforma::TextoFs(pasta_);
    std::filesystem::path p = pasta_;
    // Each round adds 41 characters, a backslash and 40 letters, until the path reaches at least
    // 300 and so exceeds MAX_PATH, which is 260.
    while (longa.size() < 300) {
        const std::string parte(40, 'p');
        p /= parte;
        longa += "\\" + parte;
    }
    std::filesystem::create_directories(p);
    teste::Escreve(p / "fundo.txt", "x");
    // The long path has to come back unchanged, with no prefix added to it.
    ASSERT_EQ(PastaLegivel(longa), longa);
    EXPECT_EQ(ListaFicheiros(longa), std::vector<std::string>{"fundo.txt"});
    EXPECT_EQ(ListaPastas(longa).back().caminho, longa);
}

// Two ways to report the same fault: PastaLegivel answers with an empty string, for a file as well
// as for a missing name, while both list functions throw ErroFicheiro.
TEST_F(Pastas, OQueNaoEPastaLegivelNaoSeMostra) {
    teste::Escreve(pasta_ / "f.txt", "x");
    EXPECT_EQ(PastaLegivel(Caminho("f.txt")), "");
    EXPECT_EQ(PastaLegivel(Caminho("nao existe")), "");
    EXPECT_THROW(ListaFicheiros(Caminho("nao existe")), ErroFicheiro);
    EXPECT_THROW(ListaPastas(Caminho("nao existe")), ErroFicheiro);
}

// The right edge of the row is the fixed point. In "um mais largo" it stays at 270, the second
// button keeps 190, the gap of 10 puts the first one's right edge at 180, and its 120 pixels start
// at 60.
TEST(Botoes, AFilaAlargaParaAEsquerdaEAJanelaSoQuandoPrecisa) {
    struct Caso {
        const char* nome;
        std::vector<Botao> fila;
        std::vector<int> precisa;
        std::vector<Botao> esperado;
        int alargar;
    };
    const Caso casos[] = {
        {"cabem", {{100, 80}, {190, 80}}, {70, 80}, {{100, 80}, {190, 80}}, 0},
        // The wide caption's button grows to the left; the gap stays.
        {"um mais largo", {{100, 80}, {190, 80}}, {120, 60}, {{60, 120}, {190, 80}}, 0},
        {"o da direita", {{100, 80}, {190, 80}}, {80, 110}, {{70, 80}, {160, 110}}, 0},
        // Past the window's margin: the row moves right, the window grows.
        {"sem espaco", {{20, 80}, {110, 80}}, {150, 100}, {{10, 150}, {170, 100}}, 80},
        {"nenhum", {}, {}, {}, 0},
    };
    // In "sem espaco" the widths 150 and 100 would put the first button at -70. The margin of 10
    // moves the row right by 80, and the window grows by the same 80.
    for (const Caso& k : casos) {
        // Starts at a value no case expects, so a call that leaves it untouched fails even where 0
        // is right.
        int alargar = -1;
        const std::vector<Botao> r = AlargaFila(k.fila, k.precisa, 10, &alargar);
        ASSERT_EQ(r.size(), k.esperado.size()) << k.nome;
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].esquerda, k.esperado[i].esquerda) << k.nome << " " << i;
            EXPECT_EQ(r[i].largura, k.esperado[i].largura) << k.nome << " " << i;
        }
        EXPECT_EQ(alargar, k.alargar) << k.nome;
    }
}

// In "no meio" the owner's centre is x 512; minus half of 414 that gives 305. Near the bottom
// corner x would be 650, but 1024 - 400 limits it to 624. When the question exceeds the area, the
// top left corner wins.
TEST(Perguntas, CentradasNoDonoSemSairDoEcra) {
    struct Caso {
        const char* nome;
        Retangulo dono;
        int largura, altura;
        Ponto esperado;
    };
    const Retangulo area{0, 0, 1024, 738};
    const Caso casos[] = {
        {"no meio", {310, 256, 714, 531}, 414, 122, {305, 332}},
        // A window at the screen's edge: the question stays on the screen.
        {"dono junto ao canto", {-50, -20, 250, 200}, 400, 300, {0, 0}},
        {"dono junto ao fundo", {700, 600, 1000, 760}, 400, 300, {624, 438}},
        // Larger than the screen: its title bar stays in reach.
        {"maior que o ecra", {100, 100, 500, 400}, 1200, 900, {0, 0}},
    };
    for (const Caso& k : casos) {
        const Ponto p = CentroSobre(k.dono, k.largura, k.altura, area);
        EXPECT_EQ(p.x, k.esperado.x) << k.nome;
        EXPECT_EQ(p.y, k.esperado.y) << k.nome;
    }
}

TEST(Textos, LegendaSemTeclaDeAcessoEFiltroComNulos) {
    // Win32 takes a single ampersand in a caption as the mark of an access key; doubled, it is
    // drawn as one.
    EXPECT_EQ(SemAcesso(L"Cópias & Dados.trf:"), L"Cópias && Dados.trf:");
    EXPECT_EQ(SemAcesso(L"&&"), L"&&&&");
    using namespace std::string_literals;
    // Win32 wants description and pattern each ended by a NUL, and one more NUL at the end. The s
    // suffix keeps those NULs in the expected string; a plain literal would stop at the first.
    EXPECT_EQ(FiltroWin32("Ficheiro trf (*.trf)|*.trf"), L"Ficheiro trf (*.trf)\0*.trf\0\0"s);
    EXPECT_EQ(FiltroWin32("A|*.a|B|*.b;*.c"), L"A\0*.a\0B\0*.b;*.c\0\0"s);
}

}  // namespace
}  // namespace pacotim::ui::win32
