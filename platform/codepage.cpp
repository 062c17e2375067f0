/*
 * Converts text between UTF-8 and Windows-1252 one character at a time. ParaAnsi checks and
 * decodes each UTF-8 sequence into a code point, for which ByteDe finds the byte; DeAnsi takes the
 * code point of each byte and AcrescentaUtf8 encodes it. Both directions read the same table, so
 * any bytes passed through DeAnsi and then ParaAnsi come back unchanged.
 */
#include "codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "erros.h"

namespace pacotim::plataforma {
namespace {

// Characters of bytes 0x80 to 0x9F; the rest of the page equals Latin-1.
constexpr std::array<char32_t, 32> kAlto = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The position in the table gives the byte: U+0152 is at index 12, hence 0x8C. A result of -1
// means the page lacks the character.
int ByteDe(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (std::size_t i = 0; i < kAlto.size(); ++i) {
        if (kAlto[i] == c) return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Three bytes are enough, as no character of the page lies above U+FFFF.
void AcrescentaUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

[[noreturn]] void Invalido() {
    throw ErroCodePage("o texto não está em UTF-8 válido");
}

}  // namespace

std::string ParaAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        std::size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            extra = 3;
        } else {
            Invalido();
        }
        // The sequence must end inside the text, or the loop below would read past it.
        if (i + extra >= utf8.size()) Invalido();
        for (std::size_t k = 1; k <= extra; ++k) {
            auto t = static_cast<unsigned char>(utf8[i + k]);
            if ((t & 0xC0) != 0x80) Invalido();
            // Each continuation byte adds six bits: "é" (C3 A9) starts as 3 and becomes 0xE9.
            c = (c << 6) | (t & 0x3F);
        }
        // Refuses characters written longer than needed, surrogates and values past U+10FFFF.
        // Two-byte overlong forms would start with C0 or C1, which the lead ranges already
        // exclude.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            Invalido();
        }
        int byte = ByteDe(c);
        if (byte < 0) {
            char codigo[16];
            std::snprintf(codigo, sizeof codigo, "U+%04X", static_cast<unsigned>(c));
            throw ErroCodePage("o carácter " + Visivel(utf8.substr(i, extra + 1)) + " (" + codigo +
                               ") não tem forma em Windows-1252");
        }
        out += static_cast<char>(byte);
        i += extra + 1;
    }
    return out;
}

std::string DeAnsi(std::string_view ansi) {
    // ASCII is the same in both encodings, so such text is copied whole.
    if (std::all_of(ansi.begin(), ansi.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(ansi);
    std::string out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        auto b = static_cast<unsigned char>(ch);
        AcrescentaUtf8(out, b >= 0x80 && b < 0xA0 ? kAlto[b - 0x80] : char32_t{b});
    }
    return out;
}

}  // namespace pacotim::plataforma
