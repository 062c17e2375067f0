// libFuzzer target: see alvos.h.
#include "alvos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    pacotim::fuzz::Contentor(dados, n);
    return 0;
}
