#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "archive/TrfBuilder.h"
#include "envelope/escritor_envelope.h"
#include "platform/bomba.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using teste::DeTexto;
using teste::Le;
using teste::Listagem;
using teste::Octetos;

// Fixture that owns the pump handler and the helpers that unpack a stored archive. A handler put
// in bomba_ stays in force until the optional is reset, so tests that go on to do other work reset
// it themselves.
class Gravacao : public teste::PastaTemporaria {
  protected:
    std::optional<plataforma::BombaActiva> bomba_;  // the pump handler a test installs
    // Handlers capture locals of the test body by reference, and those are gone by now. The
    // handler is therefore dropped before the folder is cleaned up, also when a test ended early.
    void TearDown() override {
        bomba_.reset();
        PastaTemporaria::TearDown();
    }
    // The container inside the stored archive at p.
    Octetos Contentor(const std::string& p) {
        // Besides unpacking, this checks that packing the container again gives the very same
        // file. It therefore suits only archives whose stream is expected to equal that of
        // teste::Envelope; the block-form test calls Descomprime directly instead.
        const Octetos e = Le(p);
        const Octetos c = Descomprime(e);
        EXPECT_EQ(e, teste::Envelope(c));
        return c;
    }
    // Sets only the thread count and the form; the remaining fields keep their defaults.
    static modCompression::Compressao Compressao(unsigned threads, bool exacta = false) {
        modCompression::Compressao z;
        z.threads = threads;
        z.forma = exacta ? modCompression::Forma::Exacta : modCompression::Forma::Paralela;
        return z;
    }
    static Octetos Descomprime(const Octetos& e) {
        // The envelope is a four-byte content length followed by a zlib stream, so e must have at
        // least four bytes.
        std::vector<std::uint8_t> d(e.begin() + 4, e.end());
        const std::int32_t n = LeInt32(e.data());
        std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
        auto len = static_cast<uLongf>(out.size());
        // The buffer has exactly the declared size. A declared length that is too small makes
        // uncompress fail, and one that is too large shows up as a shorter result after the
        // resize.
        if (uncompress(out.data(), &len, d.data(), static_cast<uLong>(d.size())) != Z_OK)
            throw std::runtime_error("bad");
        out.resize(len);
        return out;
    }
};

TEST_F(Gravacao, GravaEAbreOutraVezComOsMesmosBytes) {
    teste::Escreve(pasta_ / "a.txt", "abc");
    teste::Escreve(pasta_ / "e", "");
    Octetos binario(70000);
    // The multiplication scatters the index and the shift picks middle bits, which gives
    // repeatable bytes with little visible pattern: i = 1 gives 2654435761 >> 13 = 324027, whose
    // low byte is 187.
    for (std::size_t i = 0; i < binario.size(); ++i)
        binario[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    teste::Escreve(pasta_ / "bin", binario);

    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    // a.txt is added twice on purpose: a repeated path makes a second entry with its own record,
    // and the order of adding is the order in the container.
    for (const char* n : {"a.txt", "e", "bin", "a.txt"}) t.AdicionaFicheiro(Caminho(n));
    t.GravaTrf();

    // Byte for byte: compress2 at level 9 of exactly this container.
    const Octetos esperado = teste::Contentor({{Caminho("a.txt"), DeTexto("abc")},
                                               {Caminho("e"), {}},
                                               {Caminho("bin"), binario},
                                               {Caminho("a.txt"), DeTexto("abc")}});
    EXPECT_EQ(Le(pasta_ / "x.trf"), teste::Envelope(esperado));

    TrfBuilder r;
    r.AbreTrf(Caminho("x.trf"));
    // A second builder reads the file back, so the catalogue is compared with one that came from
    // the disk and not from the object that saved it.
    ASSERT_EQ(r.ficheiros().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.ficheiros()[i].nome, t.ficheiros()[i].nome);
        EXPECT_EQ(r.ficheiros()[i].tamanho, t.ficheiros()[i].tamanho);
    }
    fs::create_directory(pasta_ / "saida");
    r.ExtrairFicheiro(Caminho("bin"), Caminho("saida/bin"));
    EXPECT_EQ(Le(pasta_ / "saida/bin"), binario);
}

TEST_F(Gravacao, CatalogoVazioEEntradasVazias) {
    TrfBuilder t;
    t.CriaTrf(Caminho("vazio.trf"));
    t.GravaTrf();
    EXPECT_EQ(Le(pasta_ / "vazio.trf"), teste::Envelope({'T', 'R', 'F', 7, 0, 0, 0}));
}

TEST_F(Gravacao, NomesContamCaracteresNaPaginaDoArquivo) {
    const std::string nome = "caf\xC3\xA9 \xE2\x82\xAC";  // "café €": 6 characters, 9 UTF-8 bytes
    teste::Escreve(pasta_ / plataforma::CaminhoFs(nome), "x");
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho(nome));
    t.GravaTrf();
    // In the archive each of these characters is one byte of the Windows-1252 page, é as E9 and €
    // as 80, so the name part takes 6 bytes where UTF-8 took 9.
    const std::string ansi = Caminho("") + "caf\xE9 \x80";
    EXPECT_EQ(Contentor(Caminho("x.trf")), teste::Contentor({{ansi, DeTexto("x")}}));
}

