// Core benchmark: times and peak memory of the archive object, each against
// bare zlib or plain file writes measured in the same run. Prints a table of
// ratios with their targets; always exits 0.
//
//   bench_nucleo [--pasta DIR] [--escala X] [--repeticoes N] [--manter]
//                [--so-extraccao | --leitura | --so-maxima]
//                [--grande [GB] [--edicoes] [--reusa DIR] [--cli PATH] [--janela PATH]]

#include <fcntl.h>
#include <sched.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/plano_extraccao.h"
#include "envelope/escritor_envelope.h"
#include "envelope/retoma.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/codepage.h"
#include "platform/ficheiros.h"

namespace fs = std::filesystem;
using pacotim::Bytes;
using pacotim::TrfBuilder;

namespace {

// ---- Options ---------------------------------------------------------------

struct Opcoes {
    std::string pasta;
    double escala = 1.0;
    int repeticoes = 3;
    bool manter = false;
    // main tests grande first and leitura next, so these modes give way to grande when several are
    // asked for at once. With none of them set, main goes through all the sections except the
    // large fixture's.
    bool soExtraccao = false;
    bool leitura = false;
    bool soMaxima = false;
    double grande = 0;  // GB of content of the large fixture; 0: not asked
    std::string reusa;  // the large fixture's folder, kept between runs
    bool edicoes = false;  // with grande: only the edits
#ifdef PACOTIM_CLI_EXE
    // The build can bake in the path of the program to measure. Without it the path stays empty,
    // and Edicoes and MemoriaPlana then print a notice and give no rows unless --cli names one.
    std::string cli = PACOTIM_CLI_EXE;
#else
    std::string cli;
#endif
#ifdef PACOTIM_JANELA_EXE
    std::string janela = PACOTIM_JANELA_EXE;
#else
    std::string janela;
#endif
};

// Reached for an unknown option and for an option whose value is missing. The text goes to stderr,
// which keeps stdout for the report, and the exit status stays 0 as in the other endings of the
// program.
[[noreturn]] void Uso() {
    std::fprintf(stderr,
                 "uso: bench_nucleo [--pasta DIR] [--escala X] [--repeticoes N] [--manter]\n"
                 "                    [--so-extraccao | --leitura | --so-maxima]\n"
                 "                    [--grande [GB] [--edicoes] [--reusa DIR] [--cli PATH]\n"
                 "                     [--janela PATH]]\n"
                 "  --pasta DIR      where the work folder is made (default: $TMPDIR or /tmp)\n"
                 "  --escala X       size of the large corpus, 1 = about 200 MB (default 1)\n"
                 "  --repeticoes N   repetitions of each expensive measurement (default 3)\n"
                 "  --manter         keep the work folder\n"
                 "  --so-extraccao   only the tool's extraction of 20,000 small files\n"
                 "  --leitura        only the reading figures (open, list, their memory)\n"
                 "  --so-maxima      only the maximum form's rows, mixed and large corpus\n"
                 "  --grande [GB]    only the programs' peak memory and times on an archive of\n"
                 "                   GB of 1 MiB entries (default 1.8), 200 MB and 20 MB\n"
                 "  --edicoes        with --grande: only the saves that change one entry, each\n"
                 "                   against a fresh create of the same files\n"
                 "  --reusa DIR      keep --grande's fixture in DIR and reuse it next time\n"
                 "  --cli PATH       the pacotim-cli to measure (default: this build's)\n"
                 "  --janela PATH    the bench_janela to drive (default: this build's)\n");
    std::exit(0);
}

// Later options override earlier ones. Numbers go through atof and atoi, which give 0 for text
// that is not a number; the two checks at the end turn such a scale or repetition count back into
// a usable one.
Opcoes LeOpcoes(int argc, char** argv) {
    Opcoes o;
    const char* tmp = std::getenv("TMPDIR");
    o.pasta = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i onto the value, so that the loop does not read the value as an option of its
        // own. With nothing left on the command line it ends the program through Uso.
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) Uso();
            return argv[++i];
        };
        if (a == "--pasta")
            o.pasta = valor();
        else if (a == "--escala")
            o.escala = std::atof(valor().c_str());
        else if (a == "--repeticoes")
            o.repeticoes = std::atoi(valor().c_str());
        else if (a == "--manter")
            o.manter = true;
        else if (a == "--so-extraccao")
            o.soExtraccao = true;
        else if (a == "--leitura")
            o.leitura = true;
        else if (a == "--so-maxima")
            o.soMaxima = true;
        else if (a == "--grande") {
            // The size after --grande is optional, so the next argument is looked at before it is
            // taken. In "--grande 0.5" atof gives 0.5 and the argument is consumed; in "--grande
            // --edicoes" it gives 0, the size stays 1.8 and the loop meets --edicoes as an option.
            o.grande = 1.8;
            if (i + 1 < argc && std::atof(argv[i + 1]) > 0) o.grande = std::atof(argv[++i]);
        } else if (a == "--edicoes") {
            o.edicoes = true;
        } else if (a == "--reusa")
            o.reusa = valor();
        else if (a == "--cli")
            o.cli = valor();
        else if (a == "--janela")
            o.janela = valor();
        else
            Uso();
    }
    // Written as a negated comparison so that a NaN, which atof can return, is replaced too; a
    // plain "<= 0" would let it through.
    if (!(o.escala > 0)) o.escala = 1.0;
    // Mediana needs at least one sample. With no repetition it would index before the start of an
    // empty vector.
    if (o.repeticoes < 1) o.repeticoes = 1;
    return o;
}

// ---- Deterministic content -------------------------------------------------

class Xorshift {
  public:
    // A state of zero would stay zero for ever, since shifts and exclusive-ors of zero give zero.
    // A zero seed is therefore swapped for a fixed constant; from any other seed the steps never
    // reach zero, because they can be undone.
    explicit Xorshift(std::uint64_t semente) : s_(semente ? semente : 0x9E3779B97F4A7C15ULL) {}
    std::uint64_t Proximo() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        // The product is what the caller sees; the state itself is left unmultiplied for the next
        // step.
        return s_ * 0x2545F4914F6CDD1DULL;
    }
    // Uniform in [0, n).
    std::size_t Abaixo(std::size_t n) { return static_cast<std::size_t>(Proximo() % n); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result lies in [0, 1): 1 itself is never reached.
    double Unitario() { return static_cast<double>(Proximo() >> 11) * 0x1.0p-53; }

  private:
    std::uint64_t s_;
};

constexpr std::array<const char*, 64> kVocabulario = {
    "arquivo", "pasta",  "ficheiro", "nome",    "data",   "porto",   "lisboa", "casa",
    "janela",  "tempo",  "mesa",     "cadeira", "livro",  "carta",   "papel",  "caixa",
    "rua",     "cidade", "campo",    "rio",     "mar",    "sol",     "lua",    "noite",
    "dia",     "manha",  "tarde",    "semana",  "mes",    "ano",     "conta",  "valor",
    "preco",   "total",  "saldo",    "credito", "debito", "factura", "recibo", "cliente",
    "empresa", "morada", "telefone", "codigo",  "numero", "registo", "linha",  "coluna",
    "o",       "a",      "de",       "que",     "e",      "em",      "para",   "com",
    "um",      "uma",    "os",       "as",      "do",     "da",      "no",     "na"};

// Text of words from a fixed vocabulary, with punctuation and line breaks.
void GeraTexto(Xorshift& r, std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    std::size_t naLinha = 0;
    while (i < n) {
        const char* w = kVocabulario[r.Abaixo(kVocabulario.size())];
        // The last word is cut where the buffer ends, so exactly n bytes are written whatever the
        // words drawn.
        for (const char* c = w; *c && i < n; ++c) p[i++] = static_cast<std::uint8_t>(*c);
        if (i >= n) break;
        // One draw of 0 to 15 decides the separator. Up to ten words into a line, 3 gives a comma,
        // 4 a full stop and the rest a space. From the eleventh word on, 0, 1 and 2 end the line,
        // so a line goes on for about five more words on average.
        const std::size_t k = r.Abaixo(16);
        char sep = ' ';
        if (++naLinha > 10 && k < 3) {
            sep = '\n';
            naLinha = 0;
        } else if (k == 3) {
            sep = ',';
        } else if (k == 4) {
            sep = '.';
        }
        p[i++] = static_cast<std::uint8_t>(sep);
        if ((sep == ',' || sep == '.') && i < n) p[i++] = ' ';
    }
}

void GeraAleatorio(Xorshift& r, std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    // Eight bytes come from each draw, through memcpy because p need not be aligned. The tail of
    // up to seven bytes costs one draw per byte, so the state after the call depends on n.
    while (i + 8 <= n) {
        const std::uint64_t v = r.Proximo();
        std::memcpy(p + i, &v, 8);
        i += 8;
    }
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(r.Proximo());
}

// Binary with repeats: fresh random runs, copies of recent runs, zero runs.
void GeraParcial(Xorshift& r, std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // A run is 16 to 255 bytes long, cut to what is left of the buffer.
        std::size_t m = std::min(n - i, 16 + r.Abaixo(240));
        // Of the eight values, 0 to 3 copy an earlier run, 4 writes zeros and 5 to 7 write random
        // bytes. In the first 4096 bytes there is not enough behind to copy from, and 0 to 3 then
        // fall into the zero branch, so the start of a buffer is mostly zeros.
        const std::size_t k = r.Abaixo(8);
        if (k < 4 && i >= 4096) {
            // The source starts 1 to 4096 bytes back: at i = 5000 a draw of 4095 gives 904. The
            // test that i is at least 4096 keeps this from going below zero. Copying byte by byte
            // in rising order matters when the source overlaps the target, as the bytes just
            // written are then repeated; with a distance of 1 the last byte fills the whole run.
            const std::size_t desde = i - 1 - r.Abaixo(4096);
            for (std::size_t j = 0; j < m; ++j) p[i + j] = p[desde + j];  // may overlap
        } else if (k < 5) {
            std::memset(p + i, 0, m);
        } else {
            GeraAleatorio(r, p + i, m);
        }
        i += m;
    }
}

enum class Tipo { Texto, Aleatorio, Parcial };

// The generators draw from the caller's r and leave it advanced. The same seed therefore gives the
// same bytes only when the types, the lengths and the order of the calls are the same as well.
void Gera(Tipo t, Xorshift& r, std::uint8_t* p, std::size_t n) {
    switch (t) {
        case Tipo::Texto:
            GeraTexto(r, p, n);
            break;
        case Tipo::Aleatorio:
            GeraAleatorio(r, p, n);
            break;
        case Tipo::Parcial:
            GeraParcial(r, p, n);
            break;
    }
}

// 45 % text, 25 % random, 30 % partly repetitive, by count.
Tipo TipoDe(std::size_t i) {
    // 7 and 20 share no factor, so any 20 indices in a row give each value of k once: 9 text, 5
    // random and 6 repetitive. The step of 7 also mixes the types along the way: i = 0, 1, 2, 3
    // gives k = 0, 7, 14, 1, that is text, text, repetitive, text.
    const std::size_t k = (i * 7) % 20;
    if (k < 9) return Tipo::Texto;
    if (k < 14) return Tipo::Aleatorio;
    return Tipo::Parcial;
}

// ---- Plain file access (the baselines) -------------------------------------

