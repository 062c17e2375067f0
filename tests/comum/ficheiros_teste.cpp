/*
 * Supplies what the file tests work with: whole-file reads and writes, archives built by hand, and
 * a private folder for each test. Contentor lays records out as bytes, Envelope compresses them
 * behind a length, and Escreve puts the result on disk. PastaTemporaria ties its folder to SetUp
 * and TearDown, LimiteEscrita ties a write limit to an object's lifetime, and PicoMemoriaFilho
 * measures work in a forked child where there is fork.
 */
#include "ficheiros_teste.h"

#include "pasta_unica.h"
#include "platform/ficheiros.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pacotim::teste {

Octetos Le(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return Octetos(std::istreambuf_iterator<char>(f), {});
}

void Escreve(const std::filesystem::path& p, const Octetos& dados) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(dados.data()),
            static_cast<std::streamsize>(dados.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Escreve(const std::filesystem::path& p, const std::string& texto) {
    Escreve(p, DeTexto(texto));
}

bool SubstituiPorRenomeacao(const std::filesystem::path& origem,
                            const std::filesystem::path& destino) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::rename(origem, destino, ec);
    if (!ec) return true;
    std::filesystem::remove(origem, ec);
    return false;
#else
    // Here a failure throws instead of returning false. A process that has destino open keeps
    // seeing the old file, since only the name moves.
    std::filesystem::rename(origem, destino);
    return true;
#endif
}

bool EscreveNoLugar(const std::filesystem::path& p, const Octetos& dados) {
#ifdef _WIN32
    try {
        Escreve(p, dados);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
#else
    // The same file is truncated and refilled, so a process that has it open sees the new bytes,
    // unlike after a rename.
    Escreve(p, dados);
    return true;
#endif
}

std::string Numerado(std::string prefixo, int n) {
    prefixo += std::to_string(n);
    return prefixo;
}

Octetos DeTexto(const std::string& s) {
    return Octetos(s.begin(), s.end());
}

Octetos Envelope(const Octetos& content, std::int64_t comprimentoDeclarado) {
    // compressBound gives the worst case; compress2 then sets n to the real size, and the resize
    // drops the unused tail.
    uLongf n = compressBound(static_cast<uLong>(content.size()));
    Octetos stream(n);
    if (compress2(stream.data(), &n, content.data(), static_cast<uLong>(content.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    stream.resize(n);
    // A negative argument means the true size. The length is stored lowest byte first, so a
    // declared 300 becomes 2C 01 00 00.
    auto L = static_cast<std::uint32_t>(comprimentoDeclarado < 0
                                            ? static_cast<std::int64_t>(content.size())
                                            : comprimentoDeclarado);
    Octetos e(4 + stream.size());
    for (int i = 0; i < 4; ++i)
        e[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(L >> (8 * i));
    std::copy(stream.begin(), stream.end(), e.begin() + 4);
    return e;
}

namespace {
void Int32(Octetos& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

Octetos Contentor(const std::vector<RegistoTeste>& registos) {
    // The four zeros hold the place of the total length, which is known only once the records are
    // in.
    Octetos o = {'T', 'R', 'F', 0, 0, 0, 0};
    for (const auto& r : registos) {
        // The name's length takes one byte, so names must not exceed 255 bytes.
        o.push_back(static_cast<std::uint8_t>(r.nome.size()));
        o.insert(o.end(), r.nome.begin(), r.nome.end());
        Int32(o, static_cast<std::uint32_t>(r.dados.size()));
        o.insert(o.end(), r.dados.begin(), r.dados.end());
    }
    // The total counts the 7-byte header too: one record with a 1-byte name and 2 data bytes gives
    // 7 + 1 + 1 + 4 + 2 = 15.
    auto n = static_cast<std::uint32_t>(o.size());
    for (int i = 0; i < 4; ++i)
        o[static_cast<std::size_t>(3 + i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return o;
}

std::vector<std::string> Listagem(const std::filesystem::path& pasta) {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta))
        nomes.push_back(e.path().filename().string());
    // directory_iterator promises no order, so sorting is what makes listings comparable.
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

void PastaTemporaria::SetUp() {
    // One fresh folder per test from mkdtemp, private to this user and run.
    // Parameterised tests have "/" in their names: keep letters and digits.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string nome = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : nome)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    std::string modelo =
        (std::filesystem::temp_directory_path() / ("pacotim-" + nome.substr(0, 60) + "-XXXXXX"))
            .string();
    if (!CriaPastaUnica(modelo)) throw std::runtime_error("mkdtemp failed for " + modelo);
    // Canonical, so that expected paths match what the system resolves.
    pasta_ = std::filesystem::canonical(modelo);
}

void PastaTemporaria::TearDown() {
    std::error_code ec;
    // A test may have taken rights away from the folder, and removal needs them back. Errors go to
    // ec, so cleaning up does not fail a test.
    std::filesystem::permissions(pasta_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(pasta_, ec);
}

LimiteEscrita::LimiteEscrita(std::uint64_t bytes) {
    plataforma::FalhaEscritasAlemDe(static_cast<std::int64_t>(bytes));
}

// Sets -1 and not an earlier limit, so an inner object would also end the limit of an outer one.
LimiteEscrita::~LimiteEscrita() {
    plataforma::FalhaEscritasAlemDe(-1);
}

#ifdef _WIN32
std::uint64_t PicoMemoriaFilho(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        throw std::runtime_error("child failed");
    }
    return 0;
}
#else
// What f changes in memory stays in the child; only success or failure comes back, through the
// exit status.
std::uint64_t PicoMemoriaFilho(const std::function<void()>& f) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        try {
            f();
        } catch (...) {
            _exit(3);
        }
        // _exit skips exit handlers and the flushing of buffers copied from the parent, which
        // would otherwise print twice.
        _exit(0);
    }
    int estado = 0;
    rusage uso{};
    if (wait4(pid, &estado, 0, &uso) != pid) throw std::runtime_error("wait4 failed");
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) throw std::runtime_error("child failed");
    // Linux reports ru_maxrss in kibibytes, so 2048 becomes 2097152 bytes.
    return static_cast<std::uint64_t>(uso.ru_maxrss) * 1024;
}
#endif

const std::vector<Aparicao>& Aparicoes() {
    namespace fs = std::filesystem;
    static const std::vector<Aparicao> r = {
        {"ficheiro", [](const fs::path& p) { Escreve(p, "apareceu"); },
         [](const fs::path& p) { return Le(p) == DeTexto("apareceu"); }, false},
        {"pasta", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) {
             return fs::is_directory(fs::symlink_status(p)) && fs::is_empty(p);
         },
         false},
        {"ligação pendente", [](const fs::path& p) { fs::create_symlink("nada", p); },
         [](const fs::path& p) {
             // exists follows the link, so it must be false: the check fails if something was
             // written through to "nada".
             return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "nada" &&
                    !fs::exists(p);
         },
         true},
    };
    return r;
}

}  // namespace pacotim::teste