TEST_F(Gravacao, FalhasDeixamOArquivoGuardadoIntacto) {
    teste::Escreve(pasta_ / "x.trf", "arquivo anterior");
    teste::Escreve(pasta_ / "f", "conteudo");
    // Sized so that the full path, folder included, has exactly 255 characters, the longest name
    // accepted; demasiado below is one more. The folder's own path has to be shorter than that, or
    // the unsigned subtraction wraps.
    const std::string longo(255 - Caminho("").size(), 'n');
    teste::Escreve(pasta_ / longo, "l");
    const std::string demasiado(256 - Caminho("").size(), 'n');
    teste::Escreve(pasta_ / demasiado, "l");
    ASSERT_EQ(Caminho(demasiado).size(), 256u);
    // Enough to fill several compression blocks before a failure.
    teste::Escreve(pasta_ / "grande", Octetos(3 * 1024 * 1024, 'g'));

    // One way to make a save fail. prepara runs after a good entry has been added, and may also
    // change the disk between adding a file and saving it.
    struct Caso {
        const char* nome;
        std::function<void(TrfBuilder&)> prepara;
    };
    const Caso casos[] = {
        {"nome de 256 caracteres",
         [&](TrfBuilder& t) {
             t.AdicionaFicheiro(Caminho(longo));
             t.AdicionaFicheiro(Caminho(demasiado));
         }},
        {"carácter sem forma",
         [&](TrfBuilder& t) {
             // Ł has no place in the Windows-1252 page. The literal is split before the d because
             // d is a hexadecimal digit and would otherwise be read as part of the \xB3 escape.
             t.AdicionaFicheiroEx(
                 "\xC5\x81\xC3\xB3"
                 "d\xC5\xBA",
                 0);
         }},
        {"ficheiro apagado",
         [&](TrfBuilder& t) {
             teste::Escreve(pasta_ / "apagado", "abc");
             // Adding records the file's length, while its bytes are read at the save. Removing
             // the file in between makes the save the first to notice.
             t.AdicionaFicheiro(Caminho("apagado"));
             fs::remove(pasta_ / "apagado");
         }},
        {"ficheiro encolhido",
         [&](TrfBuilder& t) {
             teste::Escreve(pasta_ / "encolhe", "abcdef");
             t.AdicionaFicheiro(Caminho("encolhe"));
             // The entry was registered with 6 bytes and only 2 are left. Padding or a shorter
             // record would both give a wrong archive, so the save has to fail.
             teste::Escreve(pasta_ / "encolhe", "ab");
         }},
        {"ficheiro encolhido a meio da gravação",
         [&](TrfBuilder& t) {
             // The 3 MiB entry comes first, so compression is well under way when the save reaches
             // the entry that shrank.
             t.AdicionaFicheiro(Caminho("grande"));
             teste::Escreve(pasta_ / "encolhe", "abcdef");
             t.AdicionaFicheiro(Caminho("encolhe"));
             teste::Escreve(pasta_ / "encolhe", "ab");
         }},
        {"total acima de 2^31 - 1",
         [&](TrfBuilder& t) {
             // Files that do not exist: the overflow must come first.
             t.AdicionaFicheiroEx(Caminho("nao1"), 2000000000);
             // Together these are 4000000000 bytes, beyond the 2147483647 that the signed 32-bit
             // total can express.
             t.AdicionaFicheiroEx(Caminho("nao2"), 2000000000);
         }},
        {"comprimento negativo", [&](TrfBuilder& t) { t.AdicionaFicheiroEx(Caminho("f"), -1); }},
    };
    // Every case runs in both the exact and the parallel form, since each must leave the old file
    // alone.
    for (bool exacta : {false, true}) {
        for (const auto& c : casos) {
            SCOPED_TRACE(c.nome);
            TrfBuilder t;
            t.DefineCompressao(Compressao(0, exacta));
            t.CriaTrf(Caminho("x.trf"));
            t.AdicionaFicheiro(Caminho("f"));
            c.prepara(t);
            EXPECT_THROW(t.GravaTrf(), Erro) << exacta;
            EXPECT_EQ(Le(pasta_ / "x.trf"), DeTexto("arquivo anterior")) << exacta;
            // rfind with position 0 matches only at the start of the name, so this asks that no
            // file with the temporary prefix is left. An exact listing would not do here, because
            // the cases leave source files of their own behind.
            for (const auto& n : Listagem(pasta_)) EXPECT_NE(n.rfind(".pacotim-", 0), 0u) << n;
        }
    }

    // The name's length is checked before anything is read or written.
    TrfBuilder nome;
    nome.CriaTrf(Caminho("x.trf"));
    // The nonexistent file stands ahead of the long name. A save that opened sources as it went
    // would stop here with a file error, and the handler below would not catch it.
    nome.AdicionaFicheiroEx(Caminho("nao-existe"), 3);
    nome.AdicionaFicheiro(Caminho(demasiado));
    try {
        nome.GravaTrf();
        ADD_FAILURE() << "a 256-character name was saved";
    } catch (const ErroTransbordo& e) {
        EXPECT_NE(std::string(e.what()).find("256 caracteres"), std::string::npos) << e.what();
    }

    TrfBuilder total;
    total.AdicionaFicheiroEx(Caminho("nao1"), 2000000000);
    total.AdicionaFicheiroEx(Caminho("nao2"), 2000000000);
    // CriaTrf comes after the entries here and does not drop them; with an empty catalogue the
    // save would succeed.
    total.CriaTrf(Caminho("x.trf"));
    EXPECT_THROW(total.GravaTrf(), ErroTransbordo);

    // A container longer than the envelope can hold, though within 2^31 - 1,
    // is refused before anything is read, naming the archive; one byte less
    // passes that check (and fails on the missing file).
    const std::string falta = Caminho("nao");
    // Everything in the container except the entry's data: 7 bytes of header, 1 of name length, 4
    // of data length, and the name. Taking it from the wanted size gives the data length that
    // makes the total exactly that size.
    const std::int64_t registo = 7 + 5 + static_cast<std::int64_t>(falta.size());
    for (std::int64_t contentor :
         {std::int64_t{modCompression::kMaxConteudo},
          std::int64_t{modCompression::kMaxConteudo} + 1, std::int64_t{2147483647}}) {
        SCOPED_TRACE(contentor);
        TrfBuilder t;
        t.AdicionaFicheiroEx(falta, static_cast<std::int32_t>(contentor - registo));
        t.CriaTrf(Caminho("x.trf"));
        try {
            t.GravaTrf();
            ADD_FAILURE() << "saved";
        } catch (const ErroTransbordo& e) {
            // The type of exception tells which check stopped the save: an overflow error is right
            // only above kMaxConteudo, and a file error only at kMaxConteudo itself, where the
            // size is accepted and the source is then not found.
            EXPECT_GT(contentor, modCompression::kMaxConteudo);
            EXPECT_NE(std::string(e.what()).find(Caminho("x.trf")), std::string::npos) << e.what();
        } catch (const ErroFicheiro& e) {
            EXPECT_EQ(contentor, modCompression::kMaxConteudo) << e.what();
        }
    }

    TrfBuilder encolhido;
    encolhido.CriaTrf(Caminho("x.trf"));
    teste::Escreve(pasta_ / "encolhe", "abcdef");
    encolhido.AdicionaFicheiro(Caminho("encolhe"));
    teste::Escreve(pasta_ / "encolhe", "ab");
    try {
        // The message is compared whole, so both the registered length and the present one have to
        // be reported, 6 and 2.
        encolhido.GravaTrf();
        FAIL();
    } catch (const ErroFicheiro& e) {
        // The reason is the shrinking, not a read that came up short.
        EXPECT_EQ(std::string(e.what()), "Não é possível gravar a entrada \"" + Caminho("encolhe") +
                                             "\": o ficheiro tem agora 2 bytes, menos do que os "
                                             "6 registados");
    }

    // A name of exactly 255 characters is fine.
    TrfBuilder limite;
    limite.CriaTrf(Caminho("x.trf"));
    limite.AdicionaFicheiro(Caminho(longo));
    limite.GravaTrf();
    TrfBuilder r;
    r.AbreTrf(Caminho("x.trf"));
    // Positions count from 1.
    EXPECT_EQ(r.NomeFicheiro(1), Caminho(longo));
}

