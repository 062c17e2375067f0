/*
 * Walks byte-exact containers with Percorre, compares the reported records with those expected,
 * and requires damaged copies to be refused. A container is three magic bytes, a four-byte
 * little-endian total that counts the header too, and then the records. The damage helpers take a
 * container by value and return it, so they nest around the shared constants without changing
 * them. The last test feeds similar bytes one at a time to VerificacaoProgressiva and compares
 * where it throws.
 */
#include "archive/formato_trf.h"

#include <gtest/gtest.h>

#include "envelope/modCompression.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::trf {
namespace {

using teste::Octetos;

// A copy of what one visit reported, kept for comparison after the walk. dados is the offset of
// the record's data in the container, not the data; an empty record has one too.
struct Visto {
    std::int32_t ordinal;
    std::string nome;
    std::int32_t tamanho;
    std::size_t dados;
    bool operator==(const Visto&) const = default;
};

std::vector<Visto> Percorrido(const Octetos& c) {
    std::vector<Visto> v;
    Percorre(c.data(), c.size(), "teste.trf", [&](const Registo& r) {
        v.push_back({r.ordinal, std::string(r.nome), r.tamanho, r.dados});
    });
    return v;
}

const Octetos kVazio = {0x54, 0x52, 0x46, 0x07, 0x00, 0x00, 0x00};

// Two records: C:\a.txt holding "abc", and C:\e holding nothing.
const Octetos kDoisRegistos = {0x54, 0x52, 0x46, 0x20, 0x00, 0x00, 0x00, 0x08, 0x43, 0x3A, 0x5C,
                               0x61, 0x2E, 0x74, 0x78, 0x74, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62,
                               0x63, 0x04, 0x43, 0x3A, 0x5C, 0x65, 0x00, 0x00, 0x00, 0x00};

TEST(FormatoTrf, ExemplosExactos) {
    EXPECT_TRUE(Percorrido(kVazio).empty());
    EXPECT_EQ(teste::Contentor({}), kVazio);
    EXPECT_EQ(teste::Contentor({{"C:\\a.txt", {'a', 'b', 'c'}}, {"C:\\e", {}}}), kDoisRegistos);
    // The first record starts at 7: name length at 7, name at 8 to 15, data length at 16 to 19,
    // data at 20. The second starts at 23 and its empty data sits at 32, the container's end.
    EXPECT_EQ(Percorrido(kDoisRegistos),
              (std::vector<Visto>{{1, "C:\\a.txt", 3, 20}, {2, "C:\\e", 0, 32}}));
}

TEST(FormatoTrf, NomesVaziosERepetidos) {
    // Data offsets add up as 7 + 1 + 1 + 4 = 13 for the first record and 14 + 1 + 0 + 4 = 19 for
    // the nameless one. Equal names stay separate records, told apart by ordinal.
    const Octetos c = teste::Contentor({{"A", {1}}, {"", {2, 3}}, {"A", {}}, {"A", {4}}});
    EXPECT_EQ(
        Percorrido(c),
        (std::vector<Visto>{{1, "A", 1, 13}, {2, "", 2, 19}, {3, "A", 0, 27}, {4, "A", 1, 33}}));
}

// Damage helpers, one per way a file goes wrong.
Octetos IncrementaByte(Octetos c, std::size_t i, int delta = 1) {
    // The sum wraps modulo 256. Adding 0x80 to byte 6 of the empty container sets the sign bit of
    // its total.
    c[i] = static_cast<std::uint8_t>(c[i] + delta);
    return c;
}
Octetos Encolhe(Octetos c, std::size_t n) {
    c.resize(c.size() - n);
    return c;
}
Octetos Acrescenta(Octetos c, std::uint8_t b) {
    c.push_back(b);
    return c;
}
// Rewrites the total length to match the (damaged) size, so only the
// records are wrong.
Octetos Recontado(Octetos c) {
    // Needs the seven header bytes to be there, since the total is written over bytes 3 to 6.
    EscreveInt32(c.data() + 3, static_cast<std::int32_t>(c.size()));
    return c;
}

TEST(FormatoTrf, ContentoresRecusados) {
    Octetos negativo = kDoisRegistos;
    EscreveInt32(negativo.data() + 16, -3);
    // The last five rows carry a matching total, so only the record bounds can refuse them. With
    // ten bytes cut, 22 remain while three data bytes from offset 20 need 23. In the final row the
    // second name length goes from 4 to 9, and 24 + 9 = 33 passes the end at 32.
    const std::pair<const char*, Octetos> casos[] = {
        {"magic em minúsculas", teste::Contentor({}) = {0x74, 0x72, 0x66, 7, 0, 0, 0}},
        {"magic: primeiro byte", IncrementaByte(kDoisRegistos, 0)},
        {"magic: segundo byte", IncrementaByte(kDoisRegistos, 1)},
        {"magic: terceiro byte", IncrementaByte(kDoisRegistos, 2)},
        {"total a menos", IncrementaByte(kDoisRegistos, 3, -1)},
        {"total a mais", IncrementaByte(kDoisRegistos, 3)},
        {"byte a mais", Acrescenta(kDoisRegistos, 0)},
        {"byte a menos", Encolhe(kDoisRegistos, 1)},
        {"só o magic", Octetos{'T', 'R', 'F'}},
        {"seis bytes", Octetos{'T', 'R', 'F', 6, 0, 0}},
        {"vazio", Octetos{}},
        {"total negativo", IncrementaByte(kVazio, 6, 0x80)},
        {"comprimento negativo", negativo},
        {"dados passam o fim", Recontado(Encolhe(kDoisRegistos, 10))},
        {"nome passa o fim", Recontado(Acrescenta(kVazio, 200))},
        {"comprimento cortado", Recontado(Octetos{'T', 'R', 'F', 0, 0, 0, 0, 1, 'x', 0, 0})},
        {"comprimento enorme", Recontado(IncrementaByte(kDoisRegistos, 19, 0x7F))},
        {"nome mentiroso", Recontado(IncrementaByte(kDoisRegistos, 23, 5))},
    };
    for (const auto& [nome, c] : casos) {
        bool visitado = false;
        try {
            Percorre(c.data(), c.size(), "danificado.trf",
                     [&](const Registo&) { visitado = true; });
            ADD_FAILURE() << nome << ": accepted";
        } catch (const ArquivoInvalido& e) {
            EXPECT_NE(std::string(e.what()).find("danificado.trf"), std::string::npos) << nome;
        }
        // Some of the faults lie in the second record, so this holds only if the whole container
        // is checked before the first visit.
        EXPECT_FALSE(visitado) << nome;
    }
}

// A container of n empty records named "e".
Octetos Vazios(std::size_t n) {
    // Each of these records takes 1 + 1 + 4 = 6 bytes.
    return teste::Contentor(std::vector<teste::RegistoTeste>(n, {"e", {}}));
}

TEST(FormatoTrf, MaisDe32767RegistosSaoRecusadosAntesDeQualquerVisita) {
    EXPECT_EQ(Percorrido(Vazios(32767)).size(), 32767u);
    const Octetos demais = Vazios(32768);
    bool visitado = false;
    try {
        Percorre(demais.data(), demais.size(), "d.trf", [&](const Registo&) { visitado = true; });
        ADD_FAILURE() << "accepted";
    } catch (const ArquivoInvalido& e) {
        EXPECT_NE(std::string(e.what()).find("mais de 32767 entradas"), std::string::npos);
    }
    EXPECT_FALSE(visitado);
}

// The check made while inflating, fed one more byte at a time: it must stop
// at the byte that shows the fault, and accept every prefix of a sound
// container.
TEST(FormatoTrf, VerificacaoProgressivaParaNoPrimeiroByteQueMostraAFalha) {
    // Gives the number of bytes handed over when the check threw, or 0 if it took them all. Each
    // call passes just the newest byte, so the checker must keep its place between calls.
    auto paraEm = [](const Octetos& c, std::int32_t declarado) -> std::size_t {
        VerificacaoProgressiva v("p.trf");
        for (std::size_t n = 1; n <= c.size(); ++n) {
            try {
                v.Acrescenta(declarado, c.data() + n - 1, 1);
            } catch (const ArquivoInvalido& e) {
                EXPECT_NE(std::string(e.what()).find("p.trf"), std::string::npos);
                return n;
            }
        }
        return 0;
    };
    const auto total = static_cast<std::int32_t>(kDoisRegistos.size());
    // Two rows below rest on this: 20 declared bytes leave room for exactly the 32 of this
    // container, so 19 must fail once the total is complete, at byte 7.
    ASSERT_EQ(modCompression::Capacidade(20), total);
    Octetos negativo = kDoisRegistos;
    EscreveInt32(negativo.data() + 16, -3);
    Octetos comLixo = kDoisRegistos;
    comLixo.push_back(0);
    Octetos totalNegativo = kDoisRegistos;
    EscreveInt32(totalNegativo.data() + 3, -40);
    const Octetos demais = Vazios(32768);
    struct Caso {
        const char* nome;
        Octetos contentor;
        std::int32_t declarado;
        std::size_t esperado;  // bytes seen when it stops; 0: accepted
    };
    // A fault is due at the last byte of the field that shows it. A bad first data length ends at
    // byte 20; one record too many shows at its first byte, 196615 - 6 + 1 = 196610.
    const Caso casos[] = {
        {"dois registos", kDoisRegistos, total, 0},
        {"vazio", kVazio, 7, 0},
        {"32767 registos", Vazios(32767), static_cast<std::int32_t>(Vazios(32767).size()), 0},
        {"primeiro byte", IncrementaByte(kDoisRegistos, 0), total, 1},
        {"segundo byte", IncrementaByte(kDoisRegistos, 1), total, 2},
        {"terceiro byte", IncrementaByte(kDoisRegistos, 2), total, 3},
        {"zeros", Octetos(64, 0), 64, 1},
        // The declared length sizes the output area only.
        {"declarado maior", kDoisRegistos, 2000000000, 0},
        {"declarado menor, dentro da margem", kDoisRegistos, total - 1, 0},
        {"total além da capacidade do declarado", kDoisRegistos, 10, 7},
        // 20 bytes declared give an output area of exactly 32, the total.
        {"total igual à capacidade do declarado", kDoisRegistos, 20, 0},
        {"total um byte além da capacidade do declarado", kDoisRegistos, 19, 7},
        {"total negativo", totalNegativo, total, 7},
        {"comprimento negativo", negativo, total, 20},
        {"nome passa o fim", Recontado(Acrescenta(kVazio, 200)), 8, 8},
        {"dados passam o fim", Recontado(Encolhe(kDoisRegistos, 10)), total - 10, 20},
        {"conteúdo depois do total", comLixo, total, kDoisRegistos.size() + 1},
        {"registo 32768", demais, static_cast<std::int32_t>(demais.size()),
         demais.size() - 6 + 1},
    };
    for (const auto& c : casos) EXPECT_EQ(paraEm(c.contentor, c.declarado), c.esperado) << c.nome;
}

}  // namespace
}  // namespace pacotim::trf
