// Every saved fuzz input (the seed corpus and each input that ever made a
// target fail) is one row, run through the target's entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alvos.h"

namespace pacotim::fuzz {
namespace {

namespace fs = std::filesystem;

struct Entrada {
    std::string alvo;
    fs::path ficheiro;
};

// A folder that does not exist is skipped, so a target without saved crashers simply adds no rows.
// The subfolder name is kept as alvo and later picks the entry point.
std::vector<Entrada> Entradas() {
    std::vector<Entrada> r;
    for (const char* pasta : {"corpus", "crashers"}) {
        for (const char* alvo : {"envelope", "contentor", "abertura"}) {
            const fs::path p = fs::path(PACOTIM_FUZZ_DADOS) / pasta / alvo;
            if (!fs::is_directory(p)) continue;
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) r.push_back({alvo, e.path()});
        }
    }
    // Directory iteration has no fixed order; sorting by path keeps the rows in the same order
    // from run to run.
    std::sort(r.begin(), r.end(),
              [](const Entrada& a, const Entrada& b) { return a.ficheiro < b.ficheiro; });
    return r;
}

class Regressao : public ::testing::TestWithParam<Entrada> {};

// Past the open check nothing is asserted: a row passes when the entry point returns, and a
// std::logic_error escaping from it fails the row.
TEST_P(Regressao, CorreSemFalhar) {
    std::ifstream f(GetParam().ficheiro, std::ios::binary);
    ASSERT_TRUE(f) << GetParam().ficheiro;
    const std::vector<std::uint8_t> dados((std::istreambuf_iterator<char>(f)), {});
    const std::string& alvo = GetParam().alvo;
    if (alvo == "envelope") Envelope(dados.data(), dados.size());
    if (alvo == "contentor") Contentor(dados.data(), dados.size());
    if (alvo == "abertura") AbreEExtrai(dados.data(), dados.size());
}

// corpus/envelope/a-1.bin becomes corpus_envelope_a_1_bin. GoogleTest needs unique names, so files
// in one folder must differ in more than punctuation.
std::string Nome(const ::testing::TestParamInfo<Entrada>& info) {
    std::string n = info.param.ficheiro.parent_path().parent_path().filename().string() + "_" +
                    info.param.alvo + "_" + info.param.ficheiro.filename().string();
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Entradas, Regressao, ::testing::ValuesIn(Entradas()), Nome);

}  // namespace
}  // namespace pacotim::fuzz