TEST_F(Gravacao, DiscoCheioNaoPerdeOArquivoAnterior) {
    TrfBuilder antigo;
    antigo.CriaTrf(Caminho("x.trf"));
    antigo.GravaTrf();
    const Octetos antes = Le(pasta_ / "x.trf");

    // The bytes repeat every 2048, since the low byte of i * 7919 depends on i mod 256 and that of
    // i >> 3 on i mod 2048. The stream must still pass the limits set below, so changing this
    // formula or the length can stop the disk from filling up.
    Octetos ruido(200000);
    for (std::size_t i = 0; i < ruido.size(); ++i)
        ruido[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 3));
    teste::Escreve(pasta_ / "grande", ruido);
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("grande"));
    {
        // The limit lasts as long as this object. The inner block ends it before the files are
        // read back and before the next save, which has to succeed.
        teste::LimiteEscrita limite(1000);
        EXPECT_THROW(t.GravaTrf(), ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "x.trf"), antes);
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"grande", "x.trf"}));

    // An opened archive of several blocks, failing half-way through its
    // new stream.
    t.GravaTrf();
    const Octetos aberto = Le(pasta_ / "x.trf");
    TrfBuilder u;
    u.AbreTrf(Caminho("x.trf"));
    // With the entry already stored, the catalogue now holds these 200000 bytes three times. The
    // new stream therefore outgrows the old one by more than the 1000 bytes allowed on top of it.
    u.AdicionaFicheiro(Caminho("grande"));
    u.AdicionaFicheiro(Caminho("grande"));
    {
        teste::LimiteEscrita limite(aberto.size() + 1000);
        EXPECT_THROW(u.GravaTrf(), ErroFicheiro);
    }
    EXPECT_EQ(Le(pasta_ / "x.trf"), aberto);
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"grande", "x.trf"}));
}

TEST_F(Gravacao, GravacaoEmBlocosLeSeComUncompressEAFormaExactaEADoCompress2) {
    Octetos grande(700000);
    // Runs of 120 letters alternate with 131 scattered bytes, so the data is neither trivial to
    // compress nor incompressible.
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<std::uint8_t>(i % 251 < 120 ? 'a' + i % 7 : i * 2654435761u >> 13);
    teste::Escreve(pasta_ / "g", grande);
    const Octetos esperado =
        teste::Contentor({{Caminho("g"), grande}, {Caminho("p"), DeTexto("pequeno")}});

    for (bool exacta : {false, true}) {
        SCOPED_TRACE(exacta);
        // Written again in each round because the round deletes it further down.
        teste::Escreve(pasta_ / "p", "pequeno");
        TrfBuilder t;
        t.DefineCompressao(Compressao(3, exacta));
        t.CriaTrf(Caminho("x.trf"));
        t.AdicionaFicheiro(Caminho("g"));
        t.AdicionaFicheiro(Caminho("p"));
        t.GravaTrf();
        const Octetos e = Le(pasta_ / "x.trf");
        EXPECT_TRUE(Descomprime(e) == esperado);
        // Both directions matter: the exact form must equal the compress2 stream byte for byte,
        // and the block form must differ from it. If it did not, the row would not be testing
        // blocks at all.
        EXPECT_EQ(e == teste::Envelope(esperado), exacta);

        // The object answers as before: extraction reads the stored
        // archive back, and a second save keeps the same bytes.
        fs::create_directories(pasta_ / "s");
        t.ExtrairFicheiro(Caminho("g"), Caminho("s/g"));
        EXPECT_TRUE(Le(pasta_ / "s/g") == grande);
        // With its source gone, the entry p can come only from the archive just written, so the
        // second save shows that entries switch to their stored record.
        fs::remove(pasta_ / "p");
        t.GravaTrf();
        EXPECT_TRUE(Descomprime(Le(pasta_ / "x.trf")) == esperado);
    }

    // A stored archive changed behind the object's back is not mistaken
    // for its own.
    teste::Escreve(pasta_ / "p", "pequeno");
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("p"));
    t.GravaTrf();
    teste::Escreve(pasta_ / "x.trf",
                   teste::Envelope(teste::Contentor({{Caminho("p"), DeTexto("outro")}})));
    // The replacement is a valid archive with the same entry name but other content. The
    // extraction must fail on it and must not leave an output file.
    EXPECT_THROW(t.ExtrairFicheiro(Caminho("p"), Caminho("s/a")), Erro);
    EXPECT_FALSE(fs::exists(pasta_ / "s/a"));
}

