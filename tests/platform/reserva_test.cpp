#include "platform/reserva.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/comum/ficheiros_teste.h"

namespace pacotim::plataforma {
namespace {

constexpr std::size_t kMB = 1024 * 1024;

std::uint8_t Padrao(std::size_t i) {
    return static_cast<std::uint8_t>(i * 131 + i / 4099);
}

bool TemPadrao(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != Padrao(i)) return false;
    return true;
}

// Growing never moves the area nor changes what it holds, and the block it
// hands over keeps the bytes, also when it is shrunk or grown afterwards.
TEST(AreaReservada, CresceNoMesmoLugarEEntregaOQueTem) {
    const std::size_t passos[] = {1, 4095, 4097, 3 * kMB + 5, 9 * kMB};
    for (const std::size_t entregue : {std::size_t{0}, std::size_t{1}, 5 * kMB + 3, 9 * kMB}) {
        SCOPED_TRACE(entregue);
        AreaReservada a(9 * kMB);
        std::uint8_t* const inicio = a.data();
        std::size_t escritos = 0;
        for (const std::size_t n : passos) {
            a.Compromete(n);
            ASSERT_EQ(a.data(), inicio);
            ASSERT_GE(a.comprometido(), n);
            ASSERT_TRUE(TemPadrao(a.data(), escritos));
            for (; escritos < n; ++escritos) a.data()[escritos] = Padrao(escritos);
        }
        a.Compromete(2);  // never shrinks
        ASSERT_TRUE(TemPadrao(a.data(), escritos));

        Bytes b = a.Entrega(entregue);
        ASSERT_EQ(b.size(), entregue);
        EXPECT_EQ(b.data(), inicio);
        EXPECT_TRUE(TemPadrao(b.data(), entregue));
        b.Encolhe(entregue / 2);
        EXPECT_EQ(b.size(), entregue / 2);
        EXPECT_TRUE(TemPadrao(b.data(), entregue / 2));
    }
}

// Faulting pages in ahead of the writer must leave what they hold alone,
// since the writer may be filling them at the same time.
TEST(AreaReservada, PrepararNaoMudaOsBytes) {
    AreaReservada a(8 * kMB);
    a.Compromete(8 * kMB);
    for (std::size_t i = 0; i < 3 * kMB + 7; ++i) a.data()[i] = Padrao(i);
    const bool preparou = PreparaEscrita(a.data() + 1000, 5 * kMB);
    if (!PreparaEscritaExiste()) {
        EXPECT_FALSE(preparou);
    }
#ifdef __linux__
    EXPECT_TRUE(preparou);
#endif
    EXPECT_TRUE(TemPadrao(a.data(), 3 * kMB + 7));
    a.data()[8 * kMB - 1] = 1;  // the prepared pages are writable
}

#ifndef _WIN32
// A reservation for the largest content costs only the pages written.
TEST(AreaReservada, AReservaNaoOcupaMemoria) {
    const std::uint64_t base = teste::PicoMemoriaFilho([] {});
    const auto pico = teste::PicoMemoriaFilho([] {
        AreaReservada a(2000 * kMB);
        a.Compromete(1500 * kMB);
        std::memset(a.data(), 7, 2 * kMB);
        Bytes b = a.Entrega(2 * kMB);
        if (b[2 * kMB - 1] != 7) throw 1;
    });
    EXPECT_LT(pico, base + 16 * kMB) << (pico - base) / kMB << " MiB";
}
#endif

}  // namespace
}  // namespace pacotim::plataforma
