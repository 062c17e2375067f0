// The gate a front end closes over an operation's workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/bomba.h"

namespace pacotim::plataforma {
namespace {

using namespace std::chrono_literals;

TEST(Portao, AbertoTomaLogo) {
    Portao p;
    EXPECT_EQ(p.Atravessa([] { return 7; }, [] { return false; }), 7);
    // No gate at all: the same.
    EXPECT_EQ(Atravessa(nullptr, [] { return 7; }, [] { return true; }), 7);
}

// A worker at a closed gate takes nothing until it opens, or until its
// operation gives up (then it gets "no job" and can be joined).
TEST(Portao, FechadoRetemAteAbrirOuDesistir) {
    for (bool desiste : {false, true}) {
        SCOPED_TRACE(desiste ? "desiste" : "abre");
        Portao p;
        p.Fecha();
        std::atomic<bool> tomou{false}, parar{false}, saiu{false};
        int devolvido = -1;
        std::thread w([&] {
            devolvido = p.Atravessa(
                [&] {
                    tomou = true;
                    return 1;
                },
                [&] { return parar.load(); });
            saiu = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(tomou.load());
        EXPECT_FALSE(saiu.load());
        if (desiste) {
            parar = true;
            p.Acorda();
        } else {
            p.Abre();
        }
        w.join();
        EXPECT_EQ(tomou.load(), !desiste);
        EXPECT_EQ(devolvido, desiste ? 0 : 1);
    }
}

// The gate goes with the handler, on the installing thread only, and the
// one before comes back.
TEST(Portao, InstaladoComABomba) {
    Portao a, b;
    EXPECT_EQ(PortaoDaBomba(), nullptr);
    {
        const BombaActiva fora([] {}, &a);
        EXPECT_EQ(PortaoDaBomba(), &a);
        {
            const BombaActiva dentro([] {}, &b);
            EXPECT_EQ(PortaoDaBomba(), &b);
            Portao* outra = &a;
            std::thread([&] { outra = PortaoDaBomba(); }).join();
            EXPECT_EQ(outra, nullptr);
        }
        EXPECT_EQ(PortaoDaBomba(), &a);
    }
    EXPECT_EQ(PortaoDaBomba(), nullptr);
}

}  // namespace
}  // namespace pacotim::plataforma