// Saving elsewhere after a save takes the records from the archive they
// came from, never from the new target, whether that exists or not. The
// old B holds the same name and length as A, so only its bytes differ.
TEST_F(Gravacao, OutroDestinoDepoisDeGravarLeOsRegistosDaOrigem) {
    // Both texts have 10 bytes, so neither a name check nor a length check could tell the two
    // archives apart.
    const Octetos a = teste::Contentor({{"C:\\carta.txt", DeTexto("bytes de A")}});
    const Octetos b = teste::Contentor({{"C:\\carta.txt", DeTexto("bytes de B")}});
    for (bool existe : {true, false}) {
        SCOPED_TRACE(existe);
        teste::Escreve(pasta_ / "A.trf", teste::Envelope(a));
        fs::remove(pasta_ / "C.trf");
        if (existe)
            teste::Escreve(pasta_ / "B.trf", teste::Envelope(b));
        else
            fs::remove(pasta_ / "B.trf");
        TrfBuilder t;
        t.AbreTrf(Caminho("A.trf"));
        t.GravaTrf();
        // CriaTrf keeps the catalogue and moves only the target, as the content expected in B.trf
        // shows.
        t.CriaTrf(Caminho("B.trf"));
        t.GravaTrf();
        EXPECT_EQ(Contentor(Caminho("B.trf")), a);
        EXPECT_EQ(Contentor(Caminho("A.trf")), a);

        // B is now where the records live: A may change, C still gets them.
        teste::Escreve(pasta_ / "A.trf", teste::Envelope(b));
        t.CriaTrf(Caminho("C.trf"));
        t.GravaTrf();
        EXPECT_EQ(Contentor(Caminho("C.trf")), a);
    }
}

// A second save with nothing read in between takes every record, those
// added before the first save too, from the archive that the first wrote.
TEST_F(Gravacao, DuasGravacoesSeguidasSemLeituraEntreElas) {
    teste::Escreve(pasta_ / "x.trf",
                   teste::Envelope(teste::Contentor({{"C:\\velho", DeTexto("velho")}})));
    teste::Escreve(pasta_ / "novo", "novo");
    TrfBuilder t;
    t.AbreTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("novo"));
    t.GravaTrf();
    // The source changes after the first save. The entry already stored must keep \"novo\", while
    // the one added next, with a length of 2, reads the file as it is now and gets \"NO\".
    teste::Escreve(pasta_ / "novo", "NOVO");
    t.AdicionaFicheiroEx(Caminho("novo"), 2);
    t.GravaTrf();
    EXPECT_EQ(Contentor(Caminho("x.trf")), teste::Contentor({{"C:\\velho", DeTexto("velho")},
                                                             {Caminho("novo"), DeTexto("novo")},
                                                             {Caminho("novo"), DeTexto("NO")}}));
}

// Only creating (the tool's create without --force): a file that appears at
// the name while the save runs is never replaced, on either writing road.
TEST_F(Gravacao, ApenasCriaNaoSubstituiOQueApareceDuranteAGravacao) {
    teste::Escreve(pasta_ / "f", "abc");
    for (bool semNome : {true, false}) {
        SCOPED_TRACE(semNome);
        // This is a process-wide setting that picks how the new file is written before it gets its
        // name. It is put back to true after the loop so that later tests do not inherit the last
        // round's value.
        plataforma::UsaFicheirosSemNome(semNome);
        fs::remove(pasta_ / "x.trf");
        // For as long as this object lives, a save to that path may only create the file.
        plataforma::ApenasCria so(Caminho("x.trf"));
        TrfBuilder t;
        t.CriaTrf(Caminho("x.trf"));
        t.AdicionaFicheiro(Caminho("f"));
        bomba_.emplace([&] {
            // The pump runs during the save, so the file turns up after the save began. The test
            // for existence keeps later calls from writing it again.
            if (!fs::exists(pasta_ / "x.trf")) teste::Escreve(pasta_ / "x.trf", "apareceu");
        });
        try {
            t.GravaTrf();
            ADD_FAILURE() << "replaced a file that appeared";
        } catch (const ErroFicheiro& e) {
            // The identity check before publishing usually sees it first; the
            // no-replace rename is what holds when it appears after that check.
            const std::string m = e.what();
            EXPECT_TRUE(m == "Não foi possível criar \"" + Caminho("x.trf") + "\": já existe" ||
                        m == "Outro programa criou o ficheiro \"" + Caminho("x.trf") +
                                 "\" depois de o arquivo ter sido começado; não foi gravado "
                                 "por cima")
                << m;
        }
        bomba_.reset();
        EXPECT_EQ(Le(pasta_ / "x.trf"), DeTexto("apareceu"));
        EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"f", "x.trf"}));
    }
    plataforma::UsaFicheirosSemNome(true);
}

TEST_F(Gravacao, FonteQueCresceuDaSoOsPrimeirosBytes) {
    teste::Escreve(pasta_ / "f", "abc");
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("f"));
    // The length registered when the file was added is 3, and of the 8 bytes there now only the
    // first 3 are stored.
    teste::Escreve(pasta_ / "f", "abcdefgh");
    t.GravaTrf();
    EXPECT_EQ(Contentor(Caminho("x.trf")), teste::Contentor({{Caminho("f"), DeTexto("abc")}}));
}

