/*
 * Checks the conversion between UTF-8 and Windows-1252 from three sides: all byte values survive a
 * round trip, known characters map to exact bytes in both directions, and text with no
 * Windows-1252 form raises ErroCodePage rather than being replaced.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "platform/erros.h"

namespace pacotim::plataforma {
namespace {

TEST(CodePage, TodosOsBytesFazemIdaEVolta) {
    std::string todos;
    // The counter is an int because an unsigned char would wrap before reaching 256. The string
    // starts with a NUL, so the conversions must go by length.
    for (int b = 0; b < 256; ++b) todos += static_cast<char>(b);
    const std::string utf8 = DeAnsi(todos);
    EXPECT_EQ(ParaAnsi(utf8), todos);
}

TEST(CodePage, CaracteresConhecidos) {
    struct Caso {
        const char* utf8;
        const char* ansi;
    };
    // The quoted "a" stands in its own literal because a hex escape would otherwise take it as
    // another digit.
    const Caso casos[] = {
        {"C:\\a.txt", "C:\\a.txt"},
        {"ficheiro \xC3\xA7\xC3\xA3o", "ficheiro \xE7\xE3o"},  // ção
        {"\xE2\x82\xAC", "\x80"},                              // €
        {"\xC5\xA0", "\x8A"},                                  // Š
        {"\xE2\x80\x9C"
         "a"
         "\xE2\x80\x9D",
         "\x93"
         "a"
         "\x94"},              // “a”
        {"\xC3\xBF", "\xFF"},  // ÿ
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ParaAnsi(c.utf8), c.ansi) << c.utf8;
        EXPECT_EQ(DeAnsi(c.ansi), c.utf8) << c.utf8;
    }
}

TEST(CodePage, RecusaOQueNaoTemForma) {
    const char* recusados[] = {
        "\xC5\x81",          // Ł, not in Windows-1252
        "\xE4\xB8\xAD",      // 中
        "\xF0\x9F\x98\x80",  // emoji
        "\xC0\x80",          // overlong NUL
        "\xED\xA0\x80",      // surrogate
        "\xE2\x82",          // cut short
        "\xFF",              // not UTF-8 at all
        "a\x80",             // stray continuation byte
    };
    for (const char* t : recusados) EXPECT_THROW(ParaAnsi(t), ErroCodePage) << t;
}

}  // namespace
}  // namespace pacotim::plataforma
