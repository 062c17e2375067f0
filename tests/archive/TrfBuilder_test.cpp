#include "archive/TrfBuilder.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "envelope/modCompression.h"
#include "platform/bomba.h"
#include "platform/erros.h"
#include "tests/comum/ficheiros_teste.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;
using teste::Octetos;

std::vector<std::pair<std::string, std::int32_t>> Catalogo(const TrfBuilder& t) {
    std::vector<std::pair<std::string, std::int32_t>> c;
    for (const auto& e : t.ficheiros()) c.emplace_back(e.nome, e.tamanho);
    return c;
}

std::vector<std::string> Nomes(const TrfBuilder& t) {
    std::vector<std::string> n;
    for (std::int16_t i = 1; i <= t.nFicheiros(); ++i) n.push_back(t.NomeFicheiro(i));
    return n;
}

class Catalogo_ : public teste::PastaTemporaria {};

TEST_F(Catalogo_, ObjectoNovoECriaTrf) {
    TrfBuilder t;
    EXPECT_EQ(t.nFicheiros(), 0);
    EXPECT_THROW(t.NomeFicheiro(1), ErroForaDeIntervalo);
    EXPECT_THROW(t.NomeFicheiro(0), ErroForaDeIntervalo);
    t.CriaTrf(Caminho("novo.trf"));
    EXPECT_EQ(t.nomeTrf(), Caminho("novo.trf"));
    EXPECT_FALSE(t.TemContentor());
    EXPECT_TRUE(teste::Listagem(pasta_).empty());
}

TEST_F(Catalogo_, AdicionarERemover) {
    teste::Escreve(pasta_ / "a", "aaaa");
    teste::Escreve(pasta_ / "vazio", "");
    TrfBuilder t;
    t.CriaTrf(Caminho("x.trf"));
    t.AdicionaFicheiro(Caminho("a"));
    t.AdicionaFicheiro(Caminho("vazio"));
    t.AdicionaFicheiro(Caminho("a"));
    EXPECT_EQ(Catalogo(t), (std::vector<std::pair<std::string, std::int32_t>>{
                               {Caminho("a"), 4}, {Caminho("vazio"), 0}, {Caminho("a"), 4}}));
    t.RemoveFicheiro(Caminho("A"));  // case matters
    EXPECT_EQ(t.nFicheiros(), 3);
    t.RemoveFicheiro(Caminho("a"));
    EXPECT_EQ(Nomes(t), std::vector<std::string>{Caminho("vazio")});
    t.RemoveFicheiro("nada");
    EXPECT_EQ(t.nFicheiros(), 1);
}

TEST_F(Catalogo_, RemocaoFechaOBuraco) {
    struct Caso {
        std::vector<std::string> antes;
        std::vector<std::string> remover;
        std::vector<std::string> depois;
    };
    const Caso casos[] = {
        {{"A", "B", "C"}, {"A"}, {"B", "C"}}, {{"A", "A", "B"}, {"A"}, {"B"}},
        {{"A", "B", "C"}, {"C"}, {"A", "B"}}, {{"A", "B", "A", "C"}, {"A", "C"}, {"B"}},
        {{"A", "B"}, {"a", "b"}, {"A", "B"}}, {{"A", "", "B"}, {""}, {"A", "B"}},
    };
    for (const auto& c : casos) {
        TrfBuilder um, lote;
        for (const auto& n : c.antes) {
            um.AdicionaFicheiroEx(n, 1);
            lote.AdicionaFicheiroEx(n, 1);
        }
        for (const auto& n : c.remover) um.RemoveFicheiro(n);
        lote.RemoveFicheiros(c.remover);
        EXPECT_EQ(Nomes(um), c.depois);
        EXPECT_EQ(Nomes(lote), c.depois);
    }
}

TEST_F(Catalogo_, AdicionarFicheiroImpossivelNaoMudaNada) {
    TrfBuilder t;
    t.AdicionaFicheiroEx("antes", 1);
    fs::create_directory(pasta_ / "pasta");
    for (const char* nome : {"falta", "pasta"}) {
        try {
            t.AdicionaFicheiro(Caminho(nome));
            ADD_FAILURE() << nome;
        } catch (const ErroFicheiro& e) {
            EXPECT_NE(std::string(e.what()).find(Caminho(nome)), std::string::npos);
        }
    }
    EXPECT_EQ(Nomes(t), std::vector<std::string>{"antes"});
    EXPECT_EQ(teste::Listagem(pasta_), std::vector<std::string>{"pasta"});
}