TEST_F(Gravacao, EntradasDoArquivoGuardamOsSeusBytes) {
    // The archive names local files; saving must not read them.
    teste::Escreve(pasta_ / "segredo", "PRIVADO!");
    const Octetos c = teste::Contentor({{Caminho("segredo"), DeTexto("publico!")},
                                        {Caminho("nao-existe"), DeTexto("dados")},
                                        {"C:\\dados\\carta.txt", DeTexto("carta")}});
    teste::Escreve(pasta_ / "x.trf", teste::Envelope(c));
    teste::Escreve(pasta_ / "novo", "novo");

    TrfBuilder t;
    t.AbreTrf(Caminho("x.trf"));
    t.RemoveFicheiro("C:\\dados\\carta.txt");
    t.AdicionaFicheiro(Caminho("novo"));
    t.GravaTrf();
    EXPECT_EQ(Contentor(Caminho("x.trf")),
              teste::Contentor({{Caminho("segredo"), DeTexto("publico!")},
                                {Caminho("nao-existe"), DeTexto("dados")},
                                {Caminho("novo"), DeTexto("novo")}}));
    EXPECT_FALSE(fs::exists(pasta_ / "nao-existe"));
    EXPECT_EQ(Le(pasta_ / "segredo"), DeTexto("PRIVADO!"));

    // After the save, every entry has its record in the new container.
    fs::create_directory(pasta_ / "s");
    t.ExtrairFicheiro(Caminho("novo"), Caminho("s/novo"));
    EXPECT_EQ(Le(pasta_ / "s/novo"), DeTexto("novo"));
}

// Links and mode bits are POSIX's; the Windows attributes are kept by the
// file services' own tests.
#ifndef _WIN32
TEST_F(Gravacao, ArquivoQueELigacaoOuTemPermissoes) {
    teste::Escreve(pasta_ / "alvo", "alvo");
    fs::create_symlink(pasta_ / "alvo", pasta_ / "ligado.trf");
    TrfBuilder t;
    t.CriaTrf(Caminho("ligado.trf"));
    t.GravaTrf();
    // The link stays and its target holds the archive.
    EXPECT_TRUE(fs::is_symlink(pasta_ / "ligado.trf"));
    EXPECT_EQ(Le(pasta_ / "alvo"), Le(pasta_ / "ligado.trf"));
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"alvo", "ligado.trf"}));
    TrfBuilder lido;
    lido.AbreTrf(Caminho("alvo"));

    fs::permissions(pasta_ / "alvo", fs::perms::owner_read | fs::perms::owner_write);
    // A change of permissions moves the status change time: the save is
    // refused until the change is accepted, as for any other.
#ifndef _WIN32
    EXPECT_TRUE(t.AlvoAlterado());
    EXPECT_THROW(t.GravaTrf(), ErroArquivoAlterado);
#endif
    if (t.AlvoAlterado()) t.AceitaAlvoActual();
    t.GravaTrf();
    EXPECT_EQ(fs::status(pasta_ / "alvo").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(Gravacao, BombaDeEventosTresVezesPorEntradaEArquivoBloqueado) {
    teste::Escreve(pasta_ / "f", "abc");
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("f"));
    t.AdicionaFicheiro(Caminho("f"));

    int chamadas = 0;
    int recusas = 0;
    bomba_.emplace([&] {
        // Runs in the middle of the save, three times for each of the two entries, so 6 calls are
        // expected. Adding, removing and saving again must each be refused with
        // ErroOperacaoEmCurso, and the entry count afterwards confirms that nothing got in.
        ++chamadas;
        // A front end's handler must not change the archive mid-save.
        try {
            t.AdicionaFicheiroEx("intruso", 1);
        } catch (const ErroOperacaoEmCurso&) {
            ++recusas;
        }
        EXPECT_THROW(t.RemoveFicheiro(Caminho("f")), ErroOperacaoEmCurso);
        EXPECT_THROW(t.GravaTrf(), ErroOperacaoEmCurso);
    });
    t.GravaTrf();
    EXPECT_EQ(chamadas, 6);
    EXPECT_EQ(recusas, 6);
    EXPECT_EQ(t.nFicheiros(), 2);

    chamadas = 0;
    TrfBuilder vazio;
    vazio.CriaTrf(Caminho("v.trf"));
    // The handler is still installed, so the count of 0 shows that a save with no entries does not
    // call the pump.
    vazio.GravaTrf();
    EXPECT_EQ(chamadas, 0);
}

TEST_F(Gravacao, UmaEntradaGrandeBombeiaSoNaThreadQueGrava) {
    // One 6 MiB entry spans several compression blocks, which gives the worker threads something
    // to do in the round with four.
    Octetos grande(6 * 1024 * 1024);
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<std::uint8_t>(i * 2654435761u >> 15);
    teste::Escreve(pasta_ / "g", grande);
    const auto eu = std::this_thread::get_id();
    for (unsigned threads : {1u, 4u}) {
        TrfBuilder t;
        t.DefineCompressao(Compressao(threads));
        t.CriaTrf(Caminho("x.trf"));
        t.AdicionaFicheiro(Caminho("g"));
        int chamadas = 0;
        bool fora = false;
        bomba_.emplace([&] {
            ++chamadas;
            // Stays true once a call has come from another thread. Front ends may touch
            // thread-bound state in their handler, so the calls must stay on the thread that
            // saves.
            fora = fora || std::this_thread::get_id() != eu;
            EXPECT_THROW(t.AdicionaFicheiroEx("intruso", 1), ErroOperacaoEmCurso);
        });
        t.GravaTrf();
        // The handler refers to variables of this round, so it has to go before they do.
        bomba_.reset();
        EXPECT_GE(chamadas, 3);
        EXPECT_FALSE(fora);
        EXPECT_EQ(t.nFicheiros(), 1);
    }
}

