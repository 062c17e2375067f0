#include "archive/TrfBuilder.h"

#include <filesystem>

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

TEST_F(Catalogo_, LimitesDeTamanhoEDeContagem) {
    // Sparse files: no disk space is used.
    for (auto [nome, n] : {std::pair{"maximo", 2147483647LL}, std::pair{"grande", 2147483648LL}}) {
        teste::Escreve(pasta_ / nome, "");
        fs::resize_file(pasta_ / nome, static_cast<std::uintmax_t>(n));
    }
    TrfBuilder t;
    t.AdicionaFicheiro(Caminho("maximo"));
    EXPECT_EQ(t.ficheiros().back().tamanho, 2147483647);
    EXPECT_THROW(t.AdicionaFicheiro(Caminho("grande")), ErroFicheiro);
    EXPECT_EQ(t.nFicheiros(), 1);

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
    vazio.AbreTrf(Arquivo(teste::Contentor({})));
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
        EXPECT_THROW(t.AbreTrf(p), ArquivoInvalido) << nome;
        EXPECT_EQ(t.ficheiros().size(), 0u) << nome;
        EXPECT_EQ(teste::Le(p), envelope) << nome;
    }
}

TEST_F(Abertura, FicheiroEmFaltaOuVazioEErroDeFicheiro) {
    TrfBuilder t;
    EXPECT_THROW(t.AbreTrf(Caminho("falta.trf")), ErroFicheiro);
    EXPECT_FALSE(fs::exists(pasta_ / "falta.trf"));
    teste::Escreve(pasta_ / "vazio.trf", "");
    EXPECT_THROW(t.AbreTrf(Caminho("vazio.trf")), ErroFicheiro);
}

}  // namespace
}  // namespace pacotim