TEST_F(Catalogo_, OProprioArquivoNaoEAcrescentado) {
    const std::string arquivo = Caminho("a.trf");
    teste::Escreve(arquivo, teste::Envelope(teste::Contentor({})));
    fs::create_directory(pasta_ / "sub");
    fs::create_hard_link(pasta_ / "a.trf", pasta_ / "ligado");
    fs::copy_file(pasta_ / "a.trf", pasta_ / "copia");
    TrfBuilder t;
    t.AbreTrf(arquivo);
    for (const std::string& nome : {arquivo, Caminho("sub/../a.trf"), Caminho("ligado")}) {
        try {
            t.AdicionaFicheiro(nome);
            ADD_FAILURE() << nome;
        } catch (const ErroFicheiro& e) {
            EXPECT_NE(std::string(e.what()).find(arquivo), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(t.ficheiros().size(), 0u);
    t.AdicionaFicheiro(Caminho("copia"));
    EXPECT_EQ(t.ficheiros().size(), 1u);
}

TEST_F(Catalogo_, LimitesDeTamanhoEDeContagem) {
    // Sparse files: no disk space is used. The container holds its 7-byte
    // header and, per record, 5 bytes and the name besides the data.
    const auto registo = [&](const std::string& nome) {
        return static_cast<long long>(5 + Caminho(nome).size());
    };
    // The longest container that an envelope holds.
    constexpr long long kMax = 2126221421LL;
    const long long cabe = kMax - 7 - registo("cabe");
    for (auto [nome, n] : {std::pair{std::string("cabe"), cabe},
                           std::pair{std::string("excede"), kMax - 7 - registo("excede") + 1},
                           std::pair{std::string("int32"), 2147483647LL - 7 - registo("int32")},
                           std::pair{std::string("grande"), 2147483648LL}}) {
        teste::Escreve(pasta_ / nome, "");
        fs::resize_file(pasta_ / nome, static_cast<std::uintmax_t>(n));
    }
    teste::Escreve(pasta_ / "vazio", "");
    // The exact bytes, and the size at a glance.
    const std::pair<const char*, const char*> recusados[] = {
        {"excede",
         ": com ele o arquivo teria 2126221422 bytes (2,0 GB), mais do que o máximo de "
         "2126221421 (2,0 GB)"},
        {"int32",
         ": com ele o arquivo teria 2147483647 bytes (2,0 GB), mais do que o máximo de "
         "2126221421 (2,0 GB)"},
        {"grande", ": tem 2147483648 bytes (2,0 GB), mais do que o máximo de 2147483647 (2,0 GB)"},
    };
    for (auto [nome, motivo] : recusados) {
        TrfBuilder t;
        try {
            t.AdicionaFicheiro(Caminho(nome));
            ADD_FAILURE() << nome;
        } catch (const ErroFicheiro& e) {
            EXPECT_EQ(e.what(), "Não é possível acrescentar \"" + Caminho(nome) + "\"" + motivo);
            EXPECT_EQ(e.caminho(), Caminho(nome));
        }
        EXPECT_EQ(t.ficheiros().size(), 0u);
    }
    TrfBuilder t;
    t.AdicionaFicheiro(Caminho("cabe"));
    EXPECT_EQ(t.ficheiros().back().tamanho, cabe);
    EXPECT_EQ(t.TotalContentor(), kMax);
    // The container is full: even an empty file's record no longer fits,
    // until an entry goes.
    EXPECT_THROW(t.AdicionaFicheiro(Caminho("vazio")), ErroFicheiro);
    EXPECT_EQ(t.nFicheiros(), 1);
    t.RemoveFicheiro(Caminho("cabe"));
    t.AdicionaFicheiro(Caminho("vazio"));
    EXPECT_EQ(t.TotalContentor(), 7 + registo("vazio"));

    teste::Escreve(pasta_ / "p", "p");
    TrfBuilder cheio;
    for (int i = 0; i < 32766; ++i) cheio.AdicionaFicheiroEx("e", 0);
    cheio.AdicionaFicheiro(Caminho("p"));
    EXPECT_EQ(cheio.nFicheiros(), 32767);
    EXPECT_THROW(cheio.AdicionaFicheiro(Caminho("p")), ErroTransbordo);
    EXPECT_EQ(cheio.nFicheiros(), 32767);
    EXPECT_EQ(cheio.NomeFicheiro(32767), Caminho("p"));

    // Beyond 32,767 only an opened archive can go; counting and removing fail.
    cheio.AdicionaFicheiroEx("e", 0);
    EXPECT_THROW(cheio.nFicheiros(), ErroTransbordo);
    EXPECT_THROW(cheio.RemoveFicheiro("e"), ErroTransbordo);
    EXPECT_THROW(cheio.RemoveFicheiros({"e"}), ErroTransbordo);
    EXPECT_EQ(cheio.ficheiros().size(), 32768u);

    // Saving refuses more than 32,767 entries, however they came, before it
    // writes anything; 32,767 save and open again.
    const std::vector<std::string> antes = teste::Listagem(pasta_);
    for (std::size_t n : {32768u, 32767u}) {
        SCOPED_TRACE(n);
        TrfBuilder arquivo;
        arquivo.CriaTrf(Caminho("x.trf"));
        for (std::size_t i = 0; i < n; ++i) arquivo.AdicionaFicheiroEx(Caminho("p"), 1);
        if (n == 32768u) {
            try {
                arquivo.GravaTrf();
                ADD_FAILURE() << "saved 32768 entries";
            } catch (const ErroTransbordo& e) {
                EXPECT_EQ(std::string(e.what()), "Não é possível gravar \"" + Caminho("x.trf") +
                                                     "\": tem 32768 entradas, mais do que o "
                                                     "máximo de 32767");
            }
            EXPECT_FALSE(fs::exists(pasta_ / "x.trf"));
            EXPECT_EQ(teste::Listagem(pasta_), antes);
        } else {
            arquivo.GravaTrf();
            TrfBuilder lido;
            lido.AbreTrf(Caminho("x.trf"));
            EXPECT_EQ(lido.nFicheiros(), 32767);
        }
    }
}

class Abertura : public teste::PastaTemporaria {
  protected:
    std::string Arquivo(const Octetos& contentor, const std::string& nome = "arquivo.trf") {
        const std::string p = Caminho(nome);
        teste::Escreve(p, teste::Envelope(contentor));
        return p;
    }
};

TEST_F(Abertura, ContentoresValidos) {
    TrfBuilder vazio;
    vazio.AbreTrf(Arquivo(teste::Contentor({}), "vazio.trf"));
    EXPECT_EQ(vazio.nFicheiros(), 0);
    EXPECT_TRUE(vazio.TemContentor());

    TrfBuilder dois;
    const std::string p =
        Arquivo(teste::Contentor({{"C:\\a.txt", {'a', 'b', 'c'}}, {"C:\\e", {}}}));
    const Octetos antes = teste::Le(p);
    dois.AbreTrf(p);
    EXPECT_EQ(dois.nomeTrf(), p);
    EXPECT_EQ(Catalogo(dois),
              (std::vector<std::pair<std::string, std::int32_t>>{{"C:\\a.txt", 3}, {"C:\\e", 0}}));
    // Names come from the archive code page; repeats are kept.
    TrfBuilder nomes;
    nomes.AbreTrf(
        Arquivo(teste::Contentor({{"caf\xE9", {}}, {"\x80", {}}, {"caf\xE9", {1}}}), "nomes.trf"));
    EXPECT_EQ(Nomes(nomes),
              (std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xAC", "caf\xC3\xA9"}));

    // Opening and dropping leaves the stored file as it was.
    EXPECT_EQ(teste::Le(p), antes);

    // A second archive cannot be opened over the first one's records.
    EXPECT_THROW(dois.AbreTrf(p), Erro);
    EXPECT_EQ(dois.ficheiros().size(), 2u);
}

// The declared length only sizes the output area: the content is what the
// stream holds, as long as it fits that area.
TEST_F(Abertura, ComprimentoDeclaradoQueNaoEODoConteudo) {
    const Octetos tres = teste::Contentor({{"a", {'x', 'y', 'z'}}});
    ASSERT_EQ(tres.size(), 16u);
    const std::pair<std::int64_t, bool> casos[] = {
        {2000000000, true},   // far larger: opens, without the memory it names
        {17, true},
        {15, true},  // smaller, within the 1 % + 12 margin
        {3, false},  // capacity 15 < 16
    };
    for (const auto& [declarado, abre] : casos) {
        const std::string p = Caminho("mentiroso.trf");
        teste::Escreve(p, teste::Envelope(tres, declarado));
        const auto pico = teste::PicoMemoriaFilho([&] {
            TrfBuilder t;
            try {
                t.AbreTrf(p);
            } catch (const ArquivoInvalido&) {
                if (!abre) return;
                throw;
            }
            if (!abre || Catalogo(t) != std::vector<std::pair<std::string, std::int32_t>>{{"a", 3}})
                throw 1;
        });
        EXPECT_LT(pico, teste::PicoMemoriaFilho([] {}) + 32 * 1024 * 1024) << declarado;
    }
}

TEST_F(Abertura, ArquivosInvalidosSaoRecusadosSemOsAlterar) {
    const Octetos bom = teste::Contentor({{"C:\\a.txt", {'a', 'b', 'c'}}, {"C:\\e", {}}});
    Octetos minusculas = bom;
    minusculas[0] = 't', minusculas[1] = 'r', minusculas[2] = 'f';
    Octetos curto = bom;
    curto[3] = 31;
    Octetos negativo = bom;
    EscreveInt32(negativo.data() + 16, -1);
    Octetos danificado = teste::Envelope(bom);
    danificado[danificado.size() - 2] ^= 0x55;

    const std::pair<const char*, Octetos> casos[] = {
        {"magic trf", teste::Envelope(minusculas)},
        {"total a menos", teste::Envelope(curto)},
        {"comprimento negativo", teste::Envelope(negativo)},
        {"contentor de 3 bytes", teste::Envelope({'T', 'R', 'F'})},
        {"stream danificado", danificado},
        {"dois bytes", Octetos{1, 2}},
        {"comprimento declarado curto", teste::Envelope(Octetos(5000, 'x'), 10)},
        {"comprimento declarado negativo", teste::Envelope(bom, 0xFFFFFF00)},
        {"não é zlib", Octetos{32, 0, 0, 0, 'T', 'R', 'F', 32}},
    };
    for (const auto& [nome, envelope] : casos) {
        const std::string p = Caminho("mau.trf");
        teste::Escreve(p, envelope);
        TrfBuilder t;
        try {
            t.AbreTrf(p);
            ADD_FAILURE() << nome << ": aberto";
        } catch (const ArquivoInvalido& e) {
            // The message names the file once, and no length as negative bytes.
            const std::string m = e.what();
            const auto primeiro = m.find("mau.trf");
            EXPECT_NE(primeiro, std::string::npos) << nome << ": " << m;
            EXPECT_EQ(m.find("mau.trf", primeiro + 1), std::string::npos) << nome << ": " << m;
            EXPECT_EQ(m.find("de -"), std::string::npos) << nome << ": " << m;
        }
        EXPECT_EQ(t.ficheiros().size(), 0u) << nome;
        EXPECT_EQ(teste::Le(p), envelope) << nome;
    }
}

// What opening an archive gives: its catalogue, or the message that refuses it.
std::string Resultado(const std::function<std::vector<trfFicheiro>()>& abre) {
    try {
        std::string r;
        for (const auto& e : abre())
            r += e.nome + "|" + std::to_string(e.tamanho) + "|" + std::to_string(e.registo) + "\n";
        return r;
    } catch (const ArquivoInvalido& e) {
        return std::string("inválido: ") + e.what();
    }
}

// What AbreTrf gives for the archive at p; LeCatalogo must give the same.
std::string AbertoELido(const std::string& p) {
    const std::string aberto = Resultado([&] {
        TrfBuilder t;
        t.AbreTrf(p);
        return t.ficheiros();
    });
    EXPECT_EQ(Resultado([&] { return LeCatalogo(p); }), aberto) << p;
    return aberto;
}

// Reading the catalogue while the archive inflates gives what the archive
// object gives, good or bad, with the same message.
TEST_F(Abertura, CatalogoEmFluxoDaOMesmoQueOObjecto) {
    const Octetos bom = teste::Contentor({{"C:\\a.txt", {'a', 'b', 'c'}}, {"C:\\e", {}}});
    // Several windows of content, with matches across their edges.
    Octetos grande;
    for (std::uint32_t x = 1; grande.size() < 2 * 1024 * 1024;) {
        x = x * 1103515245u + 12345u;
        const std::string palavra = "entrada" + std::to_string(x >> 20) + " ";
        grande.insert(grande.end(), palavra.begin(), palavra.end());
    }
    std::vector<teste::RegistoTeste> muitos;
    for (int i = 0; i < 2; ++i) muitos.push_back({"r" + std::to_string(i), grande});
    const Octetos envelopeGrande = teste::Envelope(teste::Contentor(muitos));
    auto mexe = [](Octetos c, std::size_t i, std::uint8_t v) {
        c[i] = v;
        return c;
    };
    Octetos danificado = envelopeGrande;
    danificado[danificado.size() / 2] ^= 0x08;
    Octetos cortado = envelopeGrande;
    cortado.resize(cortado.size() - 1000);
    Octetos negativo = bom;
    EscreveInt32(negativo.data() + 16, -1);
    struct Caso {
        const char* nome;
        Octetos envelope;
        bool abre;
    };
    const Caso casos[] = {
        {"dois registos", teste::Envelope(bom), true},
        {"vazio", teste::Envelope(teste::Contentor({})), true},
        {"4 MB", envelopeGrande, true},
        {"declarado maior", teste::Envelope(bom, 2000000000), true},
        {"declarado curto", teste::Envelope(bom, 3), false},
        {"magic trf", teste::Envelope(mexe(bom, 0, 't')), false},
        {"total a menos", teste::Envelope(mexe(bom, 3, 31)), false},
        {"total a mais", teste::Envelope(mexe(bom, 3, 33)), false},
        {"comprimento negativo", teste::Envelope(negativo), false},
        {"contentor de 3 bytes", teste::Envelope({'T', 'R', 'F'}), false},
        {"nome passa o fim", teste::Envelope(mexe(bom, 7, 200)), false},
        {"stream danificado", danificado, false},
        {"stream cortado", cortado, false},
        {"dois bytes", Octetos{1, 2}, false},
        {"não é zlib", Octetos{32, 0, 0, 0, 'T', 'R', 'F', 32}, false},
        {"32768 registos",
         teste::Envelope(teste::Contentor(std::vector<teste::RegistoTeste>(32768))), false},
    };
    for (const auto& [nome, envelope, abre] : casos) {
        const std::string p = Caminho("a.trf");
        teste::Escreve(p, envelope);
        SCOPED_TRACE(nome);
        const std::string objecto = AbertoELido(p);
        EXPECT_EQ(!objecto.starts_with("inválido"), abre) << nome << ": " << objecto.substr(0, 200);
    }
}

// Whatever a damaged stream's bytes look like before zlib finds the damage,
// opening and listing report the damage, never a container fault seen in
// those bytes; a sound stream's container fault is reported as such.
TEST_F(Abertura, StreamDanificadoEDitoAntesDoContentor) {
    const Octetos contentor =
        teste::Contentor({{"C:\\a.txt", teste::DeTexto("abcdefgh")}, {"C:\\e", {}}});
    const Octetos bom = teste::Envelope(contentor);
    const std::string p = Caminho("a.trf");
    const std::string sujeito = "inválido: O ficheiro \"" + p + "\" não é um arquivo trf válido: ";
    auto confere = [&](const Octetos& envelope, const std::string& esperado) {
        teste::Escreve(p, envelope);
        EXPECT_EQ(AbertoELido(p), esperado);
    };
    // Every bit of the stream flipped: zlib refuses nearly all, and many
    // show a container fault in the bytes inflated before the damage shows.
    const std::string catalogo = "C:\\a.txt|8|1\nC:\\e|0|2\n";
    int recusados = 0;
    for (std::size_t i = 4; i < bom.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(std::string("byte ") + std::to_string(i) + ", bit " + std::to_string(bit));
            Octetos e = bom;
            e[i] = static_cast<std::uint8_t>(e[i] ^ (1u << bit));
            // The output area of the declared length, as the reader sizes it.
            Octetos area(static_cast<std::size_t>(
                modCompression::Capacidade(static_cast<std::int64_t>(contentor.size()))));
            uLongf n = static_cast<uLongf>(area.size());
            const int rc =
                uncompress(area.data(), &n, e.data() + 4, static_cast<uLong>(e.size() - 4));
            if (rc == Z_OK) {
                confere(e, catalogo);  // a bit that no inflater reads
                continue;
            }
            ++recusados;
            confere(e, sujeito + (rc == Z_BUF_ERROR
                                      ? "o conteúdo descomprimido não cabe no comprimento "
                                        "declarado no envelope (zlib -5)"
                                      : "o conteúdo comprimido está danificado (zlib " +
                                            std::to_string(rc) + ")"));
        }
    }
    EXPECT_GT(recusados, static_cast<int>(8 * (bom.size() - 4)) - 8);

    auto mexe = [&](std::size_t i, std::uint8_t v) {
        Octetos c = contentor;
        c[i] = v;
        return teste::Envelope(c);
    };
    confere(mexe(1, 'r'), sujeito + "falta a assinatura \"TRF\"");
    confere(mexe(7, 40), sujeito + "o registo 1 ultrapassa o fim do contentor");
    confere(mexe(3, 200),
            sujeito + "o comprimento total 200 não cabe no comprimento declarado no envelope (" +
                std::to_string(contentor.size()) + " bytes)");
    // A content past the declared length's area is refused by uncompress,
    // before the container's own total is looked at.
    confere(teste::Envelope(contentor, 3),
            sujeito + "o conteúdo descomprimido não cabe no comprimento declarado no envelope "
                      "(zlib -5)");
}

// Where ISA-L inflates first, a container fault in bytes that zlib has not
// confirmed is not reported: zlib reads the stream again, and its bytes are
// judged.
std::atomic<bool> isalMudou{false};
// The first record's name length, past the container's header: the check
// has taken 7 bytes when it sees the fault.
void MudaONomeDoPrimeiroRegisto(std::size_t de, std::uint8_t* dados, std::size_t n) {
    if (de <= 7 && 7 < de + n) {
        dados[7 - de] = 200;
        isalMudou = true;
    }
}

TEST_F(Abertura, BytesDoIsalPorConfirmarNaoSaoJulgados) {
    const std::string p =
        Arquivo(teste::Contentor({{"C:\\a.txt", {'a', 'b', 'c'}}, {"C:\\e", {}}}));
    static constexpr modCompression::FalhasIsal kFalhas{nullptr, MudaONomeDoPrimeiroRegisto};
    modCompression::DefineFalhasIsalDeTeste(&kFalhas);
    const std::string esperado = "C:\\a.txt|3|1\nC:\\e|0|2\n";
    EXPECT_EQ(AbertoELido(p), esperado);
    modCompression::DefineFalhasIsalDeTeste(nullptr);
    if (!isalMudou) GTEST_SKIP() << "lido só com o zlib";
}

// Writes an envelope declaring `declarado` whose content gera() produces
// piece by piece (returning 0 at the end), never holding it whole.
void EnvelopeEmFluxo(const fs::path& p, std::int64_t declarado,
                     const std::function<std::size_t(std::uint8_t*, std::size_t)>& gera) {
    std::ofstream f(p, std::ios::binary);
    const auto L = static_cast<std::uint32_t>(declarado);
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(L >> (8 * i)));
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 1), Z_OK);
    std::vector<std::uint8_t> entrada(1 << 20), saida(1 << 20);
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = gera(entrada.data(), entrada.size());
        if (n == 0) flush = Z_FINISH;
        s.next_in = entrada.data();
        s.avail_in = static_cast<uInt>(n);
        do {
            s.next_out = saida.data();
            s.avail_out = static_cast<uInt>(saida.size());
            deflate(&s, flush);
            f.write(reinterpret_cast<const char*>(saida.data()),
                    static_cast<std::streamsize>(saida.size() - s.avail_out));
        } while (s.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    ASSERT_TRUE(f.good());
}

// A content made of a header and then stretches: each stretch is `n` bytes
// of random data or of zeros.
struct Troco {
    std::size_t n;
    bool aleatorio;
};
std::function<std::size_t(std::uint8_t*, std::size_t)> Gerador(std::vector<Troco> trocos) {
    std::uint32_t x = 2463534242u;
    std::size_t t = 0, feito = 0;
    return [=](std::uint8_t* b, std::size_t max) mutable {
        std::size_t k = 0;
        while (k < max && t < trocos.size()) {
            const std::size_t m = std::min(max - k, trocos[t].n - feito);
            if (trocos[t].aleatorio) {
                for (std::size_t i = 0; i < m; ++i) {
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    b[k + i] = static_cast<std::uint8_t>(x);
                }
            } else {
                std::memset(b + k, 0, m);
            }
            k += m;
            feito += m;
            if (feito == trocos[t].n) ++t, feito = 0;
        }
        return k;
    };
}

// The bytes of a container's header and of a record's header, as a stretch
// generator cannot make them.
std::function<std::size_t(std::uint8_t*, std::size_t)> ComCabecalho(
    Octetos inicio, std::function<std::size_t(std::uint8_t*, std::size_t)> resto) {
    std::size_t dado = 0;
    return [=](std::uint8_t* b, std::size_t max) mutable {
        if (dado < inicio.size()) {
            const std::size_t k = std::min(max, inicio.size() - dado);
            std::memcpy(b, inicio.data() + dado, k);
            dado += k;
            return k;
        }
        return resto(b, max);
    };
}

Octetos Cabecalho(std::int64_t total) {
    Octetos c = {'T', 'R', 'F', 0, 0, 0, 0};
    EscreveInt32(c.data() + 3, static_cast<std::int32_t>(total));
    return c;
}

// Hostile archives cost no more memory to refuse than the valid content in
// them: the check runs while the stream is inflated and stops it at the
// first fault.
TEST_F(Abertura, ArquivosHostisSaoRecusadosSemGastarMemoria) {
    constexpr std::size_t kMB = 1024 * 1024;
    const std::size_t vazios = 40000000;  // empty records of 5 bytes
    const std::size_t valido = 2000000;   // one record of random bytes first
    Octetos umRegisto = Cabecalho(7 + 6 + valido + 5 * vazios);
    umRegisto.insert(umRegisto.end(), {1, 'a'});
    umRegisto.resize(umRegisto.size() + 4);
    EscreveInt32(umRegisto.data() + 9, static_cast<std::int32_t>(valido));
    Octetos poucos = umRegisto;
    EscreveInt32(poucos.data() + 3, static_cast<std::int32_t>(7 + 6 + valido + 5 * 100000));
    // A record that claims almost 1e9 bytes, in a file cut 8 MB in.
    constexpr std::int64_t kMil = 1000000000;
    Octetos enorme = Cabecalho(kMil);
    enorme.insert(enorme.end(), {1, 'a', 0, 0, 0, 0});
    EscreveInt32(enorme.data() + 9, static_cast<std::int32_t>(kMil - 13));

    struct Caso {
        const char* nome;
        std::int64_t declarado;
        std::function<std::size_t(std::uint8_t*, std::size_t)> gera;
        const char* motivo;
        std::uintmax_t corte = 0;  // the file is cut to this size, when not 0
    };
    const Caso casos[] = {
        {"40 milhões de registos vazios", 7 + 5 * static_cast<std::int64_t>(vazios),
         ComCabecalho(Cabecalho(7 + 5 * static_cast<std::int64_t>(vazios)),
                      Gerador({{5 * vazios, false}})),
         "mais de 32767 entradas"},
        {"300 MB de zeros", 300000000, Gerador({{300000000, false}}), "\"TRF\""},
        {"válido e depois registos vazios",
         static_cast<std::int64_t>(7 + 6 + valido + 5 * vazios),
         ComCabecalho(umRegisto, Gerador({{valido, true}, {5 * vazios, false}})),
         "mais de 32767 entradas"},
        {"válido e depois registos vazios, de tamanho plausível",
         static_cast<std::int64_t>(7 + 6 + valido + 5 * 100000),
         ComCabecalho(poucos, Gerador({{valido, true}, {5 * 100000, false}})),
         "mais de 32767 entradas"},
        {"aleatório de tamanho plausível", 8 * kMB, Gerador({{8 * kMB, true}}), "\"TRF\""},
        {"declara 1e9 e acaba aos 8 MB", kMil,
         ComCabecalho(enorme, Gerador({{16 * kMB, true}})), "zlib -3", 8 * kMB},
    };
    const std::uint64_t base = teste::PicoMemoriaFilho([] {});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path p = pasta_ / "hostil.trf";
        EnvelopeEmFluxo(p, c.declarado, c.gera);
        if (c.corte != 0) fs::resize_file(p, c.corte);
        const std::string motivo = c.motivo;
        const auto pico = teste::PicoMemoriaFilho([&] {
            TrfBuilder t;
            try {
                t.AbreTrf(p.string());
            } catch (const ArquivoInvalido& e) {
                if (std::string(e.what()).find(motivo) != std::string::npos) return;
            }
            throw 1;
        });
        // The valid record and the compressed file at most, and some room.
        std::uint64_t folga = 32 * kMB;
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer writes the shadow of the whole output area.
        folga += static_cast<std::uint64_t>(c.declarado) / 8;
#endif
#ifdef __SANITIZE_THREAD__
        // ThreadSanitizer clears its metadata for the whole reserved area.
        folga += static_cast<std::uint64_t>(c.declarado) / 64;
#endif
        EXPECT_LT(pico, base + folga) << (pico - base) / kMB << " MiB";
    }
}

// A valid archive costs a small constant to open and to list, however poorly
// it compresses: neither keeps its content.
TEST_F(Abertura, MemoriaDaAberturaEDaListagem) {
    constexpr std::size_t kMB = 1024 * 1024;
    const std::size_t dados = 24 * kMB;
    Octetos cabecalho = Cabecalho(7 + 6 + static_cast<std::int64_t>(dados));
    cabecalho.insert(cabecalho.end(), {1, 'a', 0, 0, 0, 0});
    EscreveInt32(cabecalho.data() + 9, static_cast<std::int32_t>(dados));
    const fs::path p = pasta_ / "aleatorio.trf";
    EnvelopeEmFluxo(p, 7 + 6 + static_cast<std::int64_t>(dados),
                    ComCabecalho(cabecalho, Gerador({{dados, true}})));
    std::uint64_t folga = 16 * kMB;
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer copies the area at each growth and keeps the old ones
    // in quarantine, besides the shadow.
    folga += 2 * dados + dados / 8;
#endif
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer's allocator and shadow say nothing about ours.
    GTEST_SKIP() << "memory under ThreadSanitizer";
#endif
    const std::uint64_t base = teste::PicoMemoriaFilho([] {});
    const auto aberto = teste::PicoMemoriaFilho([&] {
        TrfBuilder t;
        t.AbreTrf(p.string());
        if (t.nFicheiros() != 1) throw 1;
    });
    // The catalogue only: nothing of the content stays.
    EXPECT_LT(aberto, base + folga) << (aberto - base) / kMB << " MiB";
    const auto listado = teste::PicoMemoriaFilho([&] {
        if (LeCatalogo(p.string()).size() != 1) throw 1;
    });
    EXPECT_LT(listado, base + folga) << (listado - base) / kMB << " MiB";
}

TEST_F(Abertura, FicheiroEmFaltaOuVazioEErroDeFicheiro) {
    TrfBuilder t;
    EXPECT_THROW(t.AbreTrf(Caminho("falta.trf")), ErroFicheiro);
    EXPECT_FALSE(fs::exists(pasta_ / "falta.trf"));
    teste::Escreve(pasta_ / "vazio.trf", "");
    EXPECT_THROW(t.AbreTrf(Caminho("vazio.trf")), ErroFicheiro);
}

// Removing by position takes exactly the rows asked for, also among entries
// of the same name, and extraction then finds the record of the one left.
TEST_F(Abertura, RemoverPorPosicao) {
    struct Caso {
        std::vector<int> posicoes;
        std::vector<std::string> depois;
        std::string extraidoA;  // what extracting "A" writes afterwards; "" for nothing
    };
    const Caso casos[] = {
        {{3}, {"A", "B", "C"}, "um"},       {{1}, {"B", "A", "C"}, "tres"},
        {{1, 3}, {"B", "C"}, ""},           {{4, 2, 4}, {"A", "A"}, "tres"},
        {{}, {"A", "B", "A", "C"}, "tres"}, {{1, 2, 3, 4}, {}, ""},
    };
    const std::string p = Arquivo(teste::Contentor({{"A", teste::DeTexto("um")},
                                                    {"B", teste::DeTexto("dois")},
                                                    {"A", teste::DeTexto("tres")},
                                                    {"C", teste::DeTexto("quatro")}}));
    for (const auto& c : casos) {
        TrfBuilder t;
        t.AbreTrf(p);
        t.RemovePosicoes(c.posicoes);
        EXPECT_EQ(Nomes(t), c.depois);
        fs::remove(pasta_ / "a");
        t.ExtrairFicheiro("A", Caminho("a"));
        EXPECT_EQ(fs::exists(pasta_ / "a") ? teste::Le(pasta_ / "a") : Octetos{},
                  teste::DeTexto(c.extraidoA));
        EXPECT_EQ(t.TemRegisto("A"), !c.extraidoA.empty());
    }

    // A position outside the catalogue removes nothing.
    TrfBuilder t;
    t.AbreTrf(p);
    for (const std::vector<int>& mau : {std::vector<int>{1, 5}, {0}, {-1, 2}}) {
        EXPECT_THROW(t.RemovePosicoes(mau), ErroForaDeIntervalo);
        EXPECT_EQ(t.nFicheiros(), 4);
    }

    // Refused while a save lets events run, like the other changes.
    t.CriaTrf(Caminho("outro.trf"));
    int recusas = 0;
    std::optional<plataforma::BombaActiva> bomba_;
    bomba_.emplace([&] {
        try {
            t.RemovePosicoes({1});
        } catch (const ErroOperacaoEmCurso&) {
            ++recusas;
        }
    });
    t.GravaTrf();
    bomba_.reset();
    EXPECT_GT(recusas, 0);
    EXPECT_EQ(t.nFicheiros(), 4);
}

}  // namespace
}  // namespace pacotim
