// Counts as the window writes them, on every face.
#include <gtest/gtest.h>

#include <string>

#include "ui/textos.h"

namespace pacotim::ui {
namespace {

// Goes between groups of three digits in the expected texts. It is written as an escape because in
// an editor it looks like a plain space.
const std::string kNbsp = "\u00a0";

TEST(Textos, ContagensComONomeNoNumeroCerto) {
    const struct {
        std::int64_t n;
        // An empty extraidos marks a row that checks Contagem alone; the row for 2126221421 uses
        // this to skip both panel texts.
        std::string bytes, extraidos, interrompida;
    } casos[] = {
        {0, "0 bytes", "0 ficheiros extraídos para \"/d\"", "Extracção interrompida; nada extraído."},
        {1, "1 byte", "1 ficheiro extraído para \"/d\"", "Extracção interrompida; 1 já extraído."},
        {2, "2 bytes", "2 ficheiros extraídos para \"/d\"",
         "Extracção interrompida; 2 já extraídos."},
        {1000, "1000 bytes", "1000 ficheiros extraídos para \"/d\"",
         "Extracção interrompida; 1000 já extraídos."},
        {32767, "32" + kNbsp + "767 bytes", "32" + kNbsp + "767 ficheiros extraídos para \"/d\"",
         "Extracção interrompida; 32" + kNbsp + "767 já extraídos."},
        {2126221421, "2" + kNbsp + "126" + kNbsp + "221" + kNbsp + "421 bytes", "", ""},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(Contagem(c.n, "byte", "bytes"), c.bytes) << c.n;
        if (c.extraidos.empty()) continue;
        EXPECT_EQ(PainelExtraidos(c.n, "/d"), c.extraidos) << c.n;
        EXPECT_EQ(PainelExtraccaoInterrompida(c.n), c.interrompida) << c.n;
    }
    // Grouping starts at five digits: 9999 stays whole, while 10000 becomes 10 and 000. In a
    // negative number the minus stands directly before the first group.
    EXPECT_EQ(Numero(9999), "9999");
    EXPECT_EQ(Numero(10000), "10" + kNbsp + "000");
    EXPECT_EQ(Numero(-32767), "-32" + kNbsp + "767");
}

}  // namespace
}  // namespace pacotim::ui