// Counts the entries with a builder of its own, so the answer comes from the disk. It throws if
// the file is not a valid archive.
std::size_t NEntradas(const fs::path& arquivo) {
    TrfBuilder t;
    t.AbreTrf(arquivo.string());
    return t.ficheiros().size();
}

// What another program does to the stored archive between the open (or the
// last save) and the next save.
enum class Inicio { Aberto, Gravado, Criado };
// One row: how the builder got its archive, what then happens to the file, and whether the builder
// must report it as altered.
struct Alteracao {
    const char* caso;
    Inicio inicio;
    // False when the system refused the change (an open archive on Windows).
    std::function<bool(const fs::path&)> faz;
    // The value AlvoAlterado must give. A deleted target counts as unaltered, since a save would
    // destroy nothing there.
    bool alterado;
};

TEST_F(Gravacao, ArquivoAlteradoPorOutroProgramaNaoEGravadoPorCima) {
    teste::Escreve(pasta_ / "f", "abc");
    const Octetos outro = teste::Envelope(teste::Contentor({{"outro", DeTexto("xyz")}}));
    // Renaming puts a different file at the path and leaves the opened one intact for whoever
    // holds it open. Writing in place destroys the opened bytes, and the second half of the test
    // depends on that difference.
    const auto substitui = [&](const fs::path& p) {
        teste::Escreve(p.string() + ".novo", outro);
        return teste::SubstituiPorRenomeacao(p.string() + ".novo", p);
    };
    const auto nada = [](const fs::path&) { return true; };
    const std::vector<Alteracao> casos = {
        {"nada", Inicio::Aberto, nada, false},
        {"nada depois de gravado", Inicio::Gravado, nada, false},
        {"substituido", Inicio::Aberto, substitui, true},
        {"substituido depois de gravado", Inicio::Gravado, substitui, true},
        {"reescrito no lugar", Inicio::Aberto,
         [&](const fs::path& p) { return teste::EscreveNoLugar(p, outro); }, true},
        {"so a hora", Inicio::Aberto,
         [](const fs::path& p) {
             std::error_code ec;
             // Only the time moves, by one hour back, and the content stays the same. That alone
             // must count as an alteration.
             fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1), ec);
#ifndef _WIN32
             if (ec) throw fs::filesystem_error("last_write_time", p, ec);
#endif
             return !ec;
         },
         true},
        {"apagado", Inicio::Aberto,
         [](const fs::path& p) {
             std::error_code ec;
             return fs::remove(p, ec) && !ec;
         },
         false},
        {"apareceu", Inicio::Criado,
         [&](const fs::path& p) {
             teste::Escreve(p, outro);
             return true;
         },
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const fs::path arquivo = pasta_ / "a.trf";
        fs::remove(arquivo);
        TrfBuilder t;
        if (c.inicio == Inicio::Criado) {
            t.CriaTrf(arquivo.string());
        } else {
            teste::Escreve(arquivo, teste::Envelope(teste::Contentor({{"v", DeTexto("v")}})));
            t.AbreTrf(arquivo.string());
        }
        // After this the builder's knowledge of the file comes from its own save and not from the
        // open, and the same checks must hold.
        if (c.inicio == Inicio::Gravado) t.GravaTrf();
        t.AdicionaFicheiro(Caminho("f"));
        EXPECT_FALSE(t.AlvoAlterado());
        if (!c.faz(arquivo)) {
            // The system kept the open archive as it was: nothing changed.
            EXPECT_FALSE(t.AlvoAlterado());
            continue;
        }
        EXPECT_EQ(t.AlvoAlterado(), c.alterado);
        if (!c.alterado) {
            t.GravaTrf();
            EXPECT_EQ(NEntradas(arquivo), t.ficheiros().size());
            continue;
        }
        // Taken after the other program's change: a refused save must leave that program's
        // version, not bring back the older one.
        const Octetos antes = Le(arquivo);
        try {
            t.GravaTrf();
            ADD_FAILURE() << "gravou por cima";
        } catch (const ErroArquivoAlterado& e) {
            EXPECT_EQ(e.caminho(), arquivo.string());
            EXPECT_NE(std::string(e.what()).find(arquivo.string()), std::string::npos);
        }
        EXPECT_EQ(Le(arquivo), antes);
        if (c.inicio == Inicio::Gravado) continue;
        // The user may write over it. The kept entries' bytes are read from
        // the file that was opened: still there when the archive was
        // replaced, gone when it was changed in place, which is refused.
        t.AceitaAlvoActual();
        EXPECT_FALSE(t.AlvoAlterado());
        // Both comparisons are by text, so renaming these rows in the table above would send them
        // down the wrong branch.
        const bool noLugar =
            c.caso == std::string("reescrito no lugar") || c.caso == std::string("so a hora");
        if (noLugar) {
            try {
                // Accepting the target settles only whether it may be overwritten. The entry v
                // still has to be read from the opened file, whose recorded state no longer
                // matches, so the save fails with a different message.
                t.GravaTrf();
                ADD_FAILURE() << "gravou sem as entradas abertas";
            } catch (const ErroArquivoAlterado& e) {
                EXPECT_NE(std::string(e.what()).find("depois de ter sido aberto; não foi lido"),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(Le(arquivo), antes);
            continue;
        }
        t.GravaTrf();
        EXPECT_EQ(NEntradas(arquivo), t.ficheiros().size());
    }
}

TEST_F(Gravacao, GravarNoutroSitioQueFalhaGuardaOCaminhoEOQueSabeDele) {
    teste::Escreve(pasta_ / "f", "abc");
    const fs::path arquivo = pasta_ / "a.trf";
    teste::Escreve(arquivo, teste::Envelope(teste::Contentor({{"v", DeTexto("v")}})));
    TrfBuilder t;
    t.AbreTrf(arquivo.string());
    t.AdicionaFicheiro(Caminho("f"));
    // The folder nao does not exist, so the save fails on its new path. The builder must go on
    // pointing at a.trf with what it knew of that file.
    EXPECT_THROW(t.GravaTrfEm(Caminho("nao/existe.trf")), ErroFicheiro);
    EXPECT_EQ(t.nomeTrf(), arquivo.string());
    // The change is still seen after the failed attempt elsewhere.
    const Octetos outro = teste::Envelope(teste::Contentor({}));
    teste::Escreve(pasta_ / "a.novo", outro);
    if (!teste::SubstituiPorRenomeacao(pasta_ / "a.novo", arquivo))
        GTEST_SKIP() << "the system keeps an open archive from being replaced";
    EXPECT_TRUE(t.AlvoAlterado());
    EXPECT_THROW(t.GravaTrf(), ErroArquivoAlterado);

    // The entries opened are still read from the file that was opened.
    t.GravaTrfEm(Caminho("b.trf"));
    // Only a save that succeeds elsewhere moves the builder to the new path, and the file it just
    // wrote counts as unaltered.
    EXPECT_EQ(t.nomeTrf(), Caminho("b.trf"));
    EXPECT_FALSE(t.AlvoAlterado());
    EXPECT_EQ(NEntradas(pasta_ / "b.trf"), 2u);
}

TEST_F(Gravacao, ArquivoAlteradoDuranteAGravacaoNaoEPublicado) {
    teste::Escreve(pasta_ / "f", "abc");
    const fs::path arquivo = pasta_ / "a.trf";
    const Octetos outro = teste::Envelope(teste::Contentor({{"outro", DeTexto("xyz")}}));
    TrfBuilder t;
    t.CriaTrf(arquivo.string());
    t.AdicionaFicheiro(Caminho("f"));
    bool feito = false;
    bomba_.emplace([&] {
        // Writes on the first pump call only. The path was free when the save began, so the file
        // found there at the end must be noticed before the new archive is put in its place.
        if (!feito) teste::Escreve(arquivo, outro);
        feito = true;
    });
    EXPECT_THROW(t.GravaTrf(), ErroArquivoAlterado);
    EXPECT_EQ(Le(arquivo), outro);
    EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"a.trf", "f"}));
}

