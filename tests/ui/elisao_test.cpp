// Texts cut to a width, with no toolkit: a measure of one pixel per code
// point for exact cases, and a proportional one for what must hold at
// every width.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ui/elisao.h"

namespace pacotim::ui {
namespace {

constexpr std::string_view kReticencias = "\xE2\x80\xA6";

// Code points of a UTF-8 text; -1 when it is not valid UTF-8.
int PontosDeCodigo(std::string_view t) {
    int n = 0;
    for (std::size_t i = 0; i < t.size();) {
        const auto c = static_cast<unsigned char>(t[i]);
        const std::size_t bytes = c < 0x80         ? 1
                                  : (c >> 5) == 6  ? 2
                                  : (c >> 4) == 14 ? 3
                                  : (c >> 3) == 30 ? 4
                                                   : 0;
        if (bytes == 0 || i + bytes > t.size()) return -1;
        for (std::size_t j = 1; j < bytes; ++j)
            if ((static_cast<unsigned char>(t[i + j]) & 0xC0) != 0x80) return -1;
        i += bytes;
        ++n;
    }
    return n;
}

int UmPorPonto(std::string_view t) {
    return PontosDeCodigo(t);
}

// Narrow and wide letters, as a proportional font has them.
int Proporcional(std::string_view t) {
    int largura = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if ((c & 0xC0) == 0x80) continue;
        if (t.substr(i, 3) == kReticencias)
            largura += 9;
        else if (c >= 0x80)
            largura += 7;
        else if (std::string_view(" .,;:!il'\"/\\").find(static_cast<char>(c)) !=
                 std::string_view::npos)
            largura += 3;
        else if (std::string_view("mwMW@").find(static_cast<char>(c)) != std::string_view::npos)
            largura += 11;
        else
            largura += 6;
    }
    return largura;
}

std::size_t Conta(std::string_view t, std::string_view parte) {
    std::size_t n = 0;
    for (std::size_t i = t.find(parte); i != std::string_view::npos; i = t.find(parte, i + 1)) ++n;
    return n;
}

struct Caso {
    const char* texto;
    int largura;
    const char* esperado;
};

TEST(Elisao, CaminhosPerdemAPastaAntesDoNome) {
    const Caso casos[] = {
        {"C:\\dados\\carta.txt", 18, "C:\\dados\\carta.txt"},  // it fits
        {"C:\\dados\\carta.txt", 14, "C:\\\u2026\\carta.txt"},
        {"C:\\dados\\carta.txt", 11, "\u2026\\carta.txt"},
        // Not even the name fits: the path loses its middle, one "…" only.
        {"C:\\dados\\carta.txt", 8, "C:\\d\u2026txt"},
        {"/home/ana/notas.md", 13, "/ho\u2026/notas.md"},
        {"/pas/grande1.bin", 14, "/\u2026/grande1.bin"},
        {"sem pasta nenhuma", 9, "sem \u2026huma"},
        // A folder entry keeps its name and its trailing separator.
        {"uma/pasta/", 8, "\u2026/pasta/"},
        // A root with a name only: nothing before the name to drop.
        {"/um_nome_longo.txt", 12, "/um_no\u2026o.txt"},
        {"/dados/rela\u00e7\u00e3o \u20ac.txt", 17, "/d\u2026/rela\u00e7\u00e3o \u20ac.txt"},
        {"/a/b.txt", 1, "\u2026"},
        {"/a/b.txt", 0, ""},
    };
    for (const Caso& k : casos) {
        const std::string r = ElideCaminho(k.texto, UmPorPonto, k.largura);
        EXPECT_EQ(r, k.esperado) << k.texto << " em " << k.largura;
    }
}

TEST(Elisao, FrasesGuardamAsPalavrasAntesDoCaminho) {
    const char* extraidos = "3 ficheiros extra\u00eddos para \"/home/ana/projectos/destino\"";
    const Caso casos[] = {
        {extraidos, 56, extraidos},
        {extraidos, 45, "3 ficheiros extra\u00eddos para \"/home/a\u2026/destino\""},
        {extraidos, 37, "3 ficheiros extra\u00eddos para \u2026/destino\""},
        // The last component no longer fits: the path loses its middle.
        {extraidos, 33, "3 ficheiros extra\u00eddos para \"/h\u2026o\""},
        // Not even the words before the path fit: the line loses its middle.
        {extraidos, 20, "3 ficheiro\u2026/destino\""},
        {"1 ficheiro extra\u00eddo para C:\\dados\\sa\u00edda", 33,
         "1 ficheiro extra\u00eddo para C\u2026\\sa\u00edda"},
        // A quoted path is one word, spaces and all; what follows it stays
        // with its last component.
        {"Gravado em \"/os meus/dados antigos/c\u00f3pia 1.trf\" agora.", 40,
         "Gravado em \"/os meu\u2026/c\u00f3pia 1.trf\" agora."},
        // No path: the middle goes.
        {"Extrac\u00e7\u00e3o interrompida; 1 j\u00e1 extra\u00eddo.", 20,
         "Extrac\u00e7\u00e3o \u2026extra\u00eddo."},
        {"Nenhuma entrada seleccionada.", 29, "Nenhuma entrada seleccionada."},
        {"", 0, ""},
    };
    for (const Caso& k : casos) {
        const std::string r = ElideTexto(k.texto, UmPorPonto, k.largura);
        EXPECT_EQ(r, k.esperado) << k.texto << " em " << k.largura;
    }
}

// At every width, with a proportional font: the text fits, is cut between
// code points into a start and an end of the text around one "…", and keeps
// the words before the path and the last component whole where they fit.
TEST(Elisao, EmQualquerLarguraCabeECortaUmaVez) {
    struct Frase {
        const char* texto;
        bool frase;              // cut as a status line, not as a path
        const char* antes;       // the words kept before the path
        const char* componente;  // the last component, with what follows it
    };
    const Frase frases[] = {
        {"/uma/pasta/muito/comprida/mesmo/rela\u00e7\u00e3o \u20ac.txt", false, "",
         "/rela\u00e7\u00e3o \u20ac.txt"},
        {"C:\\Utilizadores\\Ana\\Imagens\\f\u00e9rias \U0001F4E6 2024.jpg", false, "",
         "\\f\u00e9rias \U0001F4E6 2024.jpg"},
        {"\U0001F4E6\u00e7\u20ac\U0001F4E6/\u00e9\U0001F4E6\u20ac\u00e7/x\U0001F4E6y", false, "",
         "/x\U0001F4E6y"},
        {"12 ficheiros extra\u00eddos para \"/srv/c\u00f3pias/mmmm/wwww/\u00faltima\"", true,
         "12 ficheiros extra\u00eddos para ", "/\u00faltima\""},
        {"Extrac\u00e7\u00e3o interrompida; 12 j\u00e1 extra\u00eddos.", true, "", ""},
    };
    for (const Frase& f : frases) {
        const std::string_view texto = f.texto;
        const int inteira = Proporcional(texto);
        const std::string antes = f.antes;
        const std::string componente = f.componente;
        for (int largura = 0; largura <= inteira + 2; ++largura) {
            const std::string r = f.frase ? ElideTexto(texto, Proporcional, largura)
                                          : ElideCaminho(texto, Proporcional, largura);
            SCOPED_TRACE(std::string(texto) + " em " + std::to_string(largura) + ": " + r);
            ASSERT_GE(PontosDeCodigo(r), 0);
            EXPECT_LE(Proporcional(r), largura);
            if (inteira <= largura) {
                EXPECT_EQ(r, texto);
                continue;
            }
            if (r.empty()) {
                EXPECT_LT(largura, Proporcional(kReticencias));
                continue;
            }
            ASSERT_EQ(Conta(r, kReticencias), 1u);
            const std::size_t corte = r.find(kReticencias);
            const std::string_view inicio = std::string_view(r).substr(0, corte);
            const std::string_view fim = std::string_view(r).substr(corte + kReticencias.size());
            EXPECT_TRUE(texto.starts_with(inicio));
            EXPECT_TRUE(texto.ends_with(fim));
            EXPECT_LT(inicio.size() + fim.size(), texto.size());
            const std::string minimo = antes + std::string(kReticencias) + componente;
            if (!componente.empty() && Proporcional(minimo) <= largura) {
                EXPECT_TRUE(r.starts_with(antes));
                EXPECT_TRUE(r.ends_with(componente));
            } else if (!antes.empty() &&
                       Proporcional(antes + std::string(kReticencias)) <= largura) {
                EXPECT_TRUE(r.starts_with(antes));
            }
        }
    }
}

// Messages broken into lines for a box: at spaces, and inside a path after
// a separator, never after its first (no line ends in "\"/" or "C:\").
TEST(QuebraLinhas, Casos) {
    const Caso casos[] = {
        {"cabe inteiro", 12, "cabe inteiro"},
        {"um dois tres quatro", 8, "um dois\ntres\nquatro"},
        // The fault: "\"/" fitted at the line's end, and stayed there alone.
        {"Falhou \"/tmp/destino/x\"", 10, "Falhou\n\"/tmp/\ndestino/x\""},
        {"Falhou \"/tmp/destino/x\"", 14, "Falhou \"/tmp/\ndestino/x\""},
        {"C:\\dados\\de\\x.txt", 9, "C:\\dados\\\nde\\x.txt"},
        {"C:\\dados", 3, "C:\\dados"},
        {"\\\\servidor\\partilha\\x", 12, "\\\\servidor\\\npartilha\\x"},
        {"\"/a/b/\"", 3, "\"/a/\nb/\""},
        // The indent of a listed item stays on its continuations.
        {"  \"/d/muito/longo\"", 10, "  \"/d/\n  muito/\n  longo\""},
        // What cannot break stays whole; paragraphs and empty lines stay.
        {"abc palavra_enorme_sem_cortes fim", 8, "abc\npalavra_enorme_sem_cortes\nfim"},
        {"a b\n\nc d", 1, "a\nb\n\nc\nd"},
        {"ação é útil", 6, "ação é\nútil"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(QuebraLinhas(c.texto, UmPorPonto, c.largura), c.esperado)
            << c.texto << " em " << c.largura;
}

// At every width: lines fit unless one piece alone does not, no line ends
// in a path's first separator, and only line breaks were added where
// spaces went.
TEST(QuebraLinhas, EmTodasAsLarguras) {
    const std::string texto =
        "Uma entrada não foi extraída:\n  \"/tmp/destino/com/um/nome/bastante/comprido/a.txt\": "
        "já existe a pasta \"/tmp/destino/com/um/nome/bastante/comprido/a.txt\", que não é "
        "substituída";
    const auto semEspacos = [](std::string_view t) {
        std::string r;
        for (char c : t)
            if (c != ' ' && c != '\n') r += c;
        return r;
    };
    for (int largura = 20; largura <= 400; ++largura) {
        const std::string r = QuebraLinhas(texto, Proporcional, largura);
        EXPECT_EQ(semEspacos(r), semEspacos(texto)) << largura;
        std::size_t i = 0;
        for (;;) {
            const std::size_t fim = r.find('\n', i);
            const std::string_view linha =
                std::string_view(r).substr(i, fim == std::string::npos ? std::string::npos : fim - i);
            EXPECT_FALSE(linha.ends_with("\"/")) << largura << ": " << linha;
            EXPECT_FALSE(linha.ends_with(" ")) << largura << ": " << linha;
            // Too wide only as one word that could not break.
            if (Proporcional(linha) > largura) {
                EXPECT_EQ(linha.find(' ', linha.find_first_not_of(' ')), std::string_view::npos)
                    << largura << ": " << linha;
            }
            if (fim == std::string::npos) break;
            i = fim + 1;
        }
    }
}

}  // namespace
}  // namespace pacotim::ui