// Writes all n bytes to fd; on failure closes it and raises.
void EscreveTudo(int fd, const std::string& caminho, const void* dados, std::size_t n) {
    const auto* p = static_cast<const char*>(dados);
    while (n > 0) {
        // write may take fewer bytes than asked, so the pointer and the count move on by what it
        // took and the loop asks again for the rest.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // A signal that arrives before any byte is written is no failure; the same call is
            // simply made again.
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("write " + caminho + ": " + std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Creates or empties the file, then writes it whole. The mode 0666 is narrowed by the process's
// umask.
void EscrevePlano(const std::string& caminho, const void* dados, std::size_t n) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("open " + caminho + ": " + std::strerror(errno));
    EscreveTudo(fd, caminho, dados, n);
    // A delayed write error can surface as late as close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) throw std::runtime_error("close " + caminho);
}

// The least an atomic replacement costs: a new file beside the destination,
// written, closed and renamed over it.
void EscreveRenomeando(const std::string& caminho, const void* dados, std::size_t n) {
    // The temporary file is made in the destination's own folder because rename cannot cross file
    // systems.
    std::string modelo = fs::path(caminho).parent_path().string() + "/.ref-XXXXXX";
    // mkostemp replaces the X characters in place, so it needs a writable copy that ends in a zero
    // byte.
    std::vector<char> nome(modelo.begin(), modelo.end());
    nome.push_back('\0');
    const int fd = ::mkostemp(nome.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkostemp " + modelo + ": " + std::strerror(errno));
    EscreveTudo(fd, caminho, dados, n);
    // A destination that exists is replaced in one step. There is no fsync here, so this baseline
    // does not include the cost of reaching the disk.
    if (::close(fd) != 0 || ::rename(nome.data(), caminho.c_str()) != 0)
        throw std::runtime_error("rename " + caminho);
}

// Reads a file with open/fstat/read/close into buf, which grows (without
// zero-filling) only when the file does not fit; returns the length.
struct Buffer {
    std::unique_ptr<std::uint8_t[]> p;
    std::size_t capacidade = 0;
};

std::size_t LePlano(const std::string& caminho, Buffer& buf) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("open " + caminho);
    const auto n = static_cast<std::size_t>(st.st_size);
    if (n > buf.capacidade) {
        // new without parentheses leaves the bytes uninitialised, so a large buffer costs no fill
        // before the read. The old content is dropped, not copied. After a call just the first n
        // bytes belong to the file read; a longer earlier file may still show beyond them.
        buf.p.reset(new std::uint8_t[n]);
        buf.capacidade = n;
    }
    std::size_t lidos = 0;
    // read may return less than asked, so the loop goes on until n bytes are in. A return of 0
    // means that the file ended before the length fstat gave; the loop then stops and the length
    // check below raises, after the descriptor is closed.
    while (lidos < n) {
        const ssize_t r = ::read(fd, buf.p.get() + lidos, n - lidos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        lidos += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (lidos != n) throw std::runtime_error("short read " + caminho);
    return n;
}

// Reads through stream iterators, one character at a time. This is slower than LePlano, and the
// callers use it outside the timed parts.
std::vector<std::uint8_t> LeTudo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + caminho);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// ---- Corpus ----------------------------------------------------------------

struct Corpus {
    // caminhos and tamanhos run in parallel: index i speaks of the same file in both, and in the
    // offsets that Contentor fills.
    std::vector<std::string> caminhos;
    std::vector<std::size_t> tamanhos;
    std::size_t total = 0;
};

// n files of log-uniform sizes in [minimo, maximo], scaled to about alvo
// bytes in all when alvo > 0. Names are unique in their last component.
Corpus CriaCorpus(const fs::path& pasta, const char* prefixo, std::size_t n, double minimo,
                  double maximo, double alvo, std::uint64_t semente) {
    fs::create_directories(pasta);
    Xorshift r(semente);
    // The sizes are drawn in a first pass because the scaling factor needs their sum before the
    // first file can be written.
    std::vector<double> pesos(n);
    double soma = 0;
    for (auto& w : pesos) {
        // A uniform draw on a logarithmic scale gives small files as often as large ones. With a
        // range of 4e3 to 4e5, a draw of 0.5 gives 4e3 x exp(0.5 x ln 100) = 4e4, the geometric
        // middle.
        w = minimo * std::exp(r.Unitario() * std::log(maximo / minimo));
        soma += w;
    }
    // Scaling makes the sum come near alvo, at the price that single sizes may leave the range.
    // With alvo 0 the drawn sizes stand.
    const double factor = alvo > 0 ? alvo / soma : 1.0;
    Corpus c;
    std::vector<std::uint8_t> buf;
    for (std::size_t i = 0; i < n; ++i) {
        // At least one byte, so that neither rounding nor a small factor produces an empty file.
        const auto t = static_cast<std::size_t>(std::max(1.0, std::round(pesos[i] * factor)));
        const Tipo tipo = TipoDe(i);
        char nome[64];
        std::snprintf(nome, sizeof nome, "%s%05zu.%s", prefixo, i,
                      tipo == Tipo::Texto ? "txt" : "bin");
        buf.resize(t);
        Gera(tipo, r, buf.data(), t);
        const std::string caminho = (pasta / nome).string();
        EscrevePlano(caminho, buf.data(), t);
        c.caminhos.push_back(caminho);
        c.tamanhos.push_back(t);
        c.total += t;
    }
    return c;
}

// The TRF container for the first n files of the corpus, built from the
// format directly; offsets receives each record's data offset.
std::vector<std::uint8_t> Contentor(const Corpus& c, std::size_t n,
                                    std::vector<std::size_t>& offsets) {
    // The fixed start of the container takes 7 bytes, the three letters and a 4-byte length. Each
    // record adds 1 byte for the length of the name, the name, 4 bytes for the length of the data,
    // and the data. One file of 100 bytes with a path of 30 characters gives 7 + 5 + 30 + 100 =
    // 142.
    std::size_t total = 7;
    for (std::size_t i = 0; i < n; ++i) total += 5 + c.caminhos[i].size() + c.tamanhos[i];
    std::vector<std::uint8_t> b(total);
    // Writes the low four bytes of v at p, lowest first, whatever the byte order of the machine:
    // 258 becomes 2, 1, 0, 0.
    auto int32 = [&](std::size_t p, std::size_t v) {
        for (int k = 0; k < 4; ++k)
            b[p + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    std::memcpy(b.data(), "TRF", 3);
    int32(3, total);
    std::size_t p = 7;
    offsets.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& nome = c.caminhos[i];
        // The length of the name has a single byte, so the corpus paths must not be longer than
        // 255 bytes. A deep --pasta lengthens all of them.
        b[p] = static_cast<std::uint8_t>(nome.size());
        std::memcpy(b.data() + p + 1, nome.data(), nome.size());
        p += 1 + nome.size();
        int32(p, c.tamanhos[i]);
        p += 4;
        std::ifstream f(nome, std::ios::binary);
        f.read(reinterpret_cast<char*>(b.data() + p), static_cast<std::streamsize>(c.tamanhos[i]));
        // read sets the stream to failed when it gets fewer bytes than asked, so a file that has
        // shrunk since CriaCorpus is caught here as well as one that cannot be opened.
        if (!f) throw std::runtime_error("cannot read " + nome);
        // Points past the record's header, straight at the data. The plain-write baselines write
        // from this offset and ConfereExtraccao compares from it.
        offsets.push_back(p);
        p += c.tamanhos[i];
    }
    return b;
}

// ---- Timing ----------------------------------------------------------------

using Relogio = std::chrono::steady_clock;

double Segundos(Relogio::time_point a, Relogio::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. An
// even count gives the mean of the two middle values: 1, 2, 4, 9 gives 3. v must not be empty.
double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One timed run: preparar (untimed), then medir (timed), then arrumar
// (untimed).
struct Corrida {
    // preparar and arrumar may be left empty, in which case Uma skips them; medir must be set.
    std::function<void()> preparar;
    std::function<void()> medir;
    std::function<void()> arrumar;
};

double Uma(const Corrida& c) {
    if (c.preparar) c.preparar();
    const auto a = Relogio::now();
    // When medir raises, arrumar does not run and the exception leaves through Intercala, so the
    // whole comparison ends there.
    c.medir();
    const auto b = Relogio::now();
    if (c.arrumar) c.arrumar();
    return Segundos(a, b);
}

// Runs every corrida reps times, interleaved and in alternating order, and
// returns the median time of each.
std::vector<double> Intercala(const std::vector<Corrida>& corridas, int reps) {
    std::vector<std::vector<double>> t(corridas.size());
    for (int r = 0; r < reps; ++r) {
        for (std::size_t k = 0; k < corridas.size(); ++k) {
            // Odd rounds go backwards: three runs are measured as 0 1 2, then 2 1 0. A slow drift
            // of the machine, or the effect of what ran just before, is thus spread over the runs.
            // The samples are filed under j, so the medians come back in the order of corridas
            // whatever the order of running.
            const std::size_t j = r % 2 ? corridas.size() - 1 - k : k;
            t[j].push_back(Uma(corridas[j]));
        }
    }
    std::vector<double> m;
    for (auto& v : t) m.push_back(Mediana(v));
    return m;
}

// ---- Peak memory -----------------------------------------------------------

std::int64_t RssAgora() {
    // The second number in statm is the count of resident pages. It is multiplied by the page
    // size, so 1000 pages of 4096 bytes give 4,096,000. A negative result tells the caller that
    // nothing could be read.
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long tamanho = 0, residente = 0;
    if (!f) return -1;
    const int lidos = std::fscanf(f, "%ld %ld", &tamanho, &residente);
    std::fclose(f);
    if (lidos != 2) return -1;
    return static_cast<std::int64_t>(residente) * ::sysconf(_SC_PAGESIZE);
}

bool RepoePico() {
    // Writing 5 here makes Linux set the peak resident mark back to the present resident size. The
    // text is buffered, so the kernel may first see it in fclose; that is why the result of fclose
    // counts. It is called before ok is looked at, so the file is closed in either case.
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Peak resident bytes that operacao adds over the child's own resident set
// just before it, measured in a forked child so earlier phases do not count.
// preparar runs in the child first and is not counted. -1 on failure.
// depois receives what stays resident over that base once operacao returns.
struct Pico {
    std::int64_t pico = -1;
    std::int64_t depois = -1;
};

Pico PicoMemoria(const std::function<void()>& preparar, const std::function<void()>& operacao) {
    // The child inherits a copy of any output still in the stdio buffers. Without this flush, a
    // message printed and flushed in the child would bring the parent's pending text out a second
    // time.
    std::fflush(nullptr);
    int tubo[2];
    if (::pipe(tubo) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(tubo[0]);
        // Both values start at -1, so a child that dies early and a child that reports a failure
        // look the same to the parent.
        std::int64_t rss[2] = {-1, -1};
        try {
            if (preparar) preparar();
            ::malloc_trim(0);  // freed heap pages would be reused without counting
            // The high-water mark starts at the resident set inherited at the
            // fork; bring it down to the current one.
            if (!RepoePico())
                throw std::runtime_error("cannot reset the peak (/proc/self/clear_refs)");
            // The base is taken after preparar, the trim and the reset, so what preparar leaves
            // resident is inside the base and not charged to operacao.
            rss[0] = RssAgora();
            operacao();
            rss[1] = RssAgora();
        } catch (const std::exception& e) {
            // The exception has to end here. If it went further, the child would go on running the
            // parent's code from the caller upwards, with a second report and a second cleaning up
            // of the work folder.
            std::fprintf(stderr, "  (child failed: %s)\n", e.what());
            rss[0] = -1;
        }
        (void)!::write(tubo[1], rss, sizeof rss);
        ::_exit(0);
    }
    ::close(tubo[1]);
    std::int64_t rss[2] = {-1, -1};
    // A child that was killed writes nothing; the read then finds the end of the pipe and the
    // figure is marked as failed. The message is a few bytes and fits in the pipe, so the child
    // does not wait for this read.
    if (::read(tubo[0], rss, sizeof rss) != static_cast<ssize_t>(sizeof rss)) rss[0] = -1;
    ::close(tubo[0]);
    int estado = 0;
    struct rusage uso {};
    // wait4 gives the resource use of this one child, where getrusage for children would give the
    // largest of all those reaped so far.
    if (::wait4(pid, &estado, 0, &uso) != pid || rss[0] < 0) return {};
    // ru_maxrss is in KiB on Linux. A peak of 300,000 KiB is 307,200,000 bytes; over a base of
    // 50,000,000 it leaves 257,200,000.
    return {static_cast<std::int64_t>(uso.ru_maxrss) * 1024 - rss[0], rss[1] - rss[0]};
}

// ---- Report ----------------------------------------------------------------

struct Linha {
    // A negative valor stands for a measurement that failed. The rows keep the order in which they
    // were added, and Imprime prints them at the end.
    std::string figura;
    double valor;
    std::string alvo;
    bool cumpre;
    std::string nota;
};

std::vector<Linha> g_tabela;

void Regista(std::string figura, double valor, double limite, std::string nota = {},
             std::string alvo = {}) {
    char a[32];
    // The target column shows the limit unless the caller gives its own text. That text changes
    // what is printed and nothing else: the comparison below uses limite.
    std::snprintf(a, sizeof a, "<= %.2f", limite);
    // The lower bound makes a failed measurement, which arrives as a negative number, count as
    // missed. Without it -1 would pass below any limit.
    g_tabela.push_back({std::move(figura), valor, alvo.empty() ? a : alvo,
                        valor >= 0 && valor <= limite, std::move(nota)});
}

// A reference figure with no target, to tell where a cost comes from.
void Referencia(std::string figura, double valor, std::string nota = {}) {
    // The fixed alvo text is what Imprime looks for to leave the mark blank, so the true given
    // here is not shown.
    g_tabela.push_back({std::move(figura), valor, "(reference)", true, std::move(nota)});
}

// The attribute lets the compiler check the arguments against the format, as it does for printf; 1
// and 2 are the positions of the format and of the first argument.
void Informa(const char* formato, ...) __attribute__((format(printf, 1, 2)));
void Informa(const char* formato, ...) {
    va_list ap;
    va_start(ap, formato);
    std::printf("  ");
    std::vprintf(formato, ap);
    std::printf("\n");
    va_end(ap);
    // Flushed line by line, so that progress shows during long measurements even when stdout is a
    // pipe or a file.
    std::fflush(stdout);
}

// Decimal megabytes. The figures labelled MiB are divided by 1048576 where they are made, so the
// two units differ by about 5 %.
double MB(std::size_t b) {
    return static_cast<double>(b) / 1e6;
}

// ---- Measurements ----------------------------------------------------------

struct Trabalho {
    Opcoes op;
    fs::path raiz;
    // Counts up and is not turned back, so a folder gets a new name even after the earlier ones
    // are gone. The first two calls might give ext1 and plano2.
    int contaPastas = 0;
    fs::path NovaPasta(const char* nome) {
        fs::path p = raiz / (std::string(nome) + std::to_string(++contaPastas));
        fs::create_directories(p);
        return p;
    }
};

void Adiciona(TrfBuilder& t, const Corpus& c, std::size_t n, const std::string& arquivo) {
    // Starts the archive and adds the first n files, but does not save it; a caller that wants the
    // file on disk goes on with GravaTrf.
    t.CriaTrf(arquivo);
    for (std::size_t i = 0; i < n; ++i) t.AdicionaFicheiro(c.caminhos[i]);
}

// One peak-memory figure against the container size C; alvo empty means the
// plain limit.
void MedeMemoria(const std::string& figura, const std::function<void()>& preparar,
                 const std::function<void()>& operacao, std::size_t C, double limite,
                 const std::string& alvo, const std::string& nota) {
    const Pico p = PicoMemoria(preparar, operacao);
    Informa("%s: peak %.1f MB over the base, %.1f MB still resident after", figura.c_str(),
            static_cast<double>(p.pico) / 1e6, static_cast<double>(p.depois) / 1e6);
    // The failure value is passed on as it is, because dividing -1 by a large C would show as zero
    // in the table.
    Regista(figura, p.pico < 0 ? -1 : static_cast<double>(p.pico) / static_cast<double>(C), limite,
            nota, alvo);
}

// Extracts every entry of t into pasta, as a front end does.
void ExtraiTodos(TrfBuilder& t, const std::string& pasta) {
    // The destination comes from CaminhoDestino, the same call that ConfereExtraccao and the plain
    // writes use, so the three agree on where an entry lands.
    for (const auto& e : t.ficheiros())
        t.ExtrairFicheiro(e.nome, pacotim::PacotimMain::CaminhoDestino(pasta, e.nome));
}

// Checks that pasta holds exactly the entries' bytes.
void ConfereExtraccao(const Corpus& c, std::size_t n, const std::vector<std::uint8_t>& contentor,
                      const std::vector<std::size_t>& offsets, const std::string& pasta) {
    std::size_t erradas = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A file that is missing makes LeTudo raise, which stops the run; just files that exist
        // with other bytes are counted.
        const auto b = LeTudo(pacotim::PacotimMain::CaminhoDestino(pasta, c.caminhos[i]));
        // The length is compared first. Without that, a longer file could carry the byte
        // comparison past the end of the container.
        if (b.size() != c.tamanhos[i] ||
            !std::equal(b.begin(), b.end(),
                        contentor.begin() + static_cast<std::ptrdiff_t>(offsets[i])))
            ++erradas;
    }
    if (erradas) Informa("FAULT: %zu extracted files differ from their entries", erradas);
}

// Extract all: ExtrairFicheiro per entry into a fresh folder, against
// open/write/close of the same bytes into another fresh folder, and, for
// reference, the same bytes written to temporary files renamed into place.
void ComparaExtraccao(Trabalho& w, TrfBuilder& t, const Corpus& c, std::size_t n,
                      const std::vector<std::uint8_t>& contentor,
                      const std::vector<std::size_t>& offsets, int reps,
                      const std::string& rotulo) {
    std::string destino;
    std::vector<std::string> planos;
    // The check against the container reads all the files back, so it is done after the first
    // repetition and skipped in the later ones.
    bool conferido = false;
    // Makes a new folder and works out the paths before the clock starts. In the archive's own run
    // CaminhoDestino is called inside ExtraiTodos, so its cost falls within the timed part there.
    auto destinos = [&](const char* nome) {
        destino = w.NovaPasta(nome).string();
        planos.clear();
        for (std::size_t i = 0; i < n; ++i)
            planos.push_back(pacotim::PacotimMain::CaminhoDestino(destino, c.caminhos[i]));
    };
    // destino is shared by the three runs. This works because Intercala runs them one at a time,
    // and each sets it again in its preparar.
    auto arruma = [&] { fs::remove_all(destino); };
    std::vector<Corrida> cs(3);
    cs[0] = {[&] { destino = w.NovaPasta("ext").string(); }, [&] { ExtraiTodos(t, destino); },
             [&] {
                 if (!conferido) ConfereExtraccao(c, n, contentor, offsets, destino);
                 conferido = true;
                 arruma();
             }};
    cs[1] = {[&] { destinos("plano"); },
             [&] {
                 for (std::size_t i = 0; i < n; ++i)
                     EscrevePlano(planos[i], contentor.data() + offsets[i], c.tamanhos[i]);
             },
             arruma};
    cs[2] = {[&] { destinos("renomeado"); },
             [&] {
                 for (std::size_t i = 0; i < n; ++i)
                     EscreveRenomeando(planos[i], contentor.data() + offsets[i], c.tamanhos[i]);
             },
             arruma};
    const auto m = Intercala(cs, reps);
    Informa("extract all: ExtrairFicheiro %.3f s, plain writes %.3f s, temp file + rename %.3f s",
            m[0], m[1], m[2]);
    // 1.25 lets the archive's extraction take a quarter longer than bare writes of the same bytes.
    Regista(rotulo + "extract all / plain writes", m[0] / m[1], 1.25);
    Referencia(rotulo + "temp+rename writes / plain writes", m[2] / m[1],
               "the least an atomic replacement costs");
}

// Open: AbreTrf against one bare uncompress of the stored stream into a fresh
// buffer, and, for reference, reading the file plainly and then uncompress.
void ComparaAbertura(const std::string& arquivo, const std::vector<std::uint8_t>& envelope,
                     std::size_t n, std::size_t C, int reps, const std::string& rotulo,
                     const std::string& nota, double limite = 0.6) {
    auto descomprime = [C](const std::uint8_t* fluxo, std::size_t m) {
        // On entry len is the room in out, on return the number of bytes produced. It must come
        // back equal to C, or the stream did not hold this container.
        uLongf len = static_cast<uLongf>(C);
        // A new malloc block in each run makes uncompress meet fresh pages, as a program that
        // opens one archive would, and without a fill beforehand.
        auto* out = static_cast<Bytef*>(std::malloc(C));
        const int rc = uncompress(out, &len, fluxo, static_cast<uLong>(m));
        std::free(out);
        if (rc != Z_OK || len != C) throw std::runtime_error("uncompress failed");
    };
    TrfBuilder t;
    std::vector<Corrida> cs(3);
    // t is emptied before the clock starts, so freeing the previous archive is not part of the
    // open. The checks on the entry count and the total come after the clock has stopped.
    cs[0] = {[&] { t = TrfBuilder(); }, [&] { t.AbreTrf(arquivo); },
             [&] {
                 if (static_cast<std::size_t>(t.nFicheiros()) != n ||
                     t.TotalContentor() != static_cast<std::int64_t>(C))
                     Informa("FAULT: opened archive has %d entries", t.nFicheiros());
                 t = TrfBuilder();
             }};
    // The first 4 bytes of the stored file are a length and not part of the zlib stream, so the
    // stream starts at offset 4 and is 4 bytes shorter than the file.
    cs[1].medir = [&] { descomprime(envelope.data() + 4, envelope.size() - 4); };
    cs[2].medir = [&] {
        Buffer lido;  // fresh each time, as the core's
        LePlano(arquivo, lido);
        // The bytes come from the file just read; envelope lends nothing but its length here.
        descomprime(lido.p.get() + 4, envelope.size() - 4);
    };
    const auto m = Intercala(cs, reps);
    Informa("open: AbreTrf %.3f s, uncompress %.3f s, plain read + uncompress %.3f s", m[0], m[1],
            m[2]);
    Regista(rotulo + "open (AbreTrf) / uncompress", m[0] / m[1], limite, nota);
    Referencia(rotulo + "open / (plain read + uncompress)", m[0] / m[2],
               "the stored file must be read first");
}

// The time of a shell command, or -1 when it fails.
double TempoComando(const std::string& comando) {
    // The time includes starting the shell and the program. For a corpus of many megabytes this is
    // small beside the work.
    const auto a = Relogio::now();
    const int rc = std::system(comando.c_str());
    const auto b = Relogio::now();
    return rc == 0 ? Segundos(a, b) : -1;
}

bool Existe(const char* programa) {
    // "command -v" succeeds when the shell can find the name. Its output is discarded and just the
    // status is used.
    return std::system(("command -v " + std::string(programa) + " >/dev/null 2>&1").c_str()) == 0;
}

// Sets the thread count and, on request, the exact form. The other settings keep the defaults of
// Compressao.
TrfBuilder ComCompressao(unsigned threads, bool exacta = false) {
    TrfBuilder t;
    pacotim::modCompression::Compressao z;
    z.threads = threads;
    if (exacta) z.forma = pacotim::modCompression::Forma::Exacta;
    t.DefineCompressao(z);
    return t;
}

// True when uncompress gives exactly the container back from the envelope.
bool DevolveOContentor(const std::vector<std::uint8_t>& envelope,
                       const std::vector<std::uint8_t>& contentor) {
    const std::size_t C = contentor.size();
    uLongf len = static_cast<uLongf>(C);
    std::vector<std::uint8_t> out;
    // reserve gives room without filling it with zeros. The vector's own size stays 0, so the
    // result is reached through data() and len.
    out.reserve(C);
    // The tests depend on their order: the comparison of C bytes runs once uncompress has
    // succeeded and given that many.
    return uncompress(out.data(), &len, envelope.data() + 4,
                      static_cast<uLong>(envelope.size() - 4)) == Z_OK &&
           len == C && std::memcmp(out.data(), contentor.data(), C) == 0;
}

// Declared ahead because Maximas uses it above the place where it is defined.
std::vector<std::uint8_t> ContentorDeLeitura(std::size_t alvo, bool pobre, std::size_t& registos);

// The maximum form (pacotim-cli --max) of one container: the envelope writer
// on every hardware thread against one compress2 at level 9 of the same
// container, its stream size against compress2's, and its bytes checked with
// uncompress. Reference rows carry no target.
void Maxima(Trabalho& w, const std::string& rotulo, const std::vector<std::uint8_t>& contentor,
            bool referencia) {
    const std::size_t C = contentor.size();
    const std::string arquivo = (w.raiz / "maximo.trf").string();
    const unsigned N = pacotim::modCompression::ThreadsDaMaquina();
    // Set inside the second run and read after Intercala. Repetitions give the same value, since
    // compress2 gets the same input and level.
    std::size_t tamanhoCompress2 = 0;
    std::vector<Corrida> cs;
    cs.push_back({[&] {
                      // The old file is removed and pending writes are sent to disk first.
                      // Otherwise the writeback of an earlier run could slow this one down.
                      fs::remove(arquivo);
                      ::sync();
                  },
                  [&] {
                      pacotim::modCompression::Compressao z;
                      z.forma = pacotim::modCompression::Forma::Maxima;
                      pacotim::modCompression::EscritorEnvelope e(
                          arquivo, static_cast<std::int32_t>(C), 9, z);
                      e.Escreve(contentor.data(), C);
                      e.Conclui();
                  },
                  {}});
    cs.push_back({{}, [&] {
                      // compressBound is the most that compress2 can need for this length, so the
                      // buffer cannot turn out too small, even for random data.
                      uLongf len = compressBound(static_cast<uLong>(C));
                      std::vector<std::uint8_t> out;
                      out.reserve(len);
                      if (compress2(out.data(), &len, contentor.data(), static_cast<uLong>(C),
                                    9) != Z_OK)
                          throw std::runtime_error("compress2 failed");
                      tamanhoCompress2 = len;
                  },
                  {}});
    const auto m = Intercala(cs, w.op.repeticoes);
    const std::vector<std::uint8_t> envelope = LeTudo(arquivo);
    // The 4-byte length is taken off, so that stream is compared with stream.
    const double tamanho =
        static_cast<double>(envelope.size() - 4) / static_cast<double>(tamanhoCompress2);
    Informa("%s--max: container %.1f MB, compress2(9) stores %.1f %%; %u threads %.3f s, "
            "compress2(9) %.3f s; stream %.1f MB",
            rotulo.c_str(), MB(C), 100.0 * static_cast<double>(tamanhoCompress2) / static_cast<double>(C),
            N, m[0], m[1], MB(envelope.size() - 4));
    const std::string nota = "N = " + std::to_string(N);
    if (referencia) {
        Referencia(rotulo + "--max size / compress2 size", tamanho);
        Referencia(rotulo + "--max, N threads / compress2(9)", m[0] / m[1], nota);
    } else {
        // The maximum form must save at least 4 % against compress2 at level 9 and may take three
        // times as long while using all the threads.
        Regista(rotulo + "--max size / compress2 size", tamanho, 0.96);
        Regista(rotulo + "--max, N threads / compress2(9)", m[0] / m[1], 3.0, nota);
    }
    if (!DevolveOContentor(envelope, contentor))
        Informa("FAULT: uncompress does not give the container back from --max");
    fs::remove(arquivo);
}

// The maximum form's rows: on the mixed container of the reading figures,
// and for reference on a poorly compressible one.
void Maximas(Trabalho& w, const std::vector<std::uint8_t>& pobre) {
    std::size_t registos = 0;
    // About 200 MB at scale 1. registos is filled because the function requires it, and its value
    // is not used here.
    Maxima(w, "mixed: ",
           ContentorDeLeitura(static_cast<std::size_t>(200e6 * w.op.escala), false, registos),
           false);
    Maxima(w, "poor: ", pobre, true);
}

// Save, open and extract of the large corpus against bare zlib, pigz and
// plain writes.
void Grande(Trabalho& w, const Corpus& c) {
    const std::size_t n = c.caminhos.size();
    const std::string arquivo = (w.raiz / "grande.trf").string();
    const int reps = w.op.repeticoes;
    const unsigned N = pacotim::modCompression::ThreadsDaMaquina();

    std::vector<std::size_t> offsets;
    // Built without the archive object, so it serves both as input for the zlib and pigz baselines
    // and as an independent check of what the archive stored.
    const std::vector<std::uint8_t> contentor = Contentor(c, n, offsets);
    const std::size_t C = contentor.size();
    Informa("container %.1f MB, %zu entries; %u hardware threads", MB(C), n, N);
    const std::string ficheiroContentor = (w.raiz / "contentor.bin").string();
    // pigz works on a file, so the same container is also put on disk.
    EscrevePlano(ficheiroContentor, contentor.data(), C);

    // Save: GravaTrf of a new archive whose entries were all added (the adds
    // are untimed), with N threads against pigz -9 -z -p N on the same
    // container, and with one thread and in the exact form against one
    // compress2 at level 9.
    std::vector<std::uint8_t> fluxo;
    {
        TrfBuilder t;
        std::map<std::size_t, std::size_t> tamanhoDe;  // stored size by block size
        // A new archive: nothing at its path yet.
        auto grava = [&](unsigned threads, bool exacta, std::size_t bloco = 0) {
            return Corrida{[&, threads, exacta, bloco] {
                               fs::remove(arquivo);
                               ::sync();  // no earlier run's writeback in this one's sync
                               t = ComCompressao(threads, exacta);
                               // A block size replaces the settings made just above as a whole,
                               // exacta included. The calls with a block size pass false for it,
                               // so nothing is lost.
                               if (bloco) {
                                   pacotim::modCompression::Compressao z;
                                   z.threads = threads;
                                   z.bloco = bloco;
                                   t.DefineCompressao(z);
                               }
                               Adiciona(t, c, n, arquivo);
                           },
                           [&] { t.GravaTrf(); },
                           [&, bloco] {
                               // The size is read while this run's file is still there; the next
                               // preparar of any save deletes it.
                               if (bloco) tamanhoDe[bloco] = fs::file_size(arquivo);
                               t = TrfBuilder();
                           }};
        };
        // The order of cs fixes the indices used below: 0 to 2 are these saves, 3 is compress2, 4
        // and 5 are pigz and pigz with sync when it is installed. The block sizes come last,
        // starting at base, which is 4 without pigz and 6 with it.
        std::vector<Corrida> cs = {grava(N, false), grava(1, false), grava(1, true)};
        cs.push_back({{}, [&] {
                          uLongf len = compressBound(static_cast<uLong>(C));
                          std::vector<std::uint8_t> out;
                          out.reserve(len);  // not zero-filled
                          if (compress2(out.data(), &len, contentor.data(), static_cast<uLong>(C),
                                        9) != Z_OK)
                              throw std::runtime_error("compress2 failed");
                          // Kept for later: its length is the compress2 size that the stream size
                          // and the memory limit are measured against.
                          fluxo.assign(out.data(), out.data() + len);
                      },
                      {}});
        const bool pigz = Existe("pigz");
        const std::string saidaPigz = (w.raiz / "pigz.zz").string();
        const std::string comando = "pigz -9 -z -p " + std::to_string(N) + " -c " +
                                    ficheiroContentor + " > " + saidaPigz;
        if (pigz) {
            // Without pigz no runs are added for it and its rows are left out of the table.
            cs.push_back({[] { ::sync(); },
                          [&] {
                              if (TempoComando(comando) < 0) throw std::runtime_error("pigz failed");
                          },
                          {}});
            // The save also syncs the archive to disk before it renames it.
            cs.push_back({[] { ::sync(); },
                          [&] {
                              // The sync after && covers this one file and runs inside the timed
                              // command, so its cost is in the figure.
                              if (TempoComando(comando + " && sync " + saidaPigz) < 0)
                                  throw std::runtime_error("pigz failed");
                          },
                          {}});
        }
        // Remembers where the block runs start, since that depends on whether pigz is there.
        const std::size_t base = cs.size();
        for (std::size_t bloco : {64u << 10, 128u << 10, 256u << 10, 1u << 20})
            cs.push_back(grava(N, false, bloco));
        const auto m = Intercala(cs, reps);
        Informa("save: GravaTrf %u threads %.3f s, 1 thread %.3f s, exact %.3f s; compress2(9) "
                "%.3f s; pigz -9 -z -p %u %s",
                N, m[0], m[1], m[2], m[3], N,
                pigz ? (std::to_string(m[4]) + " s").c_str() : "not installed");
        if (pigz) {
            Regista("save, N threads / pigz -9 -z -p N", m[0] / m[4], 1.0,
                    "N = " + std::to_string(N));
            const std::size_t tamanhoPigz = fs::file_size(saidaPigz);
            Referencia("pigz stream / compress2 stream",
                       static_cast<double>(tamanhoPigz) / static_cast<double>(fluxo.size()));
        }
        if (pigz) Referencia("save, N threads / (pigz -9 -z -p N + sync)", m[0] / m[5]);
        const char* nomesBlocos[] = {"64 KiB", "128 KiB", "256 KiB", "1 MiB"};
        const std::size_t blocos[] = {64u << 10, 128u << 10, 256u << 10, 1u << 20};
        for (std::size_t k = 0; k < 4; ++k) {
            // All the sizes and times are given relative to the 256 KiB run, which is index 2 of
            // the list; its own row comes out as 1.
            const double tam = static_cast<double>(tamanhoDe[blocos[k]]) /
                               static_cast<double>(tamanhoDe[256u << 10]);
            Referencia(std::string("blocks of ") + nomesBlocos[k] + ": time / 256 KiB",
                       m[base + k] / m[base + 2],
                       "size / 256 KiB: " + std::to_string(tam).substr(0, 7));
        }
        // On one thread the save may cost 6 % more than a bare compress2 of the same container,
        // and that includes reading the files and writing the archive.
        Regista("save, 1 thread / compress2(9)", m[1] / m[3], 1.06);
        Referencia("save, exact form / compress2(9)", m[2] / m[3]);
        Referencia("save, 1 thread / save, N threads", m[1] / m[0]);
    }
    // The stored stream: the parallel form against compress2's.
    {
        // The timed runs leave behind the file of whichever save ran last, which may be the exact
        // form or another block size. This untimed save puts the default form at arquivo, and the
        // sections below read that file.
        TrfBuilder t = ComCompressao(N);
        Adiciona(t, c, n, arquivo);
        t.GravaTrf();
    }
    const std::vector<std::uint8_t> envelope = LeTudo(arquivo);
    const std::size_t c9 = fluxo.size();
    Informa("stored archive %.1f MB (%.1f %% of the container)", MB(envelope.size()),
            100.0 * static_cast<double>(c9) / static_cast<double>(C));
    // At most one part in a thousand larger than the single stream of compress2: 100 KB on a
    // stream of 100 MB.
    Regista("stream size / compress2 size",
            static_cast<double>(envelope.size() - 4) / static_cast<double>(c9), 1.001);
    if (!DevolveOContentor(envelope, contentor))
        Informa("FAULT: uncompress does not give the container back");
    if (pacotim::modCompression::MaximaDisponivel()) Maximas(w, contentor);

    ComparaAbertura(arquivo, envelope, n, C, reps, "", {});

    {
        TrfBuilder t;
        t.AbreTrf(arquivo);
        ComparaExtraccao(w, t, c, n, contentor, offsets, reps, "");
    }

    // Peak memory, each in its own child.
    const double cc = static_cast<double>(c9) / static_cast<double>(C);
    char alvo[48];
    std::snprintf(alvo, sizeof alvo, "<= 1.2 + %.2f", cc);
    {
        TrfBuilder t;
        // The assignment yields t itself, so the files are added to the archive that the second
        // function saves. Both run in the child; the parent's t stays empty.
        const Pico p = PicoMemoria([&] { Adiciona(t = ComCompressao(N), c, n, arquivo); },
                                   [&] { t.GravaTrf(); });
        // A flat 64 MiB and one more for each thread, 72 MiB with 8 threads, with no term for the
        // size of the archive.
        const double limite = 64.0 + N;
        Informa("new archive's save: peak %.1f MiB over the base (after the adds)",
                static_cast<double>(p.pico) / 1048576.0);
        char a[48];
        std::snprintf(a, sizeof a, "<= %.0f MiB", limite);
        Regista("save peak RSS, MiB (64 + N x 1)", static_cast<double>(p.pico) / 1048576.0,
                limite, "whatever the archive's size", a);
    }
    {
        TrfBuilder t;
        MedeMemoria(
            "open peak RSS / container", {}, [&] { t.AbreTrf(arquivo); }, C, 1.2 + cc, alvo,
            "+ compressed/container");
    }
    {
        TrfBuilder t;
        // The child has its own memory but shares the file system, so what it saves stays on disk.
        // Nothing after this in the function reads arquivo again; a new measurement on it would
        // have to come earlier.
        const Pico p = PicoMemoria({}, [&] {
            t.AbreTrf(arquivo);
            t.AdicionaFicheiro(c.caminhos[0]);
            t.GravaTrf();
        });
        // The row is given as a share of this limit, so 1.0 is the target whatever the scale.
        const double limite = 1.1 * static_cast<double>(C) + 64.0 * 1048576.0;
        Informa("add one file to the opened archive: peak %.1f MB, limit %.1f MB",
                static_cast<double>(p.pico) / 1e6, limite / 1e6);
        Regista("add one file: peak RSS / (1.1 x container + 64 MiB)",
                static_cast<double>(p.pico) / limite, 1.0, "base before AbreTrf");
    }

    // The longest gap between two pumped events while one 200 MB entry is
    // saved on one core (as under taskset -c 0), in a child.
    {
        const std::string grande = (w.raiz / "uma_entrada.bin").string();
        {
            const std::size_t t = static_cast<std::size_t>(200e6 * w.op.escala);
            std::vector<std::uint8_t> b(t);
            Xorshift r(7);
            // Filled in slices of 1 MiB, each with the type of its own index, so that the single
            // entry holds text, random and repetitive parts. The last slice is cut to the length
            // left.
            for (std::size_t i = 0; i < t; i += 1 << 20)
                Gera(TipoDe(i >> 20), r, b.data() + i, std::min<std::size_t>(1 << 20, t - i));
            EscrevePlano(grande, b.data(), t);
        }
        // Two pairs of longest gap in milliseconds and number of pumps, first for the default
        // threads, then for N. The gaps start at -1, so a pipe that cannot be made shows as a
        // missed target.
        double resultado[4] = {-1, 0, -1, 0};
        int tubo[2];
        if (::pipe(tubo) == 0) {
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(tubo[0]);
                cpu_set_t um;
                CPU_ZERO(&um);
                CPU_SET(0, &um);
                double r[4] = {-1, 0, -1, 0};
                try {
                    // The affinity is set in the child, so the parent keeps all its cores. Threads
                    // started later inherit it, which puts the save's workers on the same core. If
                    // core 0 is not allowed the child raises and the gaps stay at -1.
                    if (::sched_setaffinity(0, sizeof um, &um) != 0)
                        throw std::runtime_error("sched_setaffinity");
                    // The default number of threads, then as many as the
                    // machine has, all on the one core.
                    for (int k = 0; k < 2; ++k) {
                        TrfBuilder t = ComCompressao(k == 0 ? 0 : N);
                        t.CriaTrf((w.raiz / "gap.trf").string());
                        t.AdicionaFicheiro(grande);
                        auto ultima = Relogio::now();
                        double maior = 0;
                        int bombas = 0;
                        {
                            // The callback is installed for the lifetime of bomba. The inner block
                            // ends that lifetime right after the save, before the results are
                            // read.
                            const pacotim::plataforma::BombaActiva bomba([&] {
                                const auto agora = Relogio::now();
                                // The first call has no pump before it, so it just sets ultima.
                                // With pumps at 10, 40 and 55 ms the gaps are 30 and 15, and 30 is
                                // kept.
                                if (bombas++ > 0) maior = std::max(maior, Segundos(ultima, agora));
                                ultima = agora;
                            });
                            t.GravaTrf();
                        }
                        // k = 0 fills places 0 and 1, k = 1 fills 2 and 3. Seconds become
                        // milliseconds here.
                        r[2 * k] = maior * 1000;
                        r[2 * k + 1] = bombas;
                    }
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "  (child failed: %s)\n", e.what());
                }
                (void)!::write(tubo[1], r, sizeof r);
                ::_exit(0);
            }
            ::close(tubo[1]);
            if (::read(tubo[0], resultado, sizeof resultado) != sizeof resultado) resultado[0] = -1;
            ::close(tubo[0]);
            int estado;
            ::waitpid(pid, &estado, 0);
        }
        Informa("one %.0f MB entry saved on core 0: default threads: %.0f pumps, longest gap %.1f "
                "ms; %u threads: %.0f pumps, longest gap %.1f ms",
                200 * w.op.escala, resultado[1], resultado[0], N, resultado[3], resultado[2]);
        Regista("longest gap between pumps, ms, 1 core", resultado[0], 100, "one 200 MB entry",
                "<= 100 ms");
        Referencia("the same with -j N on the one core, ms", resultado[2]);
        fs::remove(grande);
    }
}

// Per-entry costs at 4,096 entries against 32,767, with the bare baselines
// at 32,767 for reference.
void Escala(Trabalho& w, const Corpus& c) {
    // The second count is about 8 times the first. A cost that grows in line with the entries
    // gives a per-entry ratio near 1, and one that grows with their square gives about 8, so the
    // limit of 1.5 tells the two apart.
    constexpr std::array<std::size_t, 2> kN = {4096, 32767};
    const int reps = w.op.repeticoes;
    // The cheap measurements are short and noisy, so they get at least five repetitions.
    const int repsBaratas = std::max(reps, 5);
    std::array<std::string, 2> arquivos;
    for (std::size_t k = 0; k < 2; ++k)
        arquivos[k] = (w.raiz / ("pequeno" + std::to_string(kN[k]) + ".trf")).string();

    struct Par {
        const char* nome;
        std::array<double, 2> t;
    };
    std::vector<Par> pares;
    // faz(k) builds the run for the count kN[k]. Both counts are measured interleaved, and the
    // pair of medians goes to pares for the table below.
    auto mede = [&](const char* nome, int r, const std::function<Corrida(std::size_t)>& faz) {
        std::vector<Corrida> cs = {faz(0), faz(1)};
        const auto m = Intercala(cs, r);
        pares.push_back({nome, {m[0], m[1]}});
    };

    std::array<TrfBuilder, 2> ts;
    // The inner lambdas capture k by value because they run after faz has returned. The two
    // archives have their own places in ts.
    mede("add", repsBaratas, [&](std::size_t k) {
        return Corrida{[&ts, k] { ts[k] = TrfBuilder(); },
                       [&, k] { Adiciona(ts[k], c, kN[k], arquivos[k]); },
                       [&ts, k] { ts[k] = TrfBuilder(); }};
    });
    mede("remove one name per call", reps, [&](std::size_t k) {
        return Corrida{[&, k] {
                           ts[k] = TrfBuilder();
                           Adiciona(ts[k], c, kN[k], arquivos[k]);
                       },
                       [&, k] {
                           // One call per name, in the order of adding, so an implementation that
                           // searches or shifts the whole list for each call would show here.
                           for (std::size_t i = 0; i < kN[k]; ++i)
                               ts[k].RemoveFicheiro(c.caminhos[i]);
                       },
                       [&ts, k] {
                           // The check is untimed and tells a fast removal from one that removed
                           // nothing.
                           if (ts[k].nFicheiros() != 0)
                               Informa("FAULT: entries left after removal");
                           ts[k] = TrfBuilder();
                       }};
    });
    std::vector<std::string> nomes(c.caminhos.begin(), c.caminhos.end());
    mede("remove all in one call", repsBaratas, [&](std::size_t k) {
        return Corrida{[&, k] {
                           ts[k] = TrfBuilder();
                           Adiciona(ts[k], c, kN[k], arquivos[k]);
                       },
                       [&, k] {
                           // The list of names is copied inside the timed part, so its cost counts
                           // for both sizes.
                           ts[k].RemoveFicheiros(std::vector<std::string>(
                               nomes.begin(), nomes.begin() + static_cast<std::ptrdiff_t>(kN[k])));
                       },
                       [&ts, k] {
                           if (ts[k].nFicheiros() != 0)
                               Informa("FAULT: entries left after removal");
                           ts[k] = TrfBuilder();
                       }};
    });
    // These saves leave both archives on disk, and the open and extraction below read them. It has
    // to stay ahead of those two.
    mede("save (GravaTrf)", reps, [&](std::size_t k) {
        return Corrida{[&, k] {
                           ts[k] = TrfBuilder();
                           Adiciona(ts[k], c, kN[k], arquivos[k]);
                       },
                       [&ts, k] { ts[k].GravaTrf(); }, [&ts, k] { ts[k] = TrfBuilder(); }};
    });
    mede("open (AbreTrf)", repsBaratas, [&](std::size_t k) {
        return Corrida{[&ts, k] { ts[k] = TrfBuilder(); }, [&, k] { ts[k].AbreTrf(arquivos[k]); },
                       [&ts, k] { ts[k] = TrfBuilder(); }};
    });
    std::array<std::string, 2> destinos;
    mede("extract all", reps, [&](std::size_t k) {
        return Corrida{[&, k] {
                           // Opening is part of the preparation here, so the figure is the cost of
                           // writing the entries out.
                           ts[k] = TrfBuilder();
                           ts[k].AbreTrf(arquivos[k]);
                           destinos[k] = w.NovaPasta("extp").string();
                       },
                       [&, k] { ExtraiTodos(ts[k], destinos[k]); },
                       [&, k] {
                           fs::remove_all(destinos[k]);
                           ts[k] = TrfBuilder();
                       }};
    });

    for (const auto& p : pares) {
        // Seconds for the whole set become microseconds for each entry: 0.0410 s over 4,096
        // entries is about 10 us.
        const double e4 = p.t[0] / static_cast<double>(kN[0]) * 1e6;
        const double e32 = p.t[1] / static_cast<double>(kN[1]) * 1e6;
        Informa("%-26s 4,096: %9.4f s (%8.2f us/entry)   32,767: %9.4f s (%8.2f us/entry)", p.nome,
                p.t[0], e4, p.t[1], e32);
        Regista(std::string("per entry 32767/4096: ") + p.nome, e32 / e4, 1.5);
    }

    // The same three comparisons as for the large corpus, on 32,767 small
    // files, for reference: fixed per-file costs dominate here.
    std::vector<std::size_t> offsets;
    // Rebuilt for the small files, together with their offsets, as Grande does for its own corpus.
    const auto contentor = Contentor(c, kN[1], offsets);
    const std::size_t C = contentor.size();
    const auto envelope = LeTudo(arquivos[1]);
    Informa("32,767 entries: container %.1f MB, stored %.1f MB", MB(C), MB(envelope.size()));
    {
        TrfBuilder t;
        Buffer buf;
        std::vector<Corrida> cs(3);
        cs[0] = {[&] { Adiciona(t = TrfBuilder(), c, kN[1], arquivos[1]); }, [&] { t.GravaTrf(); },
                 [&] { t = TrfBuilder(); }};
        // The runs are filled out of order, but the indices count: 1 is compress2 and 2 is the
        // plain reading. buf lives across the loop and settles at the largest file, so reading
        // soon stops allocating.
        cs[2].medir = [&] {
            for (std::size_t i = 0; i < kN[1]; ++i) LePlano(c.caminhos[i], buf);
        };
        cs[1].medir = [&] {
            uLongf len = compressBound(static_cast<uLong>(C));
            std::vector<std::uint8_t> out;
            out.reserve(len);
            if (compress2(out.data(), &len, contentor.data(), static_cast<uLong>(C), 9) != Z_OK)
                throw std::runtime_error("compress2 failed");
        };
        const auto m = Intercala(cs, reps);
        Informa("save: GravaTrf %.3f s, compress2(9) %.3f s, reading the files plainly %.3f s",
                m[0], m[1], m[2]);
        Regista("32,767 small: save / compress2(9)", m[0] / m[1], 1.05);
        // The save has to read its files and compress them, so the sum of the two bare costs is
        // the fairer measure beside the row above.
        Referencia("32,767 small: save / (plain reads + compress2)", m[0] / (m[1] + m[2]),
                   "new entries must be read from their files");
    }
    ComparaAbertura(arquivos[1], envelope, kN[1], C, repsBaratas,
                    "32,767 small: ", "builds a 32,767-entry catalogue");
    {
        TrfBuilder t;
        t.AbreTrf(arquivos[1]);
        ComparaExtraccao(w, t, c, kN[1], contentor, offsets, reps, "32,767 small: ");
    }
    const double cc = static_cast<double>(envelope.size() - 4) / static_cast<double>(C);
    char alvo[48];
    std::snprintf(alvo, sizeof alvo, "<= 1.2 + %.2f", cc);
    {
        TrfBuilder t;
        MedeMemoria(
            "32,767 small: save peak RSS / container", [&] { Adiciona(t, c, kN[1], arquivos[1]); },
            [&] { t.GravaTrf(); }, C, 2.2, {}, "base after the adds");
    }
    {
        TrfBuilder t;
        MedeMemoria(
            "32,767 small: open peak RSS / container", {}, [&] { t.AbreTrf(arquivos[1]); }, C,
            1.2 + cc, alvo, "includes the catalogue");
    }
}

// The tool's extraction of 20,000 small files on 1, 2, 4 and every hardware
// thread (the tool's default), against plain sequential open/write/close of
// the same bytes, all interleaved in one measurement.
void ExtraccaoParalela(Trabalho& w, const Corpus& c) {
    // Capped by the corpus, so a smaller one would still run, under the same row names.
    const std::size_t n = std::min<std::size_t>(20000, c.caminhos.size());
    const unsigned N = pacotim::modCompression::ThreadsDaMaquina();
    const std::string arquivo = (w.raiz / "vinte_mil.trf").string();
    {
        TrfBuilder t;
        Adiciona(t, c, n, arquivo);
        t.GravaTrf();
    }
    std::vector<std::size_t> offsets;
    const auto contentor = Contentor(c, n, offsets);
    TrfBuilder t;
    // One open archive serves all the thread counts, so opening it is in none of the times.
    t.AbreTrf(arquivo);
    std::vector<std::string> nomes(c.caminhos.begin(),
                                   c.caminhos.begin() + static_cast<std::ptrdiff_t>(n));
    std::string destino;
    pacotim::PlanoExtraccao planoExtj;
    std::vector<std::string> planos;
    bool conferido = false;
    std::vector<unsigned> contagens;
    // Keeps the counts the machine can run in parallel and drops repeats. 8 threads give 1, 2, 4,
    // 8; 4 give 1, 2, 4; 2 give 1, 2.
    for (unsigned k : {1u, 2u, 4u, N})
        if (k <= N && std::find(contagens.begin(), contagens.end(), k) == contagens.end())
            contagens.push_back(k);
    std::vector<Corrida> cs;
    for (unsigned k : contagens) {
        // The folder and the plan are made before the clock starts. The timed part then covers the
        // choice of entries and their writing.
        cs.push_back({[&] {
                          destino = w.NovaPasta("extj").string();
                          planoExtj = pacotim::PlaneiaExtraccao(t, nomes, destino);
                      },
                      [&, k] {
                          pacotim::ExtraiPlano(
                              t, planoExtj,
                              pacotim::Escolhidos(planoExtj, pacotim::Substituicao::Substituir),
                              pacotim::Substituicao::Substituir, k,
                              [](std::size_t, const pacotim::ResultadoExtraccao& r) {
                                  // An entry that was not written raises its error, so that a
                                  // failed extraction is not taken for a quick one.
                                  if (!r.escrito) throw std::runtime_error(r.erro);
                              });
                      },
                      [&] {
                          if (!conferido) ConfereExtraccao(c, n, contentor, offsets, destino);
                          conferido = true;
                          fs::remove_all(destino);
                      }});
    }
    // Added after all the thread counts, which is why its median is read with m.back().
    cs.push_back({[&] {
                      destino = w.NovaPasta("planoj").string();
                      planos.clear();
                      for (std::size_t i = 0; i < n; ++i)
                          planos.push_back(
                              pacotim::PacotimMain::CaminhoDestino(destino, c.caminhos[i]));
                  },
                  [&] {
                      for (std::size_t i = 0; i < n; ++i)
                          EscrevePlano(planos[i], contentor.data() + offsets[i], c.tamanhos[i]);
                  },
                  [&] { fs::remove_all(destino); }});
    const auto m = Intercala(cs, std::max(w.op.repeticoes, 5));
    const double plano = m.back();
    for (std::size_t k = 0; k < contagens.size(); ++k) {
        const unsigned threads = contagens[k];
        Informa("20,000 small files: parallel extraction (%u thread%s) %.3f s, plain writes %.3f s",
                threads, threads == 1 ? "" : "s", m[k], plano);
        // The row with a target is the one for all the threads of the machine. There the tool must
        // be at least as fast as one thread of bare writes.
        if (threads == N)
            Regista("extract 20,000 small, N threads / plain writes", m[k] / plano, 1.0);
        else
            Referencia("extract 20,000 small, " + std::to_string(threads) +
                           (threads == 1 ? " thread" : " threads") + " / plain writes",
                       m[k] / plano, "more threads must not be slower");
    }
}

void Imprime() {
    std::printf("\n%-46s %10s  %-14s %s\n", "figure", "measured", "target", "mark");
    std::printf("%s\n", std::string(84, '-').c_str());
    for (const auto& l : g_tabela) {
        // A reference row gets a blank mark; the others get ok or MISS from what Regista stored.
        std::printf("%-46s %10.3f  %-14s %-4s  %s\n", l.figura.c_str(), l.valor, l.alvo.c_str(),
                    l.alvo == "(reference)" ? ""
                    : l.cumpre              ? "ok"
                                            : "MISS",
                    l.nota.c_str());
    }
    std::fflush(stdout);
}


// ---- Reading ---------------------------------------------------------------

// A container of records of about 1 MiB, about alvo bytes in all: of the
// text with one in five binary with repeats (mixed), or one in three random
// and the rest text (poorly compressible).
std::vector<std::uint8_t> ContentorDeLeitura(std::size_t alvo, bool pobre, std::size_t& registos) {
    Xorshift r(7);
    // The four zeros hold the place of the container's length, which is known and filled in after
    // the last record.
    std::vector<std::uint8_t> c = {'T', 'R', 'F', 0, 0, 0, 0};
    registos = 0;
    while (c.size() < alvo) {
        // The data is cut to what is missing before the header of the record is counted, so the
        // result can pass alvo by the bytes of that header.
        const std::size_t t = std::min<std::size_t>(1 << 20, alvo - c.size());
        std::string nome = "r";
        nome += std::to_string(registos);
        c.push_back(static_cast<std::uint8_t>(nome.size()));
        c.insert(c.end(), nome.begin(), nome.end());
        const std::size_t p = c.size();
        // The resize may move the storage, so the pointers for the length and the data are taken
        // from c.data() after it.
        c.resize(p + 4 + t);
        pacotim::EscreveInt32(c.data() + p, static_cast<std::int32_t>(t));
        // registos picks the type: in the mixed container 4, 9, 14 and so on are repetitive and
        // the rest text; in the poor one 0, 3, 6 and so on are random.
        const Tipo tipo = !pobre ? (registos % 5 == 4 ? Tipo::Parcial : Tipo::Texto)
                          : registos % 3 == 0 ? Tipo::Aleatorio
                                              : Tipo::Texto;
        Gera(tipo, r, c.data() + p + 4, t);
        ++registos;
    }
    pacotim::EscreveInt32(c.data() + 3, static_cast<std::int32_t>(c.size()));
    return c;
}

// The envelope's own walk, bare and recording its resume points, and a
// reading of the whole content through those points, each against one bare
// uncompress.
void ComparaPercurso(const std::string& arquivo, const std::vector<std::uint8_t>& envelope,
                     std::size_t C, int reps, const std::string& rotulo) {
    namespace mc = pacotim::modCompression;
    // Discards the content as it comes, so the walk is timed without the cost of a consumer.
    const auto nada = [](std::int32_t, const std::uint8_t*, std::size_t) {};
    std::size_t pontos = 0;
    std::vector<Corrida> cs(4);
    cs[0].medir = [&] {
        if (mc::PercorreFicheiro(arquivo, nada, {}) != Z_OK)
            throw std::runtime_error("walk failed");
    };
    cs[1].medir = [&] {
        pacotim::plataforma::FicheiroLeitura f(arquivo);
        mc::IndiceRetoma indice;
        if (mc::PercorreFicheiro(f, nada, {}, indice) != Z_OK)
            throw std::runtime_error("walk failed");
        // The count is kept for the message. The index itself ends with the run.
        pontos = indice.pontos().size();
    };
    cs[2].medir = [&] {
        pacotim::plataforma::FicheiroLeitura f(arquivo);
        mc::IndiceRetoma indice;
        // The walk has to come first: it fills the index that the reader below uses to find its
        // way into the stream.
        if (mc::PercorreFicheiro(f, nada, {}, indice) != Z_OK)
            throw std::runtime_error("walk failed");
        mc::LeitorConteudo l(f, indice);
        std::vector<std::uint8_t> b(1 << 20);
        // Reads in steps of 1 MiB from the start. The last step is cut to what remains: with C =
        // 2.5 MiB the reads are 1, 1 and 0.5 MiB.
        for (std::size_t feito = 0; feito < C; feito += b.size())
            l.Le(b.data(), std::min(b.size(), C - feito));
    };
    cs[3].medir = [&] {
        uLongf len = static_cast<uLongf>(C);
        auto* out = static_cast<Bytef*>(std::malloc(C));
        const int rc =
            uncompress(out, &len, envelope.data() + 4, static_cast<uLong>(envelope.size() - 4));
        std::free(out);
        if (rc != Z_OK || len != C) throw std::runtime_error("uncompress failed");
    };
    const auto m = Intercala(cs, reps);
    Informa(
        "%swalk %.3f s, with resume points %.3f s (%zu), walk and read all %.3f s, "
        "uncompress %.3f s",
        rotulo.c_str(), m[0], m[1], pontos, m[2], m[3]);
    Referencia(rotulo + "walk (PercorreFicheiro) / uncompress", m[0] / m[3]);
    Referencia(rotulo + "walk recording resume points / uncompress", m[1] / m[3]);
    Referencia(rotulo + "(walk + read all from the points) / uncompress", m[2] / m[3]);
    // The same closure that was timed runs once more in a child, so the memory figure belongs to
    // the same work.
    const Pico lido = PicoMemoria({}, cs[2].medir);
    Referencia(rotulo + "walk and read all: peak RSS, MiB",
               static_cast<double>(lido.pico) / 1048576.0,
               std::to_string(pacotim::modCompression::ThreadsDaMaquina()) + " threads");
}

// Open and list of one archive against one bare uncompress, and their peak
// memory.
void LeUmArquivo(Trabalho& w, const std::string& rotulo, bool pobre) {
    std::size_t registos = 0;
    const std::vector<std::uint8_t> contentor =
        ContentorDeLeitura(static_cast<std::size_t>(200e6 * w.op.escala), pobre, registos);
    const std::size_t C = contentor.size();
    const std::string arquivo = (w.raiz / "leitura.trf").string();
    {
        // The envelope writer is used directly on the generated container, so no files or archive
        // object are needed to make the test archive.
        pacotim::modCompression::EscritorEnvelope e(arquivo, static_cast<std::int32_t>(C), 9,
                                                    pacotim::modCompression::Compressao{});
        e.Escreve(contentor.data(), C);
        e.Conclui();
    }
    const std::vector<std::uint8_t> envelope = LeTudo(arquivo);
    Informa("%scontainer %.1f MB stored at %.1f %%", rotulo.c_str(), MB(C),
            100.0 * static_cast<double>(envelope.size()) / static_cast<double>(C));
    // The limit of 0.20 asks for an open five times as fast as one bare uncompress, which needs
    // several cores.
    ComparaAbertura(arquivo, envelope, registos, C, w.op.repeticoes, rotulo,
                    "pieces inflated on every core", 0.20);
    ComparaPercurso(arquivo, envelope, C, w.op.repeticoes, rotulo);
    {
        // The same container as one compress2 stream, and as the writer
        // gave it before its pieces: no marker, the roads of old.
        const std::string exacto = (w.raiz / "exacto.trf").string();
        const std::string antigo = (w.raiz / "antigo.trf").string();
        for (const auto& [destino, forma] :
             {std::pair{exacto, pacotim::modCompression::Forma::Exacta},
              std::pair{antigo, pacotim::modCompression::Forma::Paralela}}) {
            pacotim::modCompression::Compressao z;
            z.forma = forma;
            // A piece of 2^40 bytes is longer than any container, whose length fits in 31 bits, so
            // the content ends before a second piece can begin.
            z.peca = std::size_t{1} << 40;
            pacotim::modCompression::EscritorEnvelope e(destino, static_cast<std::int32_t>(C), 9,
                                                        z);
            e.Escreve(contentor.data(), C);
            e.Conclui();
        }
        // LeTudo is evaluated before the call, so reading this copy is not in the times. A limit
        // of 1.0 asks that a single plain stream open no slower than uncompress.
        ComparaAbertura(exacto, LeTudo(exacto), registos, C, w.op.repeticoes,
                        rotulo + "compress2 stream: ", "one zlib stream, no pieces", 1.0);
        ComparaPercurso(exacto, LeTudo(exacto), C, w.op.repeticoes, rotulo + "compress2 stream: ");
        const std::vector<std::uint8_t> velho = LeTudo(antigo);
        Referencia(rotulo + "stream size / size without pieces",
                   static_cast<double>(envelope.size()) / static_cast<double>(velho.size()),
                   "the cost of a fresh history every 4 MiB");
        ComparaAbertura(antigo, velho, registos, C, w.op.repeticoes,
                        rotulo + "written without pieces: ", "the road before the pieces", 0.45);
        ComparaPercurso(antigo, velho, C, w.op.repeticoes, rotulo + "written without pieces: ");
    }

    std::vector<Corrida> cs(2);
    // The length is compared inside the timed part, which costs next to nothing, and a short
    // catalogue is reported.
    cs[0].medir = [&] {
        if (pacotim::LeCatalogo(arquivo).size() != registos)
            Informa("FAULT: the catalogue has another length");
    };
    cs[1].medir = [&] {
        uLongf len = static_cast<uLongf>(C);
        auto* out = static_cast<Bytef*>(std::malloc(C));
        const int rc = uncompress(out, &len, envelope.data() + 4,
                                  static_cast<uLong>(envelope.size() - 4));
        std::free(out);
        if (rc != Z_OK || len != C) throw std::runtime_error("uncompress failed");
    };
    const auto m = Intercala(cs, w.op.repeticoes);
    Informa("%slist: LeCatalogo %.3f s, uncompress %.3f s", rotulo.c_str(), m[0], m[1]);
    Regista(rotulo + "list (LeCatalogo) / uncompress", m[0] / m[1], 0.20,
            "pieces inflated on every core");

    // A flat allowance beside the container, so that the limit still makes sense at a small
    // --escala.
    const double folga = 64.0 * 1048576.0;
    TrfBuilder t;
    // The open takes place in the child. The parent's t stays empty and adds nothing to the base
    // of the next measurement.
    const Pico aberto = PicoMemoria({}, [&] { t.AbreTrf(arquivo); });
    Regista(rotulo + "open peak RSS / (container + 64 MiB)",
            aberto.pico < 0 ? -1 : static_cast<double>(aberto.pico) / (static_cast<double>(C) + folga),
            1.0);
    const Pico lista = PicoMemoria({}, [&] { (void)pacotim::LeCatalogo(arquivo); });
    // Listing gets a flat 64 MiB with no term for the container, so it cannot hold the whole
    // content at scale 1.
    Regista(rotulo + "list and test peak RSS, MiB", static_cast<double>(lista.pico) / 1048576.0,
            64.0, "MB of container: " + std::to_string(C / 1000000));
    fs::remove(arquivo);
}

// A file that declares 1e9 bytes and whose stream is cut 8 MB in: refusing it
// costs the content that was there, not what it declared.
void ArquivoCortado(Trabalho& w) {
    const std::string arquivo = (w.raiz / "cortado.trf").string();
    constexpr std::int32_t kMil = 1000000000;
    // A container with one record whose name is the single letter a. The total is at offset 3, the
    // length of the name at 7, the letter at 8, the length of the data at 9, and the data starts
    // at 13.
    std::vector<std::uint8_t> c = {'T', 'R', 'F', 0, 0, 0, 0, 1, 'a', 0, 0, 0, 0};
    pacotim::EscreveInt32(c.data() + 3, kMil);
    // The two lengths agree with each other: 13 bytes of headers and the rest data. The lie is in
    // the missing bytes alone, so the headers give no ground for refusing the file.
    pacotim::EscreveInt32(c.data() + 9, kMil - 13);
    Xorshift r(3);
    c.resize(c.size() + (16u << 20));
    // Random bytes hardly compress, so 16 MiB of them give a stream well beyond the 8 MiB where it
    // is cut.
    GeraAleatorio(r, c.data() + 13, c.size() - 13);
    uLongf len = compressBound(static_cast<uLong>(c.size()));
    std::vector<std::uint8_t> e(4 + len);
    pacotim::EscreveInt32(e.data(), kMil);
    if (compress2(e.data() + 4, &len, c.data(), static_cast<uLong>(c.size()), 1) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // Cuts the file in the middle of the stream, and drops the unused room that compressBound
    // asked for.
    e.resize(8u << 20);
    EscrevePlano(arquivo, e.data(), e.size());
    // ArquivoInvalido is the expected outcome and is swallowed, so the peak up to the refusal is
    // reported. Another exception goes to PicoMemoria and turns the figure into a failure.
    const Pico p = PicoMemoria({}, [&] {
        try {
            TrfBuilder t;
            t.AbreTrf(arquivo);
            Informa("FAULT: the cut archive opened");
        } catch (const pacotim::ArquivoInvalido&) {
        }
    });
    Regista("file cut 8 MB in, declaring 1e9: open peak RSS, MiB",
            static_cast<double>(p.pico) / 1048576.0, 64.0);
    fs::remove(arquivo);
}

void Leitura(Trabalho& w) {
    LeUmArquivo(w, "mixed: ", false);
    LeUmArquivo(w, "poor: ", true);
    ArquivoCortado(w);
}

// ---- Flat memory: the programs on an archive near 2 GB ---------------------

// A child process run from outside: its time from fork to reaping, its peak
// resident set (ru_maxrss from wait4) and how it ended.
struct Processo {
    // With the fields at these defaults, a fork or wait that fails reads as a run that did not
    // succeed.
    double segundos = -1;
    std::int64_t pico = -1;
    bool ok = false;
    std::string erro;  // the start of its stderr when it failed
};

// The first k CPUs this process may use (taskset -c 0-(k-1) on most machines).
cpu_set_t PrimeirasCpus(int k) {
    cpu_set_t todos, primeiras;
    CPU_ZERO(&todos);
    CPU_ZERO(&primeiras);
    if (::sched_getaffinity(0, sizeof todos, &todos) != 0) return primeiras;
    int n = 0;
    for (std::size_t c = 0; c < CPU_SETSIZE && n < k; ++c)
        if (CPU_ISSET(c, &todos)) {
            CPU_SET(c, &primeiras);
            ++n;
        }
    return primeiras;
}

cpu_set_t QuatroCpus() {
    return PrimeirasCpus(4);
}

// Reaps the child pid, started at a: its time, peak and whether it ended
// with 0. estado is its wait status, or -1 when it could not be reaped.
Processo Colhe(pid_t pid, Relogio::time_point a, int& estado) {
    struct rusage uso {};
    Processo p;
    if (::wait4(pid, &estado, 0, &uso) != pid) {
        estado = -1;
        return p;
    }
    p.segundos = Segundos(a, Relogio::now());
    p.pico = static_cast<std::int64_t>(uso.ru_maxrss) * 1024;
    p.ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    return p;
}

// Runs args in a forked child, on the CPUs cpus (all of ours when null),
// with stdout discarded and stderr kept in erros. The child resets its
// high-water mark before exec, so the figure is the program's own peak or
// the resident set the fork copied, whichever is larger.
Processo Corre(const std::vector<std::string>& args, const cpu_set_t* cpus,
               const std::string& erros) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const auto a = Relogio::now();
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (cpus) (void)::sched_setaffinity(0, sizeof *cpus, cpus);
        const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int err = ::open(erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (nulo >= 0) ::dup2(nulo, 1);
        if (err >= 0) ::dup2(err, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        (void)RepoePico();
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    int estado = 0;
    Processo p = Colhe(pid, a, estado);
    if (!p.ok && estado != -1) {
        std::ifstream f(erros);
        std::getline(f, p.erro);
        if (p.erro.empty()) p.erro = "status " + std::to_string(estado);
    }
    return p;
}

// Runs args as Corre does and captures its stdout (the window benchmark's
// own rows).
std::string CorreCaptando(const std::vector<std::string>& args, const cpu_set_t* cpus,
                          const std::string& erros) {
    const std::string saida = erros + ".out";
    // The shell takes saida as $0 and the command as $@, so neither is split or expanded. Its
    // redirection replaces the /dev/null that Corre set, and exec puts the program in the shell's
    // place, so the status is the program's own.
    std::vector<std::string> comando = {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", saida};
    comando.insert(comando.end(), args.begin(), args.end());
    const Processo p = Corre(comando, cpus, erros);
    std::ifstream f(saida);
    std::string texto{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    fs::remove(saida);
    // The text is returned even after a failure, so the rows printed before it are still seen.
    if (!p.ok) Informa("FAULT: %s failed: %s", args[0].c_str(), p.erro.c_str());
    return texto;
}

// Size of each file in the fixture. The labels, the entry counts and the check after extract all
// rest on it.
constexpr std::size_t kEntrada = std::size_t{1} << 20;

// One archive of the fixture: which of the files it holds, in order, the
// last being the last file of the set, so the archives share their last
// entry.
struct ArquivoGrande {
    std::string rotulo;  // "1.8 GB", "200 MB", "20 MB"
    std::string trf, tar;
    // Positions in Conjunto::ficheiros. They give the files to create, the names for tar and the
    // entry to extract or remove.
    std::vector<std::size_t> indices;
};

struct Conjunto {
    fs::path pasta;
    std::vector<std::string> ficheiros;  // absolute paths, 1 MiB each
    std::string extra;                   // a 1 MiB file in no archive
    ArquivoGrande grande, medio, pequeno;
    // Each archive once, from the smallest; a small fixture may make the
    // 200 MB one as large as the largest.
    std::vector<const ArquivoGrande*> Todos() const {
        // Starts from the largest and puts another in front when it has fewer entries than the
        // present first. A fixture of 15 entries cuts the other two to 15 as well, and just one is
        // returned. The pointers lead into this object and serve as map keys, so it must outlive
        // them.
        std::vector<const ArquivoGrande*> v = {&grande};
        for (const ArquivoGrande* a : {&medio, &pequeno})
            if (a->indices.size() < v.front()->indices.size()) v.insert(v.begin(), a);
        return v;
    }
    // The two larger ones, which have the memory rows.
    std::vector<const ArquivoGrande*> Maiores() const {
        std::vector<const ArquivoGrande*> v = Todos();
        // The list runs from small to large, so the first is the one to drop. With one or two
        // archives nothing is dropped.
        if (v.size() > 2) v.erase(v.begin());
        return v;
    }
};

std::string Rotulo(std::size_t entradas) {
    // 1717 entries are 1800.4 MB and read "1.8 GB"; 191 are 200.3 MB and read "200 MB".
    const double mb = static_cast<double>(entradas * kEntrada) / 1e6;
    char t[32];
    if (mb >= 1000)
        std::snprintf(t, sizeof t, "%.1f GB", mb / 1000);
    else
        std::snprintf(t, sizeof t, "%.0f MB", mb);
    return t;
}

ArquivoGrande Escolhe(const Conjunto& c, const char* nome, std::size_t n) {
    const std::size_t total = c.ficheiros.size();
    // At least two entries, so that there is one to remove besides the shared last one, and at
    // most all there are.
    n = std::clamp<std::size_t>(n, 2, total);
    ArquivoGrande a;
    a.rotulo = Rotulo(n);
    a.trf = (c.pasta / (std::string(nome) + ".trf")).string();
    a.tar = (c.pasta / (std::string(nome) + ".tar")).string();
    // Takes the first n - 1 files and then the very last. With 1717 files and n = 19 that is 0 to
    // 17 and 1716.
    for (std::size_t i = 0; i + 1 < n; ++i) a.indices.push_back(i);
    a.indices.push_back(total - 1);
    return a;
}

// Makes the fixture in pasta, or finds it there from an earlier run with the
// same size: the files, each archive written by pacotim-cli create, and a
// tar of the same files for the two larger ones.
Conjunto PreparaConjunto(Trabalho& w, const fs::path& pasta, double gb, const std::string& cli) {
    // 1 MiB entries; the container's length must fit in 31 bits.
    const std::size_t limite = (0x7FFFFFFFull - 7) / (kEntrada + 5 + 255);
    // 1.8 GB is 1717 entries. The limit counts each record with the longest name its length byte
    // allows: 2,147,483,640 / 1,048,836 gives 2047 entries at most. At least 3 are kept, so a
    // large request is cut down rather than refused.
    const std::size_t n = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::llround(gb * 1e9 / static_cast<double>(kEntrada))), 3,
        std::min<std::size_t>(limite, pacotim::trf::kMaxRegistos));
    Conjunto c;
    c.pasta = fs::absolute(pasta);  // the entries' names are absolute paths
    const fs::path ficheiros = c.pasta / "ficheiros";
    // The names follow from n alone, so a reused folder gives the same list without looking into
    // it.
    for (std::size_t i = 0; i < n; ++i) {
        char nome[32];
        std::snprintf(nome, sizeof nome, "g%05zu.%s", i, TipoDe(i) == Tipo::Texto ? "txt" : "bin");
        c.ficheiros.push_back((ficheiros / nome).string());
    }
    c.extra = (c.pasta / "extra.bin").string();
    c.grande = Escolhe(c, "grande", n);
    c.medio = Escolhe(
        c, "medio", static_cast<std::size_t>(std::llround(200e6 / static_cast<double>(kEntrada))));
    c.pequeno = Escolhe(
        c, "pequeno", static_cast<std::size_t>(std::llround(20e6 / static_cast<double>(kEntrada))));

    // This file marks a finished fixture and holds the number of entries. A run that was
    // interrupted leaves no mark, and another size leaves a different text; both lead to a
    // rebuild.
    const std::string marca = (c.pasta / "pronto").string();
    const std::string esperado = "1 MiB entries: " + std::to_string(n) + "\n";
    {
        std::ifstream f(marca);
        std::string lido{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        if (lido == esperado) {
            Informa("fixture: reusing %s (%zu entries)", c.pasta.c_str(), n);
            return c;
        }
    }
    const auto a = Relogio::now();
    // Only what this makes: the folder may be one the user named.
    for (const fs::path& p : {ficheiros, fs::path(c.extra), fs::path(marca)}) fs::remove_all(p);
    // Old archives go before the files are made, also those that this size will not write again.
    for (const ArquivoGrande* g : {&c.pequeno, &c.medio, &c.grande}) {
        fs::remove(g->trf);
        fs::remove(g->tar);
    }
    fs::create_directories(ficheiros);
    {
        // One generator runs through all the files and then the extra one, so the content depends
        // on the order of the loop.
        Xorshift r(11);
        std::vector<std::uint8_t> buf(kEntrada);
        for (std::size_t i = 0; i < n; ++i) {
            Gera(TipoDe(i), r, buf.data(), kEntrada);
            EscrevePlano(c.ficheiros[i], buf.data(), kEntrada);
        }
        Gera(Tipo::Parcial, r, buf.data(), kEntrada);
        EscrevePlano(c.extra, buf.data(), kEntrada);
    }
    Informa("fixture: %zu files of 1 MiB in %s (%.1f s)", n, ficheiros.c_str(),
            Segundos(a, Relogio::now()));
    const std::string erros = (w.raiz / "stderr.txt").string();
    // Goes through the distinct archives. One that was cut to the size of a larger one is not
    // written and has no figures.
    for (const ArquivoGrande* g : c.Todos()) {
        std::vector<std::string> args = {cli, "create", g->trf};
        for (std::size_t i : g->indices) args.push_back(c.ficheiros[i]);
        const Processo p = Corre(args, nullptr, erros);
        if (!p.ok) throw std::runtime_error("pacotim-cli create " + g->trf + ": " + p.erro);
        Informa(
            "fixture: %s, %zu entries, stored in %.1f MB by pacotim-cli create (%.1f s, "
            "peak %.1f MiB)",
            g->rotulo.c_str(), g->indices.size(), MB(fs::file_size(g->trf)), p.segundos,
            static_cast<double>(p.pico) / 1048576.0);
        Referencia(g->rotulo + ": create peak MiB", static_cast<double>(p.pico) / 1048576.0,
                   "writing the fixture");
        const std::string lista = (c.pasta / "lista.txt").string();
        {
            // The inner block closes the list, and so writes it out, before tar reads it. The
            // names are bare file names, which tar looks up in the folder given with -C.
            std::ofstream l(lista);
            for (std::size_t i : g->indices)
                l << fs::path(c.ficheiros[i]).filename().string() << '\n';
        }
        const Processo t =
            Corre({"tar", "-cf", g->tar, "-C", ficheiros.string(), "-T", lista}, nullptr, erros);
        fs::remove(lista);
        if (!t.ok) throw std::runtime_error("tar -cf " + g->tar + ": " + t.erro);
    }
    // The last step, after all the archives exist. The temporary stream is flushed and closed at
    // the end of the statement.
    std::ofstream(marca) << esperado;
    return c;
}

// A fresh empty folder in the work folder.
fs::path PastaVazia(Trabalho& w) {
    return w.NovaPasta("saida");
}

struct Amostras {
    std::vector<double> tempos;
    std::int64_t pico = -1;
    bool falhou = false;
    // One failure spoils the whole figure, and just the first is printed. Successful runs add a
    // time for the median, while the memory keeps the highest peak seen.
    void Junta(const Processo& p, const std::string& oQue) {
        if (!p.ok) {
            if (!falhou) Informa("FAULT: %s: %s", oQue.c_str(), p.erro.c_str());
            falhou = true;
            return;
        }
        tempos.push_back(p.segundos);
        pico = std::max(pico, p.pico);
    }
    // -1 marks a figure that failed or has no samples. The callers test for it before they divide.
    double Tempo() const { return falhou || tempos.empty() ? -1 : Mediana(tempos); }
    double MiB() const { return falhou ? -1 : static_cast<double>(pico) / 1048576.0; }
};

// ---- The tool's own extraction of many files, as a user runs it ------------

// f in a forked child on the CPUs cpus, timed from the fork to the reaping.
Processo CorreAqui(const std::function<void()>& f, const cpu_set_t* cpus) {
    std::fflush(nullptr);
    const auto a = Relogio::now();
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        if (cpus) (void)::sched_setaffinity(0, sizeof *cpus, cpus);
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int estado = 0;
    return Colhe(pid, a, estado);
}

// A plain sequential unpacker of a stored archive: one uncompress of its
// stream, then open, write and close of each record's file, at the path
// CaminhoDestino gives.
void Desempacota(const std::string& trf, const std::string& destino) {
    const std::vector<std::uint8_t> f = LeTudo(trf);
    if (f.size() < 4) throw std::runtime_error("short " + trf);
    std::int32_t declarado = 0;
    std::memcpy(&declarado, f.data(), 4);
    std::vector<std::uint8_t> c(static_cast<std::size_t>(declarado) +
                                static_cast<std::size_t>(declarado) / 100 + 12);
    uLongf n = c.size();
    if (::uncompress(c.data(), &n, f.data() + 4, f.size() - 4) != Z_OK)
        throw std::runtime_error("uncompress " + trf);
    for (std::size_t p = 7; p < n;) {
        const std::size_t nome = c[p];
        std::int32_t d = 0;
        std::memcpy(&d, &c[p + 1 + nome], 4);
        const std::string entrada = pacotim::plataforma::DeAnsi(
            std::string(reinterpret_cast<const char*>(&c[p + 1]), nome));
        EscrevePlano(pacotim::PacotimMain::CaminhoDestino(destino, entrada), &c[p + 5 + nome],
                     static_cast<std::size_t>(d));
        p += 5 + nome + static_cast<std::size_t>(d);
    }
}

// Real files: from /usr/include, /usr/lib and /usr/share, walked in name
// order, the regular files of 1 byte to 8 MiB whose last component has not
// come before; of those, the (i × count / 7,206)-th for i below 7,206.
// About 230 MB on a Debian 12 machine with the build's packages.
std::vector<fs::path> FicheirosReais() {
    std::vector<fs::path> todos;
    std::vector<std::string> vistos;
    for (const char* raiz : {"/usr/include", "/usr/lib", "/usr/share"}) {
        std::vector<fs::path> caminhos;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(raiz, ec), fim; !ec && it != fim;
             it.increment(ec)) {
            std::error_code e2;
            if (!it->is_symlink(e2) && it->is_regular_file(e2)) caminhos.push_back(it->path());
        }
        // The order of a walk that sorts each folder's names.
        std::sort(caminhos.begin(), caminhos.end(), [](const fs::path& a, const fs::path& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        });
        for (const auto& c : caminhos) {
            std::error_code e2;
            const auto n = fs::file_size(c, e2);
            if (e2 || n == 0 || n > 8u * 1024 * 1024) continue;
            todos.push_back(c);
        }
    }
    std::vector<fs::path> unicos;
    std::map<std::string, bool> bases;
    for (const auto& c : todos)
        if (bases.emplace(c.filename().string(), true).second) unicos.push_back(c);
    constexpr std::size_t kReais = 7206;
    std::vector<fs::path> r;
    if (unicos.size() < kReais) return r;
    for (std::size_t i = 0; i < kReais; ++i) r.push_back(unicos[i * unicos.size() / kReais]);
    return r;
}

// The tool's extract (pacotim-cli, as a user runs it) of every entry into an
// empty folder, against the plain sequential unpacker and tar -xf of the
// same files, interleaved, on 7 CPUs (the targets), on 4 and on all.
void ExtraccaoDaFerramenta(Trabalho& w, const Corpus& pequeno) {
    const std::string& cli = w.op.cli;
    if (cli.empty() || !fs::exists(cli)) {
        Informa("pacotim-cli not found (--cli PATH): no rows for the tool's extract");
        return;
    }
    const std::string erros = (w.raiz / "erros.txt").string();
    struct Caso {
        std::string rotulo;
        std::string trf, tar;
        std::size_t ficheiros = 0;
        double alvoSete = -1;   // against the unpacker on 7 CPUs
        double alvoTarSete = -1, alvoTarQuatro = -1;
    };
    std::vector<Caso> casos;
    // The same 20,000 small files as the in-process rows (32 B to 4 KiB).
    {
        const fs::path d = w.raiz / "vinte_mil";
        fs::create_directories(d);
        const std::size_t n = std::min<std::size_t>(20000, pequeno.caminhos.size());
        const std::string lista = (w.raiz / "vinte_mil.lista").string();
        std::ofstream l(lista);
        for (std::size_t i = 0; i < n; ++i) {
            fs::create_symlink(pequeno.caminhos[i], d / fs::path(pequeno.caminhos[i]).filename());
            l << fs::path(pequeno.caminhos[i]).filename().string() << '\n';
        }
        l.close();
        Caso c{"20,000 small", (w.raiz / "vinte_mil_cli.trf").string(),
               (w.raiz / "vinte_mil.tar").string(), n, 0.9, -1, -1};
        std::vector<std::string> cria{cli, "create", c.trf};
        for (std::size_t i = 0; i < n; ++i) cria.push_back(pequeno.caminhos[i]);
        if (!Corre(cria, nullptr, erros).ok) throw std::runtime_error("create " + c.trf);
        if (!Corre({"tar", "-chf", c.tar, "-C", d.string(), "-T", lista}, nullptr, erros).ok)
            c.tar.clear();
        casos.push_back(std::move(c));
    }
    {
        const auto reais = FicheirosReais();
        if (reais.empty()) {
            Informa("fewer real files than 7,206 under /usr: no rows for them");
        } else {
            const fs::path d = w.raiz / "reais";
            fs::create_directories(d);
            std::size_t bytes = 0;
            std::vector<std::string> cria{cli, "create", (w.raiz / "reais.trf").string()};
            const std::string lista = (w.raiz / "reais.lista").string();
            std::ofstream l(lista);
            for (const auto& r : reais) {
                const fs::path copia = d / r.filename();
                std::error_code ec;
                fs::copy_file(r, copia, fs::copy_options::overwrite_existing, ec);
                if (ec) continue;
                bytes += fs::file_size(copia);
                cria.push_back(copia.string());
                l << r.filename().string() << '\n';
            }
            l.close();
            Caso c{"real files", cria[2], (w.raiz / "reais.tar").string(), cria.size() - 3, -1, 0.8,
                   1.0};
            Informa("real files: %zu files, %.1f MB", c.ficheiros, MB(bytes));
            if (!Corre(cria, nullptr, erros).ok) throw std::runtime_error("create " + c.trf);
            if (!Corre({"tar", "-cf", c.tar, "-C", d.string(), "-T", lista}, nullptr, erros).ok)
                c.tar.clear();
            fs::remove_all(d);
            casos.push_back(std::move(c));
        }
    }
    const cpu_set_t sete = PrimeirasCpus(7), quatro = PrimeirasCpus(4);
    const int reps = std::max(w.op.repeticoes, 5);
    for (const Caso& c : casos) {
        for (const cpu_set_t* cpus : {&sete, &quatro, static_cast<const cpu_set_t*>(nullptr)}) {
            const std::string cores = cpus ? std::to_string(CPU_COUNT(cpus)) + " cpus" : "all thr";
            std::vector<double> nosso, plano, tar;
            for (int r = 0; r < reps; ++r) {
                for (int k = 0; k < 3; ++k) {
                    const int qual = r % 2 ? 2 - k : k;
                    if (qual == 2 && c.tar.empty()) continue;
                    const fs::path destino = PastaVazia(w);
                    const Processo p =
                        qual == 0 ? Corre({cli, "extract", c.trf, "-C", destino.string()}, cpus,
                                          erros)
                        : qual == 1
                            ? CorreAqui([&] { Desempacota(c.trf, destino.string()); }, cpus)
                            : Corre({"tar", "-xf", c.tar, "-C", destino.string()}, cpus, erros);
                    std::size_t n = 0;
                    for (const auto& e : fs::directory_iterator(destino))
                        if (e.is_regular_file()) ++n;
                    if (!p.ok || n != c.ficheiros)
                        Informa("FAULT: %s, %s: run %d wrote %zu of %zu files", c.rotulo.c_str(),
                                qual == 0 ? "extract" : qual == 1 ? "unpacker" : "tar", qual, n,
                                c.ficheiros);
                    (qual == 0 ? nosso : qual == 1 ? plano : tar).push_back(p.segundos);
                    fs::remove_all(destino);
                }
            }
            const double a = Mediana(nosso), b = Mediana(plano);
            Informa("%s, %s: extract %.3f s, plain unpacker %.3f s, tar -xf %.3f s",
                    c.rotulo.c_str(), cores.c_str(), a, b, tar.empty() ? -1.0 : Mediana(tar));
            const std::string sobre = c.rotulo + ", " + cores + ": tool extract / ";
            if (cpus == &sete && c.alvoSete > 0)
                Regista(sobre + "unpacker", a / b, c.alvoSete);
            else
                Referencia(sobre + "unpacker", a / b);
            if (tar.empty()) continue;
            const double t = Mediana(tar);
            if (cpus == &sete && c.alvoTarSete > 0)
                Regista(sobre + "tar -xf", a / t, c.alvoTarSete);
            else if (cpus == &quatro && c.alvoTarQuatro > 0)
                Regista(sobre + "tar -xf", a / t, c.alvoTarQuatro);
            else
                Referencia(sobre + "tar -xf", a / t);
        }
    }
}

// Every figure on one set of CPUs: all of ours (cpus null) or four.
void MemoriaEmCpus(Trabalho& w, const Conjunto& c, const std::string& cli,
                   const std::string& janela, const cpu_set_t* cpus) {
    // Without a CPU set the programs may use the whole machine, so its thread count enters the
    // limit and the label.
    const unsigned threads =
        cpus ? static_cast<unsigned>(CPU_COUNT(cpus)) : pacotim::modCompression::ThreadsDaMaquina();
    // 64 MiB and 8 more for each thread: 96 MiB on four CPUs, whether the archive holds 20 MB or
    // 1.8 GB.
    const double limite = 64.0 + 8.0 * threads;
    const std::string cores = std::to_string(threads) + (cpus ? " cpus" : " thr");
    const std::string erros = (w.raiz / "stderr.txt").string();
    // Commands that change an archive work on this copy, so that the fixture stays as it was for
    // the other figures and for a later run.
    const std::string copia = (w.raiz / "copia.trf").string();
    const int reps = w.op.repeticoes;
    const std::vector<const ArquivoGrande*> todos = c.Todos();
    const auto ultimo = [&](const ArquivoGrande& a) { return c.ficheiros[a.indices.back()]; };
    // With 1717 entries this is position 858 of the archive.
    const auto meio = [&](const ArquivoGrande& a) {
        return c.ficheiros[a.indices[a.indices.size() / 2]];
    };

    // name of the figure -> samples, per archive
    std::map<std::string, std::map<const ArquivoGrande*, Amostras>> m;
    // Prints the single run and files it under the command's name and the archive. A failure is
    // reported by Junta.
    const auto regista = [&](const std::string& oQue, const ArquivoGrande* a, const Processo& p) {
        const std::string figura = a->rotulo + ", " + cores + ": " + oQue;
        if (p.ok)
            Informa("(%s: %.3f s, peak %.1f MiB)", figura.c_str(), p.segundos,
                    static_cast<double>(p.pico) / 1048576.0);
        m[oQue][a].Junta(p, figura);
    };

    // Memory only: one run of each.
    for (const ArquivoGrande* a : todos) {
        regista("list", a, Corre({cli, "list", a->trf}, cpus, erros));
        regista("test", a, Corre({cli, "test", a->trf}, cpus, erros));
        // Without the window program its two names never enter m, and the table below passes over
        // them.
        if (janela.empty()) continue;
        regista("window open", a, Corre({janela, "--abre", a->trf}, cpus, erros));
        fs::copy_file(a->trf, copia, fs::copy_options::overwrite_existing);
        regista("window save", a, Corre({janela, "--grava", copia}, cpus, erros));
        fs::remove(copia);
    }

    // Timed as well: extract one, add one, remove one, in alternating order
    // over the archives.
    for (int r = 0; r < reps; ++r) {
        for (std::size_t k = 0; k < todos.size(); ++k) {
            // Odd rounds go from the largest to the smallest, so that neither size has the
            // favourable place each time.
            const ArquivoGrande* a = todos[r % 2 ? todos.size() - 1 - k : k];
            const fs::path destino = PastaVazia(w);
            const Processo p =
                Corre({cli, "extract", a->trf, "-C", destino.string(), ultimo(*a)}, cpus, erros);
            const fs::path escrito = destino / fs::path(ultimo(*a)).filename();
            // Read back after the process has ended, so it is not in the time. A command that
            // returns 0 without the right bytes is still reported.
            if (p.ok && (!fs::exists(escrito) || LeTudo(escrito.string()) != LeTudo(ultimo(*a))))
                Informa("FAULT: %s: the extracted last entry differs from its file",
                        a->rotulo.c_str());
            regista("extract one", a, p);
            fs::remove_all(destino);

            fs::copy_file(a->trf, copia, fs::copy_options::overwrite_existing);
            regista("add", a, Corre({cli, "add", copia, c.extra}, cpus, erros));
            // The add has changed the copy, so the remove starts from a fresh one. The times come
            // from inside Corre and do not include the copying.
            fs::copy_file(a->trf, copia, fs::copy_options::overwrite_existing);
            regista("remove", a, Corre({cli, "remove", copia, meio(*a)}, cpus, erros));
            fs::remove(copia);
        }
    }

    // Extract all against tar -xf of the same files, each into an empty
    // folder, interleaved.
    std::map<const ArquivoGrande*, Amostras> tar;
    for (const ArquivoGrande* a : c.Maiores()) {
        for (int r = 0; r < reps; ++r) {
            for (int k = 0; k < 2; ++k) {
                const fs::path destino = PastaVazia(w);
                // In even rounds the tool goes first, in odd ones tar. Each extraction gets its
                // own empty folder.
                const bool nosso = (k == 0) == (r % 2 == 0);
                const Processo p =
                    nosso ? Corre({cli, "extract", a->trf, "-C", destino.string()}, cpus, erros)
                          : Corre({"tar", "-xf", a->tar, "-C", destino.string()}, cpus, erros);
                // Counts the regular files of exactly 1 MiB in the folder, so a missing or
                // shortened file lowers the count.
                std::size_t n = 0;
                for (const auto& e : fs::directory_iterator(destino))
                    if (e.is_regular_file() && e.file_size() == kEntrada) ++n;
                if (p.ok && n != a->indices.size())
                    Informa("FAULT: %s wrote %zu of %zu files", nosso ? "extract" : "tar", n,
                            a->indices.size());
                if (nosso)
                    regista("extract all", a, p);
                else
                    tar[a].Junta(p, "tar -xf " + a->tar);
                if (!nosso && p.ok)
                    Informa("(%s, %s: tar -xf %.3f s, peak %.1f MiB)", a->rotulo.c_str(),
                            cores.c_str(), p.segundos, static_cast<double>(p.pico) / 1048576.0);
                fs::remove_all(destino);
            }
        }
    }

    for (const ArquivoGrande* a : todos)
        for (const auto& [oQue, porArquivo] : m) {
            const auto i = porArquivo.find(a);
            if (i == porArquivo.end()) continue;
            const Amostras& s = i->second;
            Informa("%s, %s: %s peak %.1f MiB, %.3f s (median of %zu)", a->rotulo.c_str(),
                    cores.c_str(), oQue.c_str(), s.MiB(), s.Tempo(), s.tempos.size());
        }
    for (const ArquivoGrande* a : c.Maiores()) {
        for (const char* oQue : {"list", "test", "extract one", "extract all", "add", "remove",
                                 "window open", "window save"}) {
            // Looked up with count because m[oQue] would create the entry and give a row for
            // something that was not measured.
            if (!m.count(oQue)) continue;
            const double mib = m[oQue][a].MiB();
            char nota[64];
            std::snprintf(nota, sizeof nota, "%.1f MiB of %.0f", mib, limite);
            Regista(a->rotulo + ", " + cores + ": " + oQue + " peak / bound",
                    mib < 0 ? -1 : mib / limite, 1.0, nota);
        }
        // References into the maps stay valid while others are added, so both can be held across
        // the lines below.
        const Amostras& nosso = m["extract all"][a];
        const Amostras& deles = tar[a];
        Informa("%s, %s: extract all %.3f s, tar -xf %.3f s (peak %.1f MiB)", a->rotulo.c_str(),
                cores.c_str(), nosso.Tempo(), deles.Tempo(), deles.MiB());
        Regista(a->rotulo + ", " + cores + ": extract all / tar -xf",
                nosso.Tempo() < 0 || deles.Tempo() <= 0 ? -1 : nosso.Tempo() / deles.Tempo(), 1.0,
                "tar peak " + std::to_string(std::lround(deles.MiB())) + " MiB");
    }
    for (const char* oQue : {"extract one", "add", "remove"}) {
        // In a small fixture the smallest archive may have been left out of the list. Its samples
        // are then empty, the time is -1 and the row shows -1 instead of a ratio.
        const double g = m[oQue][&c.grande].Tempo(), p = m[oQue][&c.pequeno].Tempo();
        Referencia(c.grande.rotulo + ", " + cores + ": " + oQue + " / " + c.pequeno.rotulo + "'s",
                   g < 0 || p <= 0 ? -1 : g / p, "time; the last entry, the same in both");
    }

    // The window: its last entry after opening, large archive / small one.
    if (janela.empty()) return;
    // The program makes its own repetitions and prints its own rows; it is asked for at least
    // five.
    const std::string saida = CorreCaptando(
        {janela, "--ultima", c.grande.trf, c.pequeno.trf, std::to_string(std::max(reps, 5))}, cpus,
        erros);
    double razao = -1;
    std::size_t linha = 0;
    while (linha < saida.size()) {
        // A last line without a line break ends at the end of the text, because npos is larger
        // than any size.
        const std::size_t fim = std::min(saida.find('\n', linha), saida.size());
        const std::string l = saida.substr(linha, fim - linha);
        Informa("bench_janela: %s", l.c_str());
        const std::size_t igual = l.find("ultima: grande / pequeno = ");
        // Takes what follows the equals sign: "ultima: grande / pequeno = 1.12" gives 1.12. If no
        // line has this text, razao stays at -1 and the row is missed.
        if (igual != std::string::npos) razao = std::atof(l.c_str() + l.find('=', igual) + 1);
        linha = fim + 1;
    }
    Regista(c.grande.rotulo + ", " + cores + ": window extract last / " + c.pequeno.rotulo + "'s",
            razao, 1.5, "after the open; the open not timed");
}

// Whether zlib, inflating both stored streams side by side, gives the same
// content: the edited archive's against a fresh create's.
bool MesmoConteudo(const std::string& a, const std::string& b) {
    struct Lado {
        std::ifstream f;
        // The zeroed structure gives zlib null allocator pointers, which select its own, and no
        // input yet, as inflateInit expects.
        z_stream z{};
        std::vector<std::uint8_t> in = std::vector<std::uint8_t>(1 << 20);
        std::vector<std::uint8_t> out = std::vector<std::uint8_t>(1 << 20);
        std::size_t tem = 0;
        bool fim = false, ok = true;
        explicit Lado(const std::string& p) : f(p, std::ios::binary) {
            // Steps over the 4-byte length to the start of the zlib stream.
            f.ignore(4);
            ok = inflateInit(&z) == Z_OK;
        }
        ~Lado() { inflateEnd(&z); }
        // A copy would share the inflater's state, and both destructors would end it.
        Lado(const Lado&) = delete;
        Lado& operator=(const Lado&) = delete;
        // Refills out; false at the end or on a fault.
        bool Mais() {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            while (ok && !fim && z.avail_out > 0) {
                // New input is read once the old is used up. A file that ends before the stream
                // does is a fault, and not an end.
                if (z.avail_in == 0) {
                    f.read(reinterpret_cast<char*>(in.data()),
                           static_cast<std::streamsize>(in.size()));
                    z.next_in = in.data();
                    z.avail_in = static_cast<uInt>(f.gcount());
                    if (z.avail_in == 0) ok = false;
                }
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (rc == Z_STREAM_END)
                    fim = true;
                else if (rc != Z_OK)
                    ok = false;
            }
            // What was produced may be less than the buffer holds when the stream ends. The call
            // after that gives 0 with ok still true, which is how the loop below tells the end
            // from a fault.
            tem = out.size() - z.avail_out;
            return ok && tem > 0;
        }
    };
    Lado x(a), y(b);
    std::size_t px = 0, py = 0;
    for (;;) {
        // Each side has its own position and is refilled when its buffer is used up; at the start
        // both are 0, which brings in the first part. A false from Mais is a failure here just
        // when ok is false too.
        if (px == x.tem) {
            px = 0;
            if (!x.Mais() && !x.ok) return false;
        }
        if (py == y.tem) {
            py = 0;
            if (!y.Mais() && !y.ok) return false;
        }
        // An empty side has come to its end. The contents are equal if both are empty and both
        // streams were finished; if one still has bytes, the lengths differ.
        if (x.tem == 0 || y.tem == 0) return x.tem == 0 && y.tem == 0 && x.fim && y.fim;
        // Compares the stretch that both buffers have left, so the two streams need not be
        // inflated in equal steps.
        const std::size_t k = std::min(x.tem - px, y.tem - py);
        if (std::memcmp(x.out.data() + px, y.out.data() + py, k) != 0) return false;
        px += k;
        py += k;
    }
}

// The saves that change one entry of the large archive (add, remove in the
// middle, remove the first), each against a fresh create of the same files
// on the same CPUs; the stream's size against that create's, the content
// zlib gives of both, the peak memory, and opening the edited archive
// against opening the fresh one.
void EdicoesEmCpus(Trabalho& w, const Conjunto& c, const std::string& cli, const cpu_set_t* cpus) {
    const unsigned threads =
        cpus ? static_cast<unsigned>(CPU_COUNT(cpus)) : pacotim::modCompression::ThreadsDaMaquina();
    const std::string cores = std::to_string(threads) + (cpus ? " cpus" : " thr");
    const std::string erros = (w.raiz / "stderr.txt").string();
    const std::string editado = (w.raiz / "editado.trf").string();
    const std::string fresco = (w.raiz / "fresco.trf").string();
    const ArquivoGrande& g = c.grande;
    std::vector<std::string> todos;
    for (std::size_t i : g.indices) todos.push_back(c.ficheiros[i]);
    struct Edicao {
        std::string nome;
        std::vector<std::string> args;       // "" stands for the edited archive
        std::vector<std::string> ficheiros;  // what a fresh create holds
        double alvo;
    };
    // The three expected results start as copies of the full list and are then changed as the
    // commands change the archive. Order counts, because the contents are compared byte by byte.
    std::vector<std::string> semMeio = todos, semPrimeiro = todos, comExtra = todos;
    const std::string meio = todos[todos.size() / 2];
    semMeio.erase(semMeio.begin() + static_cast<std::ptrdiff_t>(todos.size() / 2));
    semPrimeiro.erase(semPrimeiro.begin());
    comExtra.push_back(c.extra);
    // The targets are shares of the time of a fresh create: a tenth for appending, 15 % for
    // removing. They can be met just if most of the stream is not deflated again.
    const Edicao edicoes[] = {
        {"append one small file", {"add", "", c.extra}, comExtra, 0.10},
        {"remove one entry in the middle", {"remove", "", meio}, semMeio, 0.15},
        {"remove the first entry", {"remove", "", todos.front()}, semPrimeiro, 0.15},
    };
    const double limiteMemoria = 64.0 + 8.0 * threads;
    for (const Edicao& e : edicoes) {
        const std::string figura = g.rotulo + ", " + cores + ": " + e.nome;
        // fresco is left over from the edit before, so create is told to overwrite it.
        std::vector<std::string> cria = {cli, "create", fresco, "--force"};
        cria.insert(cria.end(), e.ficheiros.begin(), e.ficheiros.end());
        const Processo f = Corre(cria, cpus, erros);
        if (!f.ok) {
            Informa("FAULT: create: %s", f.erro.c_str());
            continue;
        }
        Amostras edita;
        for (int r = 0; r < w.op.repeticoes; ++r) {
            // Each repetition edits an untouched copy; otherwise the second append would act on
            // the result of the first.
            fs::copy_file(g.trf, editado, fs::copy_options::overwrite_existing);
            std::vector<std::string> args = {cli};
            for (const auto& a : e.args) args.push_back(a.empty() ? editado : a);
            const Processo p = Corre(args, cpus, erros);
            if (p.ok)
                Informa("(%s: %.3f s, peak %.1f MiB)", figura.c_str(), p.segundos,
                        static_cast<double>(p.pico) / 1048576.0);
            edita.Junta(p, figura);
        }
        Informa("%s: %.3f s (median of %zu), fresh create %.3f s", figura.c_str(), edita.Tempo(),
                edita.tempos.size(), f.segundos);
        Regista(figura + " / fresh create", edita.Tempo() < 0 ? -1 : edita.Tempo() / f.segundos,
                e.alvo, "the same files, the same cpus");
        char nota[64];
        std::snprintf(nota, sizeof nota, "%.1f MiB of %.0f", edita.MiB(), limiteMemoria);
        Regista(figura + ": peak / bound", edita.MiB() < 0 ? -1 : edita.MiB() / limiteMemoria, 1.0,
                nota);
        // After a failure editado may not hold the edited archive, so its size, content and
        // opening are not measured.
        if (edita.falhou) continue;
        const double bytes = static_cast<double>(fs::file_size(editado));
        const double bytesFresco = static_cast<double>(fs::file_size(fresco));
        // Estimates the number of 256 KiB blocks, rounded up, with 300 bytes added to each entry.
        // 1718 entries make 1,801,968,968 bytes, which is 6874 blocks and allows 164,976 bytes
        // more.
        const double blocos =
            std::ceil(static_cast<double>(e.ficheiros.size() * (kEntrada + 300)) / 262144.0);
        Regista(figura + ": stream / (1.001 x fresh + 24 B per block)",
                bytes / (1.001 * bytesFresco + 24.0 * blocos), 1.0,
                std::to_string(std::llround(bytes - bytesFresco)) + " bytes more than fresh");
        if (!MesmoConteudo(editado, fresco))
            Informa("FAULT: %s: zlib gives another content than the fresh create's",
                    figura.c_str());
        else
            Informa("%s: zlib gives the fresh create's content", figura.c_str());
        // Opening: list of each, interleaved.
        Amostras abreEditado, abreFresco;
        // Listing is short, so it gets at least three rounds even when fewer are asked for, with
        // the order turned around in every other one.
        for (int r = 0; r < std::max(3, w.op.repeticoes); ++r)
            for (int k = 0; k < 2; ++k) {
                const bool ed = (k == 0) == (r % 2 == 0);
                const Processo p = Corre({cli, "list", ed ? editado : fresco}, cpus, erros);
                (ed ? abreEditado : abreFresco).Junta(p, "list");
            }
        Regista(figura + ": open / open of the fresh one",
                abreFresco.Tempo() <= 0 || abreEditado.Tempo() < 0
                    ? -1
                    : abreEditado.Tempo() / abreFresco.Tempo(),
                1.1, "pacotim-cli list");
    }
    fs::remove(fresco);

    // The check that inflates every copied segment against its content: an
    // append saved in this process with and without it, interleaved.
    cpu_set_t antes;
    CPU_ZERO(&antes);
    // True when the present CPU set was saved and the new one took effect, so the set is put back
    // below just if it was really changed. With cpus null nothing is touched.
    const bool fixa = cpus && ::sched_getaffinity(0, sizeof antes, &antes) == 0 &&
                      ::sched_setaffinity(0, sizeof *cpus, cpus) == 0;
    std::vector<Corrida> cs(2);
    // The two runs differ in verificaCopias alone. k is captured by value, since the loop is over
    // when they run.
    for (int k = 0; k < 2; ++k)
        cs[static_cast<std::size_t>(k)].medir = [&, k] {
            TrfBuilder t;
            pacotim::modCompression::Compressao z;
            z.verificaCopias = k == 1;
            t.DefineCompressao(z);
            t.AbreTrf(g.trf);
            t.AdicionaFicheiro(c.extra);
            // Saved to another path, so the fixture's archive stays as it was for the next
            // repetition.
            t.GravaTrfEm(editado);
        };
    // Only the save is the figure: the open is timed apart and taken off.
    Corrida abre;
    abre.medir = [&] {
        TrfBuilder t;
        t.AbreTrf(g.trf);
    };
    cs.push_back(std::move(abre));
    const auto m = Intercala(cs, std::max(2, w.op.repeticoes));
    if (fixa) (void)::sched_setaffinity(0, sizeof antes, &antes);
    // An example: medians of 2.0 s to open, 2.5 s with the append and 3.1 s with the check leave
    // 0.5 and 1.1 s, and the row shows 2.2.
    const double sem = m[0] - m[2], com = m[1] - m[2];
    Informa("%s: append in process: open %.3f s, save %.3f s, save checking the copies %.3f s",
            (g.rotulo + ", " + cores).c_str(), m[2], sem, com);
    // The difference of two medians can come out at zero or below when the save is short, and no
    // ratio is formed then.
    Referencia(g.rotulo + ", " + cores + ": checking the copies / the save without it",
               sem > 0 ? com / sem : -1, "append one small file; the open taken off");
    fs::remove(editado);
}

void Edicoes(Trabalho& w) {
    const std::string cli = w.op.cli;
    if (cli.empty() || !fs::exists(cli)) {
        Informa("pacotim-cli not found (--cli PATH): no rows");
        return;
    }
    // Without --reusa the fixture lies in the work folder and goes with it at the end of the run.
    const fs::path pasta = w.op.reusa.empty() ? w.raiz / "conjunto" : fs::path(w.op.reusa);
    const Conjunto c = PreparaConjunto(w, pasta, w.op.grande, cli);
    std::printf("\n%s archive, edits, all hardware threads\n", c.grande.rotulo.c_str());
    EdicoesEmCpus(w, c, cli, nullptr);
    const cpu_set_t quatro = QuatroCpus();
    // On a machine with exactly four CPUs this measures the same set again, under the label "cpus"
    // in place of "thr".
    if (CPU_COUNT(&quatro) == 4) {
        std::printf("\n%s archive, edits, 4 cpus\n", c.grande.rotulo.c_str());
        EdicoesEmCpus(w, c, cli, &quatro);
    }
}

void MemoriaPlana(Trabalho& w) {
    std::string cli = w.op.cli, janela = w.op.janela;
    if (cli.empty() || !fs::exists(cli)) {
        Informa("pacotim-cli not found (--cli PATH): no rows");
        return;
    }
    // A missing window program costs its rows and nothing else, whereas without the command-line
    // tool there is nothing to measure.
    if (!janela.empty() && !fs::exists(janela)) janela.clear();
    if (janela.empty()) Informa("bench_janela not found (--janela PATH): no window rows");
    const fs::path pasta = w.op.reusa.empty() ? w.raiz / "conjunto" : fs::path(w.op.reusa);
    const Conjunto c = PreparaConjunto(w, pasta, w.op.grande, cli);
    Informa("this process holds %.1f MiB resident, the least a child's peak can show",
            static_cast<double>(RssAgora()) / 1048576.0);
    // The start of the program with no work to do: a floor to read the other peaks against.
    const Processo versao = Corre({cli, "--version"}, nullptr, (w.raiz / "stderr.txt").string());
    Referencia("pacotim-cli --version peak MiB",
               versao.ok ? static_cast<double>(versao.pico) / 1048576.0 : -1,
               "the program's start, with nothing to do");
    std::printf("\n%s archive, all hardware threads\n", c.grande.rotulo.c_str());
    MemoriaEmCpus(w, c, cli, janela, nullptr);
    const cpu_set_t quatro = QuatroCpus();
    if (CPU_COUNT(&quatro) == 4) {
        std::printf("\n%s archive, 4 cpus\n", c.grande.rotulo.c_str());
        MemoriaEmCpus(w, c, cli, janela, &quatro);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks are always mapped and unmapped, as in a freshly started
    // program: otherwise glibc raises its thresholds as big blocks are freed,
    // and the holes left in the heap would serve (and hide) the allocations
    // that the memory children measure.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    Trabalho w;
    w.op = LeOpcoes(argc, argv);
    try {
        std::string modelo = (fs::path(w.op.pasta) / "pacotim-bench-XXXXXX").string();
        std::vector<char> nome(modelo.begin(), modelo.end());
        nome.push_back('\0');
        if (!::mkdtemp(nome.data()))
            throw std::runtime_error("cannot make a folder in " + w.op.pasta);
        w.raiz = nome.data();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nucleo: %s\n", e.what());
        return 0;
    }
    std::printf("bench_nucleo: work folder %s, scale %g, %d repetitions (medians)\n",
                w.raiz.c_str(), w.op.escala, w.op.repeticoes);
    try {
        if (w.op.grande > 0 && w.op.edicoes) {
            Edicoes(w);
        } else if (w.op.grande > 0) {
            MemoriaPlana(w);
        } else if (w.op.leitura) {
            std::printf("\nreading\n");
            Leitura(w);
        } else {
        const auto a = Relogio::now();
        const std::size_t nGrandes =
            static_cast<std::size_t>(std::max(20.0, std::round(3000 * w.op.escala)));
        const Corpus grande =
            w.op.soExtraccao
                ? Corpus{}
                : CriaCorpus(w.raiz / "grandes", "g", nGrandes, 4e3, 4e5, 200e6 * w.op.escala, 1);
        const Corpus pequeno = CriaCorpus(w.raiz / "pequenos", "p", 32767, 32, 4096, 0, 2);
        Informa("corpus: %zu files, %.1f MB; %zu small files, %.1f MB (%.1f s)",
                grande.caminhos.size(), MB(grande.total), pequeno.caminhos.size(),
                MB(pequeno.total), Segundos(a, Relogio::now()));

        if (w.op.soMaxima) {
            std::printf("\nthe maximum form\n");
            std::vector<std::size_t> offsets;
            Maximas(w, Contentor(grande, grande.caminhos.size(), offsets));
            Imprime();
            fs::remove_all(w.raiz);
            return 0;
        }
        if (!w.op.soExtraccao) {
            std::printf("\nlarge corpus\n");
            Grande(w, grande);
            std::printf("\n4,096 and 32,767 small files\n");
            Escala(w, pequeno);
        }
        std::printf("\n20,000 small files, extracted by the tool's threads\n");
        ExtraccaoParalela(w, pequeno);
        std::printf("\nthe tool's extract of many files, as a user runs it\n");
        ExtraccaoDaFerramenta(w, pequeno);
        if (!w.op.soExtraccao) {
            std::printf("\nreading\n");
            Leitura(w);
        }
        }
    } catch (const std::exception& e) {
        std::printf("\nbench_nucleo stopped: %s\n", e.what());
    }
    Imprime();
    if (!w.op.manter) {
        std::error_code ec;
        fs::remove_all(w.raiz, ec);
    } else {
        std::printf("\nkept %s\n", w.raiz.c_str());
    }
    return 0;
}