// The archive another program changes while the compression finishes: the
// last block is deflated (Z_FINISH) only once every entry has been handed
// to the writer, so this change comes after every earlier look at it. The
// stored archive is still open then (the save may copy from it): Windows
// keeps another program from writing to it (alterou stays false).
std::string alteraNoFim;
// Atomic because the deflate hook may run on several compression threads. This one records that
// the hook has fired, and alterou that its write really succeeded.
std::atomic<bool> alterouNoFim{false};
std::atomic<bool> alterou{false};

// Stands in for deflate and passes each call on, so the compressed stream is unaffected. The
// exchange lets just the first Z_FINISH call append to the file, even if several threads reach it
// together.
int DeflateQueAlteraOArquivo(z_stream_s* s, int flush) {
    if (flush == Z_FINISH && !alterouNoFim.exchange(true)) {
        std::ofstream f(plataforma::CaminhoFs(alteraNoFim), std::ios::binary | std::ios::app);
        f << "acrescentado";
        // Closing flushes the stream, so a write that the system refuses is seen by the test of
        // fail() that follows.
        f.close();
        alterou = !f.fail();
    }
    return deflate(s, flush);
}

std::string alteraAntesDaVerificacao;
std::atomic<bool> alterouAntes{false};

void AlteraAntesDaVerificacao(const std::string& destino) {
    if (destino != alteraAntesDaVerificacao || alterouAntes.exchange(true)) return;
    std::ofstream f(plataforma::CaminhoFs(destino), std::ios::binary | std::ios::app);
    f << "acrescentado";
    f.close();
    if (f.fail()) alterouAntes = false;
}

// The archive changed after the whole stream is written and synced, just
// before the new file takes its name: the last look sees it, and nothing is
// published.
TEST_F(Gravacao, ArquivoAlteradoAntesDeTomarONomeNaoEPublicado) {
    const Octetos velho = teste::Envelope(teste::Contentor({{"v", DeTexto("v")}}));
    const fs::path arquivo = pasta_ / "a.trf";
    teste::Escreve(arquivo, velho);
    teste::Escreve(pasta_ / "novo", DeTexto("novo"));
    for (const bool noutroSitio : {false, true}) {
        SCOPED_TRACE(noutroSitio ? "elsewhere" : "over it");
        const fs::path alvo = noutroSitio ? pasta_ / "b.trf" : arquivo;
        teste::Escreve(alvo, velho);
        TrfBuilder t;
        t.AbreTrf(arquivo.string());
        t.AdicionaFicheiro(Caminho("novo"));
        alteraAntesDaVerificacao = alvo.string();
        alterouAntes = false;
        plataforma::AntesDaVerificacaoFinal(AlteraAntesDaVerificacao);
        try {
            if (noutroSitio)
                t.GravaTrfEm(alvo.string());
            else
                t.GravaTrf();
            ADD_FAILURE() << "gravou por cima";
        } catch (const ErroArquivoAlterado& e) {
            EXPECT_EQ(e.caminho(), alvo.string());
        }
        plataforma::AntesDaVerificacaoFinal(nullptr);
        ASSERT_TRUE(alterouAntes.load());
        Octetos esperado = velho;
        const Octetos extra = DeTexto("acrescentado");
        esperado.insert(esperado.end(), extra.begin(), extra.end());
        EXPECT_EQ(Le(alvo), esperado);
        EXPECT_EQ(Listagem(pasta_).size(), noutroSitio ? 3u : 2u);
    }
}

