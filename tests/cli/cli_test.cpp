// End-to-end tests of the installed pacotim-cli on archives in a temporary
// folder. Archives made by the core's TrfBuilder stand in for the window's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/TrfBuilder.h"
#include "envelope/modCompression.h"
#include "execucao.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim::teste {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Every file and folder under pasta, as paths relative to it, sorted.
std::set<std::string> Arvore(const fs::path& pasta) {
    // A set fixes the order, so two trees compare equal whatever order the directory iterator
    // gives. Only names are collected: a file whose bytes changed leaves the tree equal, so tests
    // that care about content also read the file.
    std::set<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta))
        r.insert(fs::relative(e.path(), pasta).string());
    return r;
}

// Counts line ends, not lines: "a\nb" gives 1. The result equals the number of messages only while
// each message ends with a newline, which MensagensLimpas checks for standard error.
int Linhas(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Each line of standard error is one message of the tool: no control
// character from an entry name leaks into the terminal.
void MensagensLimpas(const std::string& erro) {
    std::size_t inicio = 0;
    while (inicio < erro.size()) {
        const auto fim = erro.find('\n', inicio);
        // ASSERT leaves this helper alone, and the calling test goes on. It must still stop here:
        // with fim at npos, fim + 1 would wrap to 0 and the loop would start again from the first
        // line without end.
        ASSERT_NE(fim, std::string::npos) << "mensagem sem fim de linha";
        const std::string linha = erro.substr(inicio, fim - inicio);
        // Searching backwards from position 0 can match only at the start of the line, so the
        // prefix found further along does not count.
        EXPECT_EQ(linha.rfind("pacotim-cli: ", 0), 0u) << linha;
        // Where char is signed, the bytes of accented UTF-8 letters are negative and would fall
        // below 0x20. The cast keeps "ç" or "á" from being taken for control characters.
        for (char c : linha) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << linha;
        inicio = fim + 1;
    }
}

// Fixture shared by the tests below. Each command runs with pasta_ as its working directory, so a
// test can name files relatively, as a user would, and find the same text quoted in messages.
// Entry names inside archives are absolute, hence Absoluto in most expectations.
class Cli : public PastaTemporaria {
  protected:
    // Tests that need another working directory call CorreCli themselves; the others go through
    // here and may use bare names such as "x.trf".
    Resultado Corre(const Args& args, const Opcoes& opcoes = {}) {
        return CorreCli(args, pasta_, opcoes);
    }
    // Builds the name an entry is expected to carry. The work is on the text alone: the file need
    // not exist, and symbolic links are not followed, so "ligacao/../f.txt" would lose its link
    // here. CaminhosComoOSistemaOsAbre therefore spells out the real folder.
    std::string Absoluto(const std::string& nome) const {
        return fs::absolute(pasta_ / nome).lexically_normal().string();
    }
    // An archive written by the core, as the window writes it.
    void ArquivoDoNucleo(const std::string& arquivo, const std::vector<std::string>& ficheiros) {
        // Nothing is on disk under the archive's name for the tests to use until GravaTrf, so it
        // comes last. The list may repeat a file: {"a", "b", "a"} gives three entries, two with
        // the same name.
        TrfBuilder t;
        t.CriaTrf(Caminho(arquivo));
        for (const auto& f : ficheiros) t.AdicionaFicheiro(Absoluto(f));
        t.GravaTrf();
    }
    // The catalogue of an archive as the core reads it.
    std::vector<trfFicheiro> Catalogo(const std::string& arquivo) {
        // The vector is returned by value, so the result outlives the local builder that opened
        // the archive.
        TrfBuilder t;
        t.AbreTrf(Caminho(arquivo));
        return t.ficheiros();
    }
    // 7 is odd, so i * 7 modulo 256 goes through all 256 byte values, twice in 512 steps: i = 37
    // gives 259 & 0xFF = 3. Zero bytes, line ends and 0xFF are all present, so any treatment of
    // the data as text would show.
    Octetos Binario() const {
        Octetos b;
        for (int i = 0; i < 512; ++i) b.push_back(static_cast<std::uint8_t>((i * 7) & 0xFF));
        return b;
    }
};

TEST_F(Cli, AjudaEVersao) {
    for (const char* opcao : {"--help", "-h"}) {
        const auto r = Corre({opcao});
        EXPECT_EQ(r.estado, 0);
        EXPECT_TRUE(r.erro.empty());
        for (const char* c : {"Uso:", "list", "extract", "create", "add", "remove", "test"})
            EXPECT_NE(r.saida.find(c), std::string::npos) << c;
    }
    const auto v = Corre({"--version"});
    EXPECT_EQ(v.estado, 0);
    // The macro is joined to its neighbours by the preprocessor's string concatenation, so it has
    // to be a string literal. Equality also rules out any further output.
    EXPECT_EQ(v.saida, "pacotim-cli " PACOTIM_VERSAO "\n");
}

TEST_F(Cli, UtilizacaoIncorrectaDaEstado2ENaoEscreveNada) {
    // The file exists, so the create and add cases that name it can fail only for their usage, not
    // for a missing input.
    Escreve(pasta_ / "a.txt", std::string("a"));
    // Status 2 is kept for wrong usage and 1 for work that failed, so "list x.trf" on a missing
    // archive would not belong here. The thread count is judged by its value, with leading zeros
    // allowed: "00" is 0 and "01025" is 1025, both refused, while ThreadsEFormaExacta has "01024"
    // accepted.
    const std::vector<Args> casos = {
        {},
        {"voar", "x.trf"},
        {"--bogus"},
        {"list"},
        {"list", "x.trf", "outro"},
        {"list", ""},
        {"list", "-x", "x.trf"},
        {"test"},
        {"create", "x.trf"},
        {"create", "x.trf", ""},
        {"create", "-C", "p", "x.trf", "a.txt"},
        {"add", "x.trf"},
        {"remove", "x.trf"},
        {"extract", "x.trf", "-C"},
        {"extract", "x.trf", "--force"},
        {"extract", "x.trf", "--exact"},
        {"extract", "x.trf", "-j"},
        {"create", "x.trf", "-j", "0", "a.txt"},
        {"create", "x.trf", "-jx", "a.txt"},
        {"create", "x.trf", "-j", "-1", "a.txt"},
        {"add", "x.trf", "-j", "99999", "a.txt"},
        {"list", "-j", "2", "x.trf"},
        {"test", "--exact", "x.trf"},
        {"create", "x.trf", "-j", "00", "a.txt"},
        {"create", "x.trf", "-j", "01025", "a.txt"},
        {"create", "x.trf", "-j", "4", "--exact", "a.txt"},
        {"add", "x.trf", "--exact", "-j2", "a.txt"},
        {"create", "x.trf", "--exact", "-j", "1", "a.txt"},  // one thread is still -j
        {"create", "x.trf", "--max", "--exact", "a.txt"},
        {"extract", "x.trf", "--max"},
        {"list", "--max", "x.trf"},
    };
    for (const auto& args : casos) {
        // Brackets make empty arguments visible in the trace: {"list", ""} reads "[list][]".
        std::string texto;
        for (const auto& a : args) texto += "[" + a + "]";
        SCOPED_TRACE(texto);
        const auto r = Corre(args);
        EXPECT_EQ(r.estado, 2);
        EXPECT_TRUE(r.saida.empty());
        EXPECT_NE(r.erro.find("Uso: pacotim-cli"), std::string::npos) << r.erro;
    }
    // A create that went ahead despite its bad usage would leave x.trf in this listing.
    EXPECT_EQ(Listagem(pasta_), std::vector<std::string>{"a.txt"});
}

TEST_F(Cli, CriaListaTestaEExtraiDeVolta) {
    fs::create_directories(pasta_ / "sub");
    Escreve(pasta_ / "texto com espaços ç.txt", std::string("olá\n"));
    // An entry of zero bytes has to survive the whole round trip: it is listed with size 0 and
    // extracted as an empty file.
    Escreve(pasta_ / "sub" / "vazio", Octetos{});
    Escreve(pasta_ / "sub" / "bin", Binario());

    // Relative names become absolute, lexically normal paths.
    auto r = Corre(
        {"create", "a.trf", "texto com espaços ç.txt", "sub/../sub/vazio", Caminho("sub/bin")});
    // The commands that follow all read a.trf, so there is no point in going on without it.
    ASSERT_EQ(r.estado, 0) << r.erro;
    EXPECT_TRUE(r.erro.empty()) << "sem terminal não há linha de progresso";

    r = Corre({"list", "a.trf"});
    EXPECT_EQ(r.estado, 0);
    // Each line is size, tab, name, in the order given to create and not sorted. Sizes are in
    // bytes: "olá\n" has four characters, but "á" takes two bytes in UTF-8, which makes 5.
    EXPECT_EQ(r.saida, "5\t" + Absoluto("texto com espaços ç.txt") + "\n0\t" +
                           Absoluto("sub/vazio") + "\n512\t" + Absoluto("sub/bin") + "\n");

    r = Corre({"test", "a.trf"});
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.saida.find("3 entradas"), std::string::npos) << r.saida;
    EXPECT_TRUE(r.erro.empty());

    fs::create_directories(pasta_ / "out");
    r = Corre({"extract", "a.trf", "-C", "out"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    EXPECT_TRUE(r.erro.empty());
    // Only the last component of an entry name is used on extraction: ".../sub/bin" becomes
    // out/bin, and no "sub" folder is made.
    EXPECT_EQ(Listagem(pasta_ / "out"),
              (std::vector<std::string>{"bin", "texto com espaços ç.txt", "vazio"}));
    EXPECT_EQ(Le(pasta_ / "out" / "bin"), Binario());
    EXPECT_EQ(Le(pasta_ / "out" / "texto com espaços ç.txt"), DeTexto("olá\n"));
    EXPECT_TRUE(Le(pasta_ / "out" / "vazio").empty());
}

TEST_F(Cli, ArquivoSemEntradas) {
    // A container with no records is a valid archive and gives status 0. A file of zero bytes is
    // something else, refused in ArquivosDanificadosSaoRecusadosComMotivo.
    Escreve(pasta_ / "vazio.trf", Envelope(Contentor({})));
    auto r = Corre({"list", "vazio.trf"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    EXPECT_TRUE(r.saida.empty()) << r.saida;
    r = Corre({"test", "vazio.trf"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    EXPECT_EQ(r.saida, "O arquivo \"vazio.trf\" está íntegro: 0 entradas, 0 bytes de dados\n");
    EXPECT_TRUE(r.erro.empty()) << r.erro;
}

TEST_F(Cli, ExtraiPorNomeParaAPastaAtualEContinuaDepoisDeUmNomeAusente) {
    Escreve(pasta_ / "a", std::string("A"));
    Escreve(pasta_ / "b", std::string("B"));
    ArquivoDoNucleo("x.trf", {"a", "b"});
    fs::create_directories(pasta_ / "cwd");
    // Only the archive moves; its entries keep the names they were recorded with, under pasta_.
    // The new folder starts with nothing but x.trf, so whatever else appears there was extracted.
    fs::rename(pasta_ / "x.trf", pasta_ / "cwd" / "x.trf");

    // Without -C the working directory receives the files. The absent name comes first, so "b" is
    // written only if the tool carries on after the failure; the status still ends at 1.
    const auto r = CorreCli({"extract", "x.trf", "nao/existe", Absoluto("b"), "a"}, pasta_ / "cwd");
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("\"nao/existe\""), std::string::npos) << r.erro;
    // "a" is not the name of any entry either: names are full paths.
    EXPECT_NE(r.erro.find("\"a\""), std::string::npos) << r.erro;
    EXPECT_EQ(Linhas(r.erro), 2) << r.erro;
    EXPECT_EQ(Listagem(pasta_ / "cwd"), (std::vector<std::string>{"b", "x.trf"}));
    EXPECT_EQ(Le(pasta_ / "cwd" / "b"), DeTexto("B"));
}

TEST_F(Cli, ExtrairParaUmaPastaQueNaoExisteFalha) {
    Escreve(pasta_ / "a", std::string("A"));
    ArquivoDoNucleo("x.trf", {"a"});
    // The folder after -C has to exist already: the tool reports it and does not create it.
    const auto r = Corre({"extract", "x.trf", "-C", "nada"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("\"nada\""), std::string::npos) << r.erro;
    EXPECT_FALSE(fs::exists(pasta_ / "nada"));
}

TEST_F(Cli, CriarNaoSubstituiUmArquivoSemForce) {
    Escreve(pasta_ / "a", std::string("A"));
    // The old content is not an archive at all, so the forced create below also shows that
    // replacing a file does not depend on reading it.
    Escreve(pasta_ / "x.trf", std::string("antigo"));
    auto r = Corre({"create", "x.trf", "a"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("\"x.trf\""), std::string::npos) << r.erro;
    EXPECT_NE(r.erro.find("--force"), std::string::npos) << r.erro;
    EXPECT_EQ(Le(pasta_ / "x.trf"), DeTexto("antigo"));

    r = Corre({"create", "--force", "x.trf", "a"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    const auto c = Catalogo("x.trf");
    // Stops before c[0] would read from an empty catalogue.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].nome, Absoluto("a"));
}

TEST_F(Cli, CriarFalhaSemDeixarArquivo) {
    fs::create_directories(pasta_ / "pasta");
    Escreve(pasta_ / "a", std::string("A"));
    // An absolute path beyond the 255 characters a name can hold.
    fs::path fundo = pasta_;
    // Six folders of 50 letters, each with its separator, add 6 * 51 = 306 characters, which
    // passes 255 whatever the length of pasta_. Each component stays at 50, because common file
    // systems limit a single name to 255 bytes and would refuse to create a longer one.
    for (int i = 0; i < 6; ++i) fundo /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(fundo);
    Escreve(fundo / "f", std::string("F"));
    // The file can be read, but its name is refused, unlike the "ç" of an earlier test. The
    // failure therefore comes from the name and not from the data.
    Escreve(pasta_ / "日本", std::string("J"));

    const std::vector<std::pair<std::string, std::string>> casos = {
        {"nao-existe", "\"" + Absoluto("nao-existe") + "\""},
        {"pasta", "\"" + Absoluto("pasta") + "\""},
        {(fundo / "f").string(), "255"},
        {"日本", "日本"},
    };
    for (const auto& [ficheiro, motivo] : casos) {
        SCOPED_TRACE(ficheiro);
        // The good file "a" goes first, so the failure comes after some input was already
        // acceptable. Even then no partial x.trf may remain.
        const auto r = Corre({"create", "x.trf", "a", ficheiro});
        EXPECT_EQ(r.estado, 1);
        EXPECT_NE(r.erro.find(motivo), std::string::npos) << r.erro;
        EXPECT_FALSE(fs::exists(pasta_ / "x.trf"));
    }
}

TEST_F(Cli, AcrescentarERemoverGuardamOsBytesGravados) {
    Escreve(pasta_ / "a", std::string("AAA"));
    Escreve(pasta_ / "b", std::string("BB"));
    ArquivoDoNucleo("x.trf", {"a", "b", "a"});
    // The recorded bytes come from the archive, not from the files.
    fs::remove(pasta_ / "a");
    // "a" is gone and "b" has new content. An add or remove that went back to the files on disk
    // would fail on the first or record 5 bytes for the second, where the archive holds "BB".
    Escreve(pasta_ / "b", std::string("mudou"));
    Escreve(pasta_ / "c", std::string("C"));

    auto r = Corre({"add", "x.trf", "c"});
    ASSERT_EQ(r.estado, 0) << r.erro;
    auto cat = Catalogo("x.trf");
    // Three entries plus one. The new one goes to the end, at index 3, and the two entries named
    // "a" are kept apart.
    ASSERT_EQ(cat.size(), 4u);
    EXPECT_EQ(cat[3].nome, Absoluto("c"));

    // A single name removes each entry that carries it: both "a" records go, leaving "b" and "c".
    r = Corre({"remove", "x.trf", Absoluto("a")});
    ASSERT_EQ(r.estado, 0) << r.erro;
    r = Corre({"list", "x.trf"});
    EXPECT_EQ(r.saida, "2\t" + Absoluto("b") + "\n1\t" + Absoluto("c") + "\n");

    fs::create_directories(pasta_ / "out");
    r = Corre({"extract", "x.trf", "-C", "out"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    EXPECT_EQ(Le(pasta_ / "out" / "b"), DeTexto("BB"));
    EXPECT_EQ(Le(pasta_ / "out" / "c"), DeTexto("C"));
}

TEST_F(Cli, AlteracoesQueFalhamDeixamOArquivoIntacto) {
    Escreve(pasta_ / "a", std::string("A"));
    ArquivoDoNucleo("x.trf", {"a"});
    const Octetos antes = Le(pasta_ / "x.trf");
    // The first case mixes a name that exists with one that does not: the removal is all or
    // nothing, so "a" must stay too. The last case shows that add does not create a missing
    // archive.
    const std::vector<std::pair<Args, std::string>> casos = {
        {{"remove", "x.trf", Absoluto("a"), "ninguem"}, "\"ninguem\""},
        {{"remove", "x.trf", "A"}, "\"A\""},  // names match exactly, case included
        {{"add", "x.trf", "nao-existe"}, "nao-existe"},
        {{"add", "nada.trf", "a"}, "\"nada.trf\""},
    };
    for (const auto& [args, motivo] : casos) {
        // Index 2 exists because each case has at least three arguments.
        SCOPED_TRACE(args[2]);
        const auto r = Corre(args);
        EXPECT_EQ(r.estado, 1);
        EXPECT_NE(r.erro.find(motivo), std::string::npos) << r.erro;
        // The whole file is compared, so even a rewrite with the same entries but other compressed
        // bytes would be noticed.
        EXPECT_EQ(Le(pasta_ / "x.trf"), antes);
    }
    EXPECT_FALSE(fs::exists(pasta_ / "nada.trf"));
}

TEST_F(Cli, ONucleoAbreOQueAFerramentaGravaEAoContrario) {
    Escreve(pasta_ / "a", Binario());
    Escreve(pasta_ / "b", std::string("bê"));

    // Tool to core.
    ASSERT_EQ(Corre({"create", "f.trf", "a", "b"}).estado, 0);
    TrfBuilder t;
    t.AbreTrf(Caminho("f.trf"));
    ASSERT_EQ(t.nFicheiros(), 2);
    // NomeFicheiro counts from 1 while ficheiros() is indexed from 0: NomeFicheiro(1) and
    // ficheiros()[0] are the same entry, "a" with its 512 bytes.
    EXPECT_EQ(t.NomeFicheiro(1), Absoluto("a"));
    EXPECT_EQ(t.ficheiros()[0].tamanho, 512);
    t.ExtrairFicheiro(Absoluto("a"), Caminho("a.nucleo"));
    EXPECT_EQ(Le(pasta_ / "a.nucleo"), Binario());

    // Core to tool.
    ArquivoDoNucleo("n.trf", {"b", "a"});
    const auto r = Corre({"list", "n.trf"});
    // The order is the one given to the core, "b" before "a". The size 3 is for "bê", whose "ê"
    // takes two bytes.
    EXPECT_EQ(r.saida, "3\t" + Absoluto("b") + "\n512\t" + Absoluto("a") + "\n");
    fs::create_directories(pasta_ / "out");
    EXPECT_EQ(Corre({"extract", "n.trf", "-C", "out", Absoluto("b")}).estado, 0);
    EXPECT_EQ(Le(pasta_ / "out" / "b"), DeTexto("bê"));
}

TEST_F(Cli, NomesHostisNaoEscrevemForaDaPasta) {
    // Each record has its own content, so a file found later tells which record wrote it. Four
    // names have a usable last component, taken after either kind of slash: "ok.txt" and three
    // times "fuga". The other seven end in nothing, in a dot name or in a control character.
    const std::vector<RegistoTeste> registos = {
        {"ok.txt", DeTexto("ok")},
        {"..", DeTexto("1")},
        {".", DeTexto("2")},
        {"", DeTexto("3")},
        {"sub/", DeTexto("4")},
        {"..\\", DeTexto("5")},
        {"a\nb", DeTexto("6")},
        {"\x1b[2J", DeTexto("7")},
        {"../fuga", DeTexto("8")},
        {"/etc/fuga", DeTexto("9")},
        {"C:\\..\\fuga", DeTexto("10")},
    };
    Escreve(pasta_ / "h.trf", Envelope(Contentor(registos)));
    // The output folder lies two levels down, so a file that climbed out by ".." would land in
    // "dentro" or pasta_, both covered by the tree taken next.
    fs::create_directories(pasta_ / "dentro" / "out");
    const auto antes = Arvore(pasta_);

    const auto r = CorreCli({"extract", "../h.trf", "-C", "out"}, pasta_ / "dentro");
    // Refused names make the status 1, yet the other entries are still extracted.
    EXPECT_EQ(r.estado, 1);
    MensagensLimpas(r.erro);
    // Seven refused names, and two warnings for the three names whose last
    // component is "fuga".
    EXPECT_EQ(Linhas(r.erro), 9) << r.erro;
    // Control characters are shown as "?": the line end in "a\nb" gives "a?b", and the escape
    // before "[2J" gives "?[2J".
    for (const char* nome :
         {"\"..\"", "\".\"", "\"\"", "\"sub/\"", "\"..\\\"", "\"a?b\"", "\"?[2J\""})
        EXPECT_NE(r.erro.find("A entrada " + std::string(nome)), std::string::npos) << nome;

    auto depois = Arvore(pasta_);
    // Taking away what was there before leaves just the files that extraction made, wherever under
    // pasta_ they are.
    for (const auto& p : antes) depois.erase(p);
    EXPECT_EQ(depois, (std::set<std::string>{"dentro/out/fuga", "dentro/out/ok.txt"}));
    // When several entries share a destination the last one in archive order wins: "8", then "9",
    // then "10".
    EXPECT_EQ(Le(pasta_ / "dentro" / "out" / "fuga"), DeTexto("10"));

    // A hostile name asked for by name lands inside the folder too.
    const auto um = CorreCli({"extract", "../h.trf", "-C", "out", "../fuga"}, pasta_ / "dentro");
    // With one entry selected there is nothing to replace and no refused name, so the status is 0
    // and "8" takes the place of the earlier "10".
    EXPECT_EQ(um.estado, 0) << um.erro;
    EXPECT_EQ(Le(pasta_ / "dentro" / "out" / "fuga"), DeTexto("8"));

    // Listing shows one line per entry with control characters masked;
    // test finds the archive sound but warns about what cannot be extracted.
    const auto l = Corre({"list", "h.trf"});
    EXPECT_EQ(l.estado, 0);
    // Eleven records give eleven lines. The line end inside "a\nb" would make a twelfth if it were
    // printed as it stands.
    EXPECT_EQ(Linhas(l.saida), 11);
    EXPECT_NE(l.saida.find("1\ta?b\n"), std::string::npos);
    EXPECT_EQ(l.saida.find('\x1b'), std::string::npos);
    const auto t = Corre({"test", "h.trf"});
    EXPECT_EQ(t.estado, 0);
    MensagensLimpas(t.erro);
    // Seven warnings, not nine: test speaks of names that cannot be extracted, but not of the
    // three that share "fuga".
    EXPECT_EQ(Linhas(t.erro), 7) << t.erro;
}

TEST_F(Cli, ArquivosDanificadosSaoRecusadosComMotivo) {
    // The damaged versions below are copies of this valid container with one thing changed in
    // each, so the other checks have nothing to object to.
    const Octetos bom = Contentor({{"a", DeTexto("abc")}, {"b", DeTexto("")}});
    auto magia = bom;
    magia[0] = 't';
    auto longo = bom;
    longo.push_back(0);
    auto fora = bom;  // the first record claims more bytes than there are
    // The offset skips the 3-byte mark, the 4-byte total length, the name's length byte and the
    // one letter of "a", which gives 9. There the record's data length starts, low byte first: 3
    // becomes 0x40, that is 64, far more than is left.
    fora[3 + 4 + 1 + 1] = 0x40;
    auto negativo = bom;
    // Offset 12 is the highest byte of the same length. 0x80 sets its sign bit, so the value is
    // negative when read as a signed 32-bit number; a check only for "too large" would let it
    // through.
    negativo[3 + 4 + 1 + 1 + 3] = 0x80;
    auto cortado = Envelope(bom);
    // A zlib stream ends with a 4-byte checksum, so cutting three bytes leaves all the compressed
    // data and only the checksum incomplete.
    cortado.resize(cortado.size() - 3);

    const std::vector<std::pair<std::string, Octetos>> casos = {
        {"vazio", {}},
        {"curto", {0x10, 0, 0}},
        {"lixo", DeTexto("isto não é um arquivo")},
        {"envelope cortado", cortado},
        {"comprimento que mente", Envelope(bom, 3)},
        {"magia", Envelope(magia)},
        {"comprimento total", Envelope(longo)},
        {"registo fora", Envelope(fora)},
        {"comprimento negativo", Envelope(negativo)},
        {"contentor curto", Envelope(DeTexto("TRF"))},
    };
    Escreve(pasta_ / "f", std::string("F"));
    fs::create_directories(pasta_ / "out");
    // Reading and changing commands both face each case. All must refuse with one message naming
    // the archive and print nothing on standard output, and add and remove must leave the damaged
    // file byte for byte as it was.
    for (const auto& [caso, bytes] : casos) {
        Escreve(pasta_ / "d.trf", bytes);
        for (const Args& args : std::vector<Args>{{"list", "d.trf"},
                                                  {"test", "d.trf"},
                                                  {"extract", "d.trf", "-C", "out"},
                                                  {"add", "d.trf", "f"},
                                                  {"remove", "d.trf", "a"}}) {
            SCOPED_TRACE(caso + " / " + args[0]);
            const auto r = Corre(args);
            EXPECT_EQ(r.estado, 1);
            EXPECT_TRUE(r.saida.empty()) << r.saida;
            EXPECT_NE(r.erro.find("\"d.trf\""), std::string::npos) << r.erro;
            EXPECT_EQ(Linhas(r.erro), 1) << r.erro;
            EXPECT_EQ(Le(pasta_ / "d.trf"), bytes);
        }
    }
    // Checked once after all the cases: a file left by any of the extractions would still be here.
    EXPECT_TRUE(fs::is_empty(pasta_ / "out"));
}

// A bit flipped in the first bytes of the deflate data: zlib refuses the
// stream, and the tool says so, whatever container its first bytes show.
TEST_F(Cli, StreamDanificadoEDitoComoTal) {
    const Octetos contentor = Contentor({{"a", DeTexto("abc")}, {"b", DeTexto("")}});
    const Octetos bom = Envelope(contentor);
    fs::create_directories(pasta_ / "out");
    int recusados = 0;
    // Bytes 0 to 3 come before the zlib stream and bytes 4 and 5 are its header, so 6 to 8 are the
    // first three bytes of deflate data. Eight bits in each make 24 variants.
    for (std::size_t i = 6; i < 9; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Octetos e = bom;
            e[i] = static_cast<std::uint8_t>(e[i] ^ (1u << bit));
            Octetos area(static_cast<std::size_t>(
                modCompression::Capacidade(static_cast<std::int64_t>(contentor.size()))));
            // uncompress takes the room available in n and puts the length written there, so it
            // has to be set again for each variant.
            uLongf n = static_cast<uLongf>(area.size());
            // zlib itself decides which variants count. One that it still accepts is left out,
            // because there the tool would have no damaged stream to report.
            if (uncompress(area.data(), &n, e.data() + 4, static_cast<uLong>(e.size() - 4)) == Z_OK)
                continue;
            ++recusados;
            Escreve(pasta_ / "d.trf", e);
            for (const Args& args : std::vector<Args>{
                     {"list", "d.trf"}, {"test", "d.trf"}, {"extract", "d.trf", "-C", "out"}}) {
                SCOPED_TRACE(args[0] + ", byte " + std::to_string(i) + ", bit " +
                             std::to_string(bit));
                const auto r = Corre(args);
                EXPECT_EQ(r.estado, 1);
                // The stream's verdict: damaged, or longer than its declared length.
                EXPECT_NE(r.erro.find("\"d.trf\" não é um arquivo trf válido: o conteúdo "),
                          std::string::npos)
                    << r.erro;
                EXPECT_NE(r.erro.find("(zlib -"), std::string::npos) << r.erro;
            }
        }
    }
    // More than two thirds of the 24 variants must have been refused by zlib; otherwise the loop
    // could pass while checking next to nothing.
    EXPECT_GT(recusados, 16);
    EXPECT_TRUE(fs::is_empty(pasta_ / "out"));
}

// The entries are written while the archive is read: an archive found
// damaged only at its end, by the stream's last check or by the container's
// total length, leaves the folder exactly as it was.
TEST_F(Cli, ArquivoDanificadoNoFimDeixaAPastaComoEstava) {
    // Pseudo-random bytes from a fixed seed hardly compress, so the stream stays long and whole
    // entries are decoded well before its end. The seed must not be 0: shifts and exclusive-ors
    // would keep it at 0 for ever.
    Octetos grande(400000);
    std::uint32_t x = 1;
    for (auto& b : grande) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    const Octetos contentor = Contentor({{"a", grande}, {"b", grande}, {"c", DeTexto("fim")}});
    Octetos curto = contentor;  // one byte more than it holds
    // Byte 3 is the low byte of the container's total length. There is no carry into the next
    // byte, so the sizes above must not bring it to 0xFF.
    curto[3] = static_cast<std::uint8_t>(curto[3] + 1);
    Escreve(pasta_ / "a", grande);
    Escreve(pasta_ / "b", grande);
    ArquivoDoNucleo("bom.trf", {"a", "b"});
    Octetos ultimo = Le(pasta_ / "bom.trf");
    // The last byte of the file belongs to the stream's checksum. All the data decodes correctly,
    // and the damage shows only once everything has been read.
    ultimo.back() ^= 1;
    const std::vector<std::pair<std::string, Octetos>> casos = {
        {"último byte", ultimo},
        {"zlib",
         [&] {
             Octetos e = Envelope(contentor);
             e.back() ^= 1;
             return e;
         }()},
        {"comprimento total", Envelope(curto, static_cast<std::int64_t>(curto.size()) + 1)},
    };
    fs::create_directories(pasta_ / "out" / "d");
    // out/a has the name of the first entry, so a file moved into place before the final check
    // would have overwritten it.
    Escreve(pasta_ / "out" / "a", "antes");
    Escreve(pasta_ / "out" / "d" / "f", "dentro");
    const std::set<std::string> antes = Arvore(pasta_ / "out");
    // The second command asks for both "a" and the absolute name, because the core's archive holds
    // the absolute one and the hand-made containers the short one. Each archive thus lacks one of
    // the two, yet a single message is expected: the damage is reported and not the absent name.
    for (const auto& [caso, bytes] : casos) {
        Escreve(pasta_ / "d.trf", bytes);
        for (const Args& args :
             std::vector<Args>{{"extract", "d.trf", "-C", "out"},
                               {"extract", "d.trf", "-C", "out", "a", Absoluto("a")}}) {
            SCOPED_TRACE(caso + " / " + std::to_string(args.size()));
            const auto r = Corre(args);
            EXPECT_EQ(r.estado, 1);
            EXPECT_NE(r.erro.find("\"d.trf\" não é um arquivo trf válido"), std::string::npos)
                << r.erro;
            EXPECT_EQ(Linhas(r.erro), 1) << r.erro;
            EXPECT_EQ(Arvore(pasta_ / "out"), antes);
            // The tree compares names only, so the bytes of the old files are checked apart.
            EXPECT_EQ(Le(pasta_ / "out" / "a"), DeTexto("antes"));
            EXPECT_EQ(Le(pasta_ / "out" / "d" / "f"), DeTexto("dentro"));
        }
    }
}

// A signal that ends the tool while it writes the entries first removes the
// files that wait in the folder; the tool still ends by that signal.
TEST_F(Cli, UmSinalQueTerminaAExtraccaoNaoDeixaTemporarios) {
    // Twelve entries of 4 MiB that hardly compress make 48 MiB to write, long enough for a signal
    // to arrive in the middle.
    std::vector<std::string> nomes;
    std::uint32_t x = 7;
    for (int i = 0; i < 12; ++i) {
        Octetos d(4 * 1024 * 1024);
        for (auto& b : d) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        nomes.push_back(Numerado("g", i));
        Escreve(pasta_ / nomes.back(), d);
    }
    ArquivoDoNucleo("g.trf", nomes);
    const fs::path out = pasta_ / "out";
    fs::create_directories(out);
    Escreve(out / "antes", "antes");
    // Counts the files whose names mark them as waiting. The tool creates and removes files while
    // this runs, so errors go to ec and end the count instead of throwing.
    const auto temporarios = [&] {
        int n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(out, ec), fim; !ec && it != fim; it.increment(ec))
            if (it->path().filename().string().starts_with(".pacotim-")) ++n;
        return n;
    };
    int vistos = 0;
    // Signals are repeated because any single run may finish before its signal arrives; vistos
    // counts the runs that were really interrupted.
    for (const int sinal : {SIGTERM, SIGINT, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGPIPE}) {
        SCOPED_TRACE(sinal);
        // The test starts the tool itself here, since it needs the process id while the tool is
        // still running.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A blocked signal and an ignored one both stay so across exec. Without this reset the
            // tool would inherit the test runner's state, and a runner that ignores SIGHUP, for
            // example, would change the result.
            sigset_t nada;
            ::sigemptyset(&nada);
            ::sigprocmask(SIG_SETMASK, &nada, nullptr);
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
            // If either call fails the child ends with 127, which the status check in the parent
            // does not accept. _exit keeps the child from running the test program's own exit
            // handlers.
            if (::chdir(pasta_.c_str()) == 0)
                ::execl(PACOTIM_CLI, PACOTIM_CLI, "extract", "g.trf", "-C", "out",
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int estado = 0;
        // Once some entries wait in the folder.
        while (temporarios() == 0 && ::waitpid(pid, &estado, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, sinal);
        ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
        // The tool has to die by the signal itself after cleaning up. A plain exit with an error
        // status would hide from a shell or a parent process that it was interrupted.
        if (WIFSIGNALED(estado)) {
            ++vistos;
            EXPECT_EQ(WTERMSIG(estado), sinal);
        } else {
            // It had ended before the signal.
            EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
        }
        EXPECT_EQ(temporarios(), 0);
        EXPECT_EQ(Le(out / "antes"), DeTexto("antes"));
        // A run that finished leaves its entries and an interrupted one may not; remove simply
        // returns false for a missing file. Each round then starts with "antes" alone.
        for (const auto& n : nomes) fs::remove(out / n);
    }
    EXPECT_GT(vistos, 0) << "the tool always ended before the signal";
}

// A message written to a pipe that nobody reads (`extract ... 2>&1 | head
// -c1`) ends the tool by SIGPIPE, as before, once the files that wait in
// the folder are removed.
TEST_F(Cli, UmTuboFechadoNaoDeixaTemporarios) {
    // "a" must stay first in the list, because it is the entry whose failure produces the early
    // message.
    std::vector<std::string> nomes{"a"};
    Escreve(pasta_ / "a", "a");
    // Enough small files that the large ones after them still wait when the
    // first message is written.
    for (int i = 0; i < 3000; ++i) {
        nomes.push_back(Numerado("p", i));
        Escreve(pasta_ / nomes.back(), std::string(512, 'p'));
    }
    std::uint32_t x = 11;
    // Eight entries of 1.5 MiB come last and hardly compress.
    for (int i = 0; i < 8; ++i) {
        Octetos d(1536 * 1024);
        for (auto& b : d) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        nomes.push_back(Numerado("t", i));
        Escreve(pasta_ / nomes.back(), d);
    }
    ArquivoDoNucleo("t.trf", nomes);
    const fs::path out = pasta_ / "out";
    // The first entry cannot be written, and says so at once.
    fs::create_directories(out / "a");
    Opcoes o;
    o.erroFechado = true;
    const auto r = Corre({"extract", "t.trf", "-C", "out"}, o);
    // On Linux this is 128 + 13 = 141, the form in which shells report a program ended by SIGPIPE.
    // An ordinary failure to extract "a" would give 1.
    EXPECT_EQ(r.estado, 128 + SIGPIPE);
    for (const auto& e : fs::directory_iterator(out))
        EXPECT_FALSE(e.path().filename().string().starts_with(".pacotim-")) << e.path();
    EXPECT_TRUE(fs::is_directory(out / "a"));
    // The folder in the way is neither replaced nor used to hold anything.
    EXPECT_TRUE(fs::is_empty(out / "a"));
}

TEST_F(Cli, ArquivoQueNaoExiste) {
    // All three commands only read, so none of them may create the archive it was asked for.
    for (const char* c : {"list", "test", "extract"}) {
        SCOPED_TRACE(c);
        const auto r = Corre({c, "nada.trf"});
        EXPECT_EQ(r.estado, 1);
        EXPECT_NE(r.erro.find("\"nada.trf\""), std::string::npos) << r.erro;
    }
    EXPECT_FALSE(fs::exists(pasta_ / "nada.trf"));
}

TEST_F(Cli, FalhaAoEscreverASaidaDaEstado1) {
    Escreve(pasta_ / "a", std::string("A"));
    ArquivoDoNucleo("x.trf", {"a"});
    Opcoes o;
    // Each write to /dev/full fails for lack of space. So short a listing may stay in a buffer
    // until the end, so the tool has to check the final flush as well as the single writes.
    o.saidaPara = "/dev/full";
    const auto r = Corre({"list", "x.trf"}, o);
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("saída padrão"), std::string::npos) << r.erro;
}

TEST_F(Cli, ExtrairTodasAsEntradasEscreveCadaNomeUmaVez) {
    // Two records named A: only the last one is extracted, once, with no
    // warning that one replaced the other.
    Escreve(pasta_ / "r.trf", Envelope(Contentor({{"A", DeTexto("primeiro")},
                                                  {"B", DeTexto("segundo")},
                                                  {"A", DeTexto("terceiro")}})));
    // The second command also asks for "A" twice. Neither the repeated record nor the repeated
    // request gives a second write or a warning, unlike NomesHostisNaoEscrevemForaDaPasta, where
    // different names meet at one destination.
    for (const Args& args : std::vector<Args>{{"extract", "r.trf", "-C", "out"},
                                              {"extract", "r.trf", "-C", "out", "A", "B", "A"}}) {
        SCOPED_TRACE(args.size());
        // Files from the first command would otherwise satisfy the checks on the second.
        fs::remove_all(pasta_ / "out");
        fs::create_directories(pasta_ / "out");
        const auto r = Corre(args);
        EXPECT_EQ(r.estado, 0) << r.erro;
        EXPECT_TRUE(r.erro.empty()) << r.erro;
        EXPECT_EQ(Listagem(pasta_ / "out"), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(Le(pasta_ / "out" / "A"), DeTexto("terceiro"));
    }
}

TEST_F(Cli, ArquivoDeMaisDe32767EntradasERecusado) {
    std::vector<RegistoTeste> registos;
    // Entries f0 to f32766, exactly the limit: this archive must still open. One more record makes
    // the second archive 32768 entries long, and that one is refused.
    for (int i = 0; i < 32767; ++i) registos.push_back({teste::Numerado("f", i), DeTexto("x")});
    Escreve(pasta_ / "cheio.trf", Envelope(Contentor(registos)));
    registos.push_back({"demais", DeTexto("y")});
    Escreve(pasta_ / "demais.trf", Envelope(Contentor(registos)));
    fs::create_directories(pasta_ / "out");

    // Asking for the last entry by name shows that the full archive is read to its end, while only
    // one file is written.
    auto r = Corre({"extract", "cheio.trf", "-C", "out", "f32766"});
    EXPECT_EQ(r.estado, 0) << r.erro;
    EXPECT_EQ(Le(pasta_ / "out" / "f32766"), DeTexto("x"));
    // The folder has to be empty again for the final check.
    fs::remove(pasta_ / "out" / "f32766");

    // Asking for f0 alone fails as well, although it comes long before the entry in excess: the
    // limit concerns the archive and not the selection.
    for (const Args& args : std::vector<Args>{{"extract", "demais.trf", "-C", "out", "f0"},
                                              {"extract", "demais.trf", "-C", "out"},
                                              {"list", "demais.trf"},
                                              {"test", "demais.trf"}}) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        r = Corre(args);
        EXPECT_EQ(r.estado, 1);
        EXPECT_TRUE(r.saida.empty());
        EXPECT_NE(r.erro.find("\"demais.trf\" tem mais de 32767 entradas"), std::string::npos)
            << r.erro;
        EXPECT_EQ(Linhas(r.erro), 1) << r.erro;
    }
    EXPECT_TRUE(fs::is_empty(pasta_ / "out"));
}

TEST_F(Cli, ThreadsEFormaExacta) {
    // Several compression blocks of mixed content.
    Octetos grande;
    const std::string texto = "pacotim ";
    for (std::size_t i = 0; i < 900000; ++i)
        grande.push_back(i % 3000 < 1500 ? static_cast<std::uint8_t>(texto[i % 8])
                                         : static_cast<std::uint8_t>((i * 2654435761u) >> 13));
    Escreve(pasta_ / "g", grande);
    Escreve(pasta_ / "p", std::string("p"));
    // Names are the absolute ones that create records, in command order, so the container can be
    // compared byte for byte with what the tool writes.
    const Octetos contentor = Contentor({{Absoluto("g"), grande}, {Absoluto("p"), DeTexto("p")}});

    ASSERT_EQ(Corre({"create", "exacto.trf", "--exact", "g", "p"}).estado, 0);
    // The exact form equals the test's own envelope around the same container, down to the
    // compressed bytes.
    EXPECT_TRUE(Le(pasta_ / "exacto.trf") == Envelope(contentor));
    ASSERT_EQ(Corre({"create", "um.trf", "-j", "1", "g", "p"}).estado, 0);
    ASSERT_EQ(Corre({"create", "oito.trf", "-j8", "g", "p"}).estado, 0);
    // 1024 is the highest count accepted, written here with a leading zero.
    ASSERT_EQ(Corre({"create", "zeros.trf", "-j", "01024", "g", "p"}).estado, 0);
    EXPECT_TRUE(Le(pasta_ / "zeros.trf") == Le(pasta_ / "um.trf"));
    ASSERT_EQ(Corre({"create", "omissao.trf", "g", "p"}).estado, 0);
    // One thread is the reference: eight threads and the default must give the same bytes, so the
    // number of threads never shows in the archive.
    const Octetos um = Le(pasta_ / "um.trf");
    EXPECT_TRUE(Le(pasta_ / "oito.trf") == um);
    EXPECT_TRUE(Le(pasta_ / "omissao.trf") == um);
    // The default form has to differ from the exact one for this content; otherwise the
    // comparisons above could not tell which form the tool had used.
    EXPECT_FALSE(um == Envelope(contentor));
    EXPECT_EQ(Corre({"list", "um.trf"}).saida, Corre({"list", "exacto.trf"}).saida);

    // add and remove take the same options.
    ASSERT_EQ(Corre({"add", "exacto.trf", "--exact", "p"}).estado, 0);
    EXPECT_TRUE(Le(pasta_ / "exacto.trf") ==
                Envelope(Contentor({{Absoluto("g"), grande},
                                    {Absoluto("p"), DeTexto("p")},
                                    {Absoluto("p"), DeTexto("p")}})));
    // Both entries named "p" go with the one name, which leaves "g".
    ASSERT_EQ(Corre({"remove", "exacto.trf", "-j", "3", Absoluto("p")}).estado, 0);
    EXPECT_EQ(Catalogo("exacto.trf").size(), 1u);
}

TEST_F(Cli, FormaMaxima) {
    Octetos dados;
    const std::string texto = "pacotim arquivo ";
    for (std::size_t i = 0; i < 200000; ++i)
        dados.push_back(i % 5000 < 3000 ? static_cast<std::uint8_t>(texto[i % 16])
                                        : static_cast<std::uint8_t>((i * 2654435761u) >> 13));
    Escreve(pasta_ / "d", dados);
    Escreve(pasta_ / "p", std::string("p"));
    const auto r = Corre({"create", "max.trf", "--max", "d"});
    // Where the tool reports that zopfli is missing, --max must fail with status 1 and leave no
    // archive. That is checked before the rest of the test is skipped.
    if (r.estado == 1 && r.erro.find("zopfli") != std::string::npos) {
        EXPECT_FALSE(fs::exists(pasta_ / "max.trf"));
        GTEST_SKIP() << "sem zopfli: " << r.erro;
    }
    ASSERT_EQ(r.estado, 0) << r.erro;
    const Octetos e = Le(pasta_ / "max.trf");
    const Octetos contentor = Contentor({{Absoluto("d"), dados}});
    // One ordinary zlib stream under the level-9 header, smaller than the
    // default form's, with the same bytes on any number of threads.
    ASSERT_GT(e.size(), 6u);
    // 0x78 means deflate with a 32 KiB window, and 0xDA carries the flags for the strongest
    // compression. Read as one number, 0x78DA is 30938 = 31 * 998, the multiple of 31 that the
    // zlib format requires.
    EXPECT_EQ(e[4], 0x78);
    EXPECT_EQ(e[5], 0xDA);
    // One spare byte lets a stream that holds one byte too many show itself in len.
    Octetos conteudo(contentor.size() + 1);
    uLongf len = static_cast<uLongf>(conteudo.size());
    ASSERT_EQ(uncompress(conteudo.data(), &len, e.data() + 4, static_cast<uLong>(e.size() - 4)),
              Z_OK);
    conteudo.resize(len);
    EXPECT_TRUE(conteudo == contentor);
    EXPECT_LT(e.size(), Envelope(contentor).size());
    ASSERT_EQ(Corre({"create", "um.trf", "--max", "-j", "1", "d"}).estado, 0);
    EXPECT_TRUE(Le(pasta_ / "um.trf") == e);

    // add and remove take it too.
    ASSERT_EQ(Corre({"add", "max.trf", "--max", "p"}).estado, 0);
    EXPECT_EQ(Catalogo("max.trf").size(), 2u);
    ASSERT_EQ(Corre({"remove", "max.trf", "--max", Absoluto("p")}).estado, 0);
    // Adding "p" and removing it gives back the first archive byte for byte, so the result depends
    // on the entries and not on how the archive came to hold them.
    EXPECT_TRUE(Le(pasta_ / "max.trf") == e);
}

TEST_F(Cli, ExtracaoParalelaDaOMesmoResultadoEAsMesmasMensagens) {
    std::vector<RegistoTeste> registos;
    for (int i = 0; i < 300; ++i) {
        // Every tenth shares its last component with the one before it;
        // every 37th cannot name a file.
        const std::string base = teste::Numerado("d", i % 10 == 9 ? i - 1 : i);
        // For i = 18 and 19 the names are "pasta/18/d18" and "pasta/19/d18", which both extract to
        // d18. For i = 5 the name is "pasta/5/..", whose last component cannot be a file.
        const std::string nome = teste::Numerado("pasta/", i) + (i % 37 == 5 ? "/.." : "/" + base);
        // Sizes vary from entry to entry, starting at 0 for i = 0, and the bytes repeat the entry
        // number. Entry 18 has 1746 bytes and entry 19 has 1843, so the file left at d18 shows
        // which one was written last.
        registos.push_back({nome, Octetos(static_cast<std::size_t>(i * 97 % 5000),
                                          static_cast<std::uint8_t>(i))});
    }
    Escreve(pasta_ / "m.trf", Envelope(Contentor(registos)));
    std::vector<Resultado> resultados;
    for (const char* j : {"1", "8"}) {
        // Each run has its own working directory but the same relative arguments. The messages can
        // then be compared as they are, with no path to tell the runs apart.
        const fs::path cwd = pasta_ / (std::string("j") + j);
        fs::create_directories(cwd / "out");
        resultados.push_back(CorreCli({"extract", "../m.trf", "-j", j, "-C", "out"}, cwd));
        EXPECT_EQ(resultados.back().estado, 1);
    }
    // Eight names refused and 29 replaced destinations, in entry order.
    EXPECT_TRUE(resultados[0].erro == resultados[1].erro);
    // The refused entries are 5, 42, 79, 116, 153, 190, 227 and 264. Of the 30 entries that repeat
    // a neighbour's name, number 79 is also refused and replaces nothing, which leaves 29.
    EXPECT_EQ(Linhas(resultados[0].erro), 8 + 29);
    EXPECT_EQ(Listagem(pasta_ / "j1/out"), Listagem(pasta_ / "j8/out"));
    for (const auto& n : Listagem(pasta_ / "j1/out"))
        EXPECT_TRUE(Le(pasta_ / "j1/out" / n) == Le(pasta_ / "j8/out" / n)) << n;
}

TEST_F(Cli, LinhaDeProgressoSoNumTerminal) {
    Escreve(pasta_ / "a", Binario());
    Escreve(pasta_ / "b", std::string("B"));
    Opcoes o;
    // Standard error is a terminal here. CriaListaTestaEExtraiDeVolta covers the other half:
    // without one, a successful create writes nothing there.
    o.erroNumTerminal = true;
    auto r = Corre({"create", "x.trf", "a", "b"}, o);
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.erro.find("A gravar x.trf"), std::string::npos) << r.erro;
    // The sequence returns to the start of the line and clears it, so the shell's prompt does not
    // follow leftover progress text.
    EXPECT_TRUE(r.erro.ends_with("\r\x1b[K")) << "a linha é apagada no fim";
    EXPECT_TRUE(r.saida.empty());

    fs::create_directories(pasta_ / "out");
    r = Corre({"extract", "x.trf", "-C", "out"}, o);
    EXPECT_EQ(r.estado, 0);
    EXPECT_NE(r.erro.find("A extrair 1/2"), std::string::npos) << r.erro;
    EXPECT_EQ(Le(pasta_ / "out" / "a"), Binario());
}

// The file named is the file archived, an archive opened through a link is
// written through it, and read-only files are not replaced.
TEST_F(Cli, CaminhosComoOSistemaOsAbre) {
    fs::create_directories(pasta_ / "outra" / "dentro");
    fs::create_symlink(pasta_ / "outra" / "dentro", pasta_ / "ligacao");
    Escreve(pasta_ / "f.txt", std::string("errado"));
    Escreve(pasta_ / "outra" / "f.txt", std::string("certo"));
    // The system follows the link before applying "..", so this path is outra/f.txt. Shortening
    // the text first would give f.txt in pasta_, the file with "errado".
    ASSERT_EQ(Corre({"create", "real.trf", "ligacao/../f.txt"}).estado, 0);
    ASSERT_EQ(Catalogo("real.trf").size(), 1u);
    EXPECT_EQ(Catalogo("real.trf")[0].nome, Absoluto("outra/f.txt"));

    // The relative target is resolved from the link's own folder, which is pasta_.
    fs::create_symlink("real.trf", pasta_ / "ligado.trf");
    ASSERT_EQ(Corre({"add", "ligado.trf", "f.txt"}).estado, 0);
    // Replacing the file by a rename onto the link's name would turn the link into a plain file
    // and leave real.trf with its old single entry.
    EXPECT_TRUE(fs::is_symlink(pasta_ / "ligado.trf"));
    EXPECT_EQ(Catalogo("real.trf").size(), 2u);

    fs::create_directories(pasta_ / "out");
    Escreve(pasta_ / "out" / "f.txt", std::string("antigo"));
    // The folder itself stays writable, and a rename within it would succeed whatever the
    // permissions of the old file. The refusal therefore needs an explicit look at the
    // destination.
    fs::permissions(pasta_ / "out" / "f.txt", fs::perms::owner_read);
    auto r = Corre({"extract", "real.trf", "-C", "out"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("\"out/f.txt\": permissão negada"), std::string::npos) << r.erro;
    fs::permissions(pasta_ / "out" / "f.txt", fs::perms::owner_all);
    EXPECT_EQ(Le(pasta_ / "out" / "f.txt"), DeTexto("antigo"));

    // The permission is taken from the real file, while the command names the link: the refusal
    // has to come from what the link leads to.
    fs::permissions(pasta_ / "real.trf", fs::perms::owner_read);
    r = Corre({"add", "ligado.trf", "f.txt"});
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.erro.find("permissão negada"), std::string::npos) << r.erro;
    fs::permissions(pasta_ / "real.trf", fs::perms::owner_all);
    EXPECT_EQ(Catalogo("real.trf").size(), 2u);
}

}  // namespace
}  // namespace pacotim::teste
