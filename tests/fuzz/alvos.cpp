#include "alvos.h"

#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/formato_trf.h"
#include "envelope/modCompression.h"
#include "platform/bytes.h"
#include "platform/caminhos.h"
#include "platform/codepage.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "tests/comum/pasta_unica.h"

namespace pacotim::fuzz {
namespace {

namespace fs = std::filesystem;

// Past this, a lying content length only asks for address space, which the
// fuzzer's allocation limit would report as a crash.
constexpr std::int32_t kMaxDeclarado = 1 << 24;

// One private folder per process, removed at exit.
class Caixa {
  public:
    Caixa() {
        std::string modelo = (fs::temp_directory_path() / "pacotim-fuzz-XXXXXX").string();
        if (!teste::CriaPastaUnica(modelo)) throw std::runtime_error("mkdtemp failed");
        raiz_ = modelo;
    }
    ~Caixa() {
        std::error_code ec;
        fs::remove_all(raiz_, ec);
    }
    Caixa(const Caixa&) = delete;
    Caixa& operator=(const Caixa&) = delete;
    const fs::path& raiz() const { return raiz_; }

    // An empty extraction folder inside the sandbox.
    fs::path Saida() {
        const fs::path saida = raiz_ / "saida";
        std::error_code ec;
        fs::remove_all(saida, ec);
        fs::create_directory(saida);
        return saida;
    }

  private:
    fs::path raiz_;
};

// What a receiver raises for a content it refuses.
class Recusa : public Erro {
  public:
    using Erro::Erro;
};

Caixa& Sandbox() {
    static Caixa caixa;
    return caixa;
}

void Grava(const fs::path& p, const std::uint8_t* dados, std::size_t n) {
    plataforma::EscreveFicheiro(p.string(), dados, n, plataforma::Sincronia::Nao);
}

}  // namespace

void Envelope(const std::uint8_t* dados, std::size_t n) {
    if (n >= 4 && LeInt32(dados) > kMaxDeclarado) return;
    // uncompress, through the buffer routine, is the reference.
    std::string esperado;
    std::vector<std::uint8_t> v(dados + (n >= 4 ? 4 : n), dados + n);
    try {
        const std::int32_t rc = modCompression::DecompressBuffer(v, n >= 4 ? LeInt32(dados) : 0);
        esperado = std::to_string(rc);
        if (rc == 0) esperado.append(v.begin(), v.end());
    } catch (const Erro&) {
        esperado = "erro";
    }
    const fs::path f = Sandbox().raiz() / "envelope";
    Grava(f, dados, n);
    std::string obtido;
    try {
        Bytes conteudo;
        const std::int32_t rc = modCompression::DecompressFile(f.string(), conteudo);
        obtido = std::to_string(rc);
        if (rc == 0) obtido.append(conteudo.data(), conteudo.data() + conteudo.size());
    } catch (const Erro&) {
        obtido = "erro";
    }
    // A file of 0 to 4 bytes has no stream: the file routine decides alone.
    if (n <= 4) return;
    if (obtido != esperado)
        throw std::logic_error("the file reader and uncompress disagree: " +
                               esperado.substr(0, 8) + " / " + obtido.substr(0, 8));

    // A receiver that refuses the content once it has seen more than corte
    // bytes: a damaged stream's code still comes first, kept or streamed.
    const std::size_t corte = n % 97;
    const std::string recusado =
        esperado[0] == '0' && esperado.size() - 1 > corte ? "recusado" : esperado;
    std::string visto;
    const modCompression::Receptor recebe = [&](std::int32_t, const std::uint8_t* p,
                                                std::size_t k) {
        visto.append(p, p + k);
        if (visto.size() > corte) throw Recusa("recusado");
    };
    const std::function<void()> recomeca = [&] { visto.clear(); };
    for (int emFluxo = 0; emFluxo < 2; ++emFluxo) {
        visto.clear();
        try {
            Bytes conteudo;
            const std::int32_t rc =
                emFluxo ? modCompression::PercorreFicheiro(f.string(), recebe, recomeca)
                        : modCompression::DecompressFile(f.string(), conteudo, recebe, recomeca);
            obtido = std::to_string(rc);
            if (rc == 0) obtido += visto;
        } catch (const Recusa&) {
            obtido = "recusado";
        } catch (const Erro&) {
            obtido = "erro";
        }
        if (obtido != recusado)
            throw std::logic_error("a refusing receiver changed the verdict: " +
                                   recusado.substr(0, 8) + " / " + obtido.substr(0, 8));
    }
}

void Contentor(const std::uint8_t* dados, std::size_t n) {
    try {
        trf::Percorre(dados, n, "fuzz", [](const trf::Registo& r) {
            (void)plataforma::DeAnsi(r.nome);
            (void)r.tamanho;
        });
    } catch (const Erro&) {
    }
}

void AbreEExtrai(const std::uint8_t* dados, std::size_t n) {
    Caixa& caixa = Sandbox();
    const fs::path saida = caixa.Saida();
    const fs::path arquivo = caixa.raiz() / "a.trf";
    std::error_code ec;
    fs::remove(arquivo, ec);
    if (n > 0) {
        // The stored form of the container, as a save writes it.
        uLongf m = compressBound(static_cast<uLong>(n));
        std::vector<std::uint8_t> env(4 + m);
        EscreveInt32(env.data(), static_cast<std::int32_t>(n));
        if (compress2(env.data() + 4, &m, dados, static_cast<uLong>(n), 1) != Z_OK) return;
        Grava(arquivo, env.data(), 4 + m);
    }
    try {
        TrfBuilder t;
        t.AbreTrf(arquivo.string());
        for (const auto& e : t.ficheiros()) {
            try {
                t.ExtrairFicheiro(e.nome, PacotimMain::CaminhoDestino(saida.string(), e.nome));
            } catch (const ErroNomeDestino&) {
            }
        }
    } catch (const Erro&) {
    }
    // Nothing but the archive and the extraction folder in the sandbox, and
    // only plain files directly inside that folder.
    for (const auto& e : fs::directory_iterator(caixa.raiz())) {
        const auto nome = e.path().filename();
        if (nome != "saida" && nome != "a.trf" && nome != "envelope")
            throw std::logic_error("escrito fora da pasta: " + e.path().string());
    }
    for (const auto& e : fs::recursive_directory_iterator(saida))
        if (!e.is_regular_file() || e.path().parent_path() != saida)
            throw std::logic_error("escrito fora da pasta: " + e.path().string());
}

}  // namespace pacotim::fuzz