TEST_F(Gravacao, ArquivoAlteradoEnquantoACompressaoTerminaNaoEPublicado) {
    Octetos grande(3 * 1024 * 1024);
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    teste::Escreve(pasta_ / "g", grande);
    const Octetos velho = teste::Envelope(teste::Contentor({{"v", DeTexto("v")}}));
    struct Caso {
        const char* nome;
        unsigned threads;
        bool exacta;
        bool noutroSitio;  // GravaTrfEm to a file that exists there
    };
    const Caso casos[] = {
        {"paralela, uma thread", 1, false, false},
        {"paralela, quatro threads", 4, false, false},
        {"exacta", 1, true, false},
        {"noutro sítio", 4, false, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path arquivo = pasta_ / "a.trf";
        const fs::path outro = pasta_ / "b.trf";
        teste::Escreve(arquivo, velho);
        teste::Escreve(outro, velho);
        const fs::path alterado = c.noutroSitio ? outro : arquivo;
        TrfBuilder t;
        t.DefineCompressao(Compressao(c.threads, c.exacta));
        t.AbreTrf(arquivo.string());
        t.AdicionaFicheiro(Caminho("g"));
        // The path and both flags are set before the hook goes in, since the save's threads read
        // them.
        alteraNoFim = alterado.string();
        alterouNoFim = false;
        alterou = false;
        // Puts the real deflate back when it is destroyed, so a test that leaves early does not
        // pass the hook on to others.
        struct Gancho {
            Gancho() { modCompression::DefineDeflateDeTeste(DeflateQueAlteraOArquivo); }
            ~Gancho() { modCompression::DefineDeflateDeTeste(nullptr); }
        };
        // in_place builds the object at once; a plain optional would start empty and install
        // nothing.
        std::optional<Gancho> gancho(std::in_place);
        try {
            if (c.noutroSitio)
                t.GravaTrfEm(outro.string());
            else
                t.GravaTrf();
            if (alterou) ADD_FAILURE() << "gravou por cima";
        } catch (const ErroArquivoAlterado& e) {
            EXPECT_TRUE(alterou.load());
            EXPECT_EQ(e.caminho(), alterado.string());
        }
        gancho.reset();
        // Without this the test could pass although the hook never ran.
        EXPECT_TRUE(alterouNoFim.load());
        if (!alterou) {
            // The open archive could not be changed: the save went through.
            EXPECT_FALSE(c.noutroSitio);
            EXPECT_EQ(NEntradas(arquivo), 2u);
            continue;
        }
        Octetos esperado = velho;
        const Octetos extra = DeTexto("acrescentado");
        esperado.insert(esperado.end(), extra.begin(), extra.end());
        EXPECT_EQ(Le(alterado), esperado);
        EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"a.trf", "b.trf", "g"}));
        // The archive keeps its path and what it knew: the change is still seen.
        EXPECT_EQ(t.nomeTrf(), arquivo.string());
        // AlvoAlterado speaks of a.trf, which the builder still points at. When b.trf was the file
        // changed, a.trf is as it was opened.
        EXPECT_EQ(t.AlvoAlterado(), !c.noutroSitio);
    }
}

// A front end's pump that raises Interrupcao stops the work there.
TEST_F(Gravacao, InterrupcaoPelaBombaDeixaOArquivoComoEstava) {
    Octetos grande(6 * 1024 * 1024);
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<std::uint8_t>(i * 2654435761u >> 15);
    teste::Escreve(pasta_ / "g", grande);
    teste::Escreve(pasta_ / "p", "p");
    const fs::path arquivo = pasta_ / "a.trf";
    teste::Escreve(arquivo, teste::Envelope(teste::Contentor({{"velho", DeTexto("v")}})));
    const Octetos antes = Le(arquivo);
    // Each form and thread count is stopped at the first, second and fifth pump call, nine saves
    // in all, so the exception arrives at different stages of the work.
    for (auto [threads, exacta] :
         {std::pair{1u, false}, std::pair{4u, false}, std::pair{1u, true}}) {
        for (int em : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(threads) + (exacta ? " exacta " : " ") +
                         std::to_string(em));
            TrfBuilder t;
            t.DefineCompressao(Compressao(threads, exacta));
            t.AbreTrf(arquivo.string());
            t.AdicionaFicheiro(Caminho("g"));
            t.AdicionaFicheiro(Caminho("p"));
            int chamadas = 0;
            bomba_.emplace([&] {
                if (++chamadas == em) throw plataforma::Interrupcao();
            });
            EXPECT_THROW(t.GravaTrf(), plataforma::Interrupcao);
            bomba_.reset();
            EXPECT_EQ(Le(arquivo), antes);
            EXPECT_EQ(Listagem(pasta_), (std::vector<std::string>{"a.trf", "g", "p"}));
            // The object is as it was: the next save goes through.
            EXPECT_EQ(t.nFicheiros(), 3);
        }
    }
    TrfBuilder t;
    t.AbreTrf(arquivo.string());
    t.AdicionaFicheiro(Caminho("p"));
    t.GravaTrf();
    EXPECT_EQ(NEntradas(arquivo), 2u);

    // Extraction: the entry being written is not left half-written.
    bomba_.emplace([] { throw plataforma::Interrupcao(); });
    // The handler throws on its first call, and the unfinished output file must be gone
    // afterwards.
    EXPECT_THROW(t.ExtrairFicheiro("velho", Caminho("saida")), plataforma::Interrupcao);
    bomba_.reset();
    EXPECT_FALSE(fs::exists(pasta_ / "saida"));
}

}  // namespace
}  // namespace pacotim
