#include "TrfBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "envelope/modCompression.h"
#include "platform/bomba.h"
#include "platform/codepage.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {

using plataforma::CorreEventosPendentes;

namespace {
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
}

// Marks a save or an extraction in progress, so a front end's event handler
// cannot change the archive under it.
class TrfBuilder::Ocupacao {
  public:
    explicit Ocupacao(TrfBuilder& t) : t_(t) {
        t_.VerificaLivre();
        t_.ocupado_ = true;
    }
    ~Ocupacao() { t_.ocupado_ = false; }
    Ocupacao(const Ocupacao&) = delete;
    Ocupacao& operator=(const Ocupacao&) = delete;

  private:
    TrfBuilder& t_;
};

void TrfBuilder::VerificaLivre() const {
    if (ocupado_) throw ErroOcupado("O arquivo está ocupado com outra operação");
}

void TrfBuilder::VerificaContagem(const char* operacao) const {
    if (ficheiros_.size() > static_cast<std::size_t>(kMaxEntradas))
        throw ErroTransbordo(std::string("Não é possível ") + operacao + ": o arquivo tem " +
                             std::to_string(ficheiros_.size()) + " entradas, mais do que " +
                             std::to_string(kMaxEntradas));
}

void TrfBuilder::CriaTrf(const std::string& FileName) {
    VerificaLivre();
    nomeTrf_ = FileName;
}

void TrfBuilder::AbreTrf(const std::string& FileName) {
    VerificaLivre();
    // The records of the entries already here live in the current container.
    if (temContentor_)
        throw Erro("Não é possível abrir " + Aspas(FileName) + ": já há um arquivo aberto");
    nomeTrf_ = FileName;
    Bytes c;
    std::int32_t rc;
    try {
        rc = modCompression::DecompressFile(FileName, c);
    } catch (const ErroFicheiro&) {
        throw;
    } catch (const Erro& e) {
        throw ArquivoInvalido("O ficheiro " + Aspas(FileName) +
                              " não é um arquivo trf válido: " + e.what());
    }
    if (rc != Z_OK)
        throw ArquivoInvalido("O ficheiro " + Aspas(FileName) +
                              " não é um arquivo trf válido: o conteúdo comprimido está "
                              "danificado (zlib " +
                              std::to_string(rc) + ")");

    // The walk checks every record before the first visit, so only memory
    // can run out half-way; the catalogue then goes back to what it was.
    const std::size_t antes = ficheiros_.size();
    std::vector<std::size_t> dados;
    try {
        trf::Percorre(
            c.data(), c.size(), FileName,
            [&](const trf::Registo& r) {
                ficheiros_.push_back({plataforma::DeAnsi(r.nome), r.tamanho, r.ordinal});
                dados.push_back(r.dados);
            },
            [&](std::size_t registos) {
                ficheiros_.reserve(antes + registos);
                dados.reserve(registos);
            });
    } catch (...) {
        ficheiros_.resize(antes);
        throw;
    }
    contentor_ = std::move(c);
    dadosRegisto_ = std::move(dados);
    temContentor_ = true;
    indiceValido_ = false;
}

void TrfBuilder::GravaTrf() {
    Ocupacao ocupacao(*this);

    // First pass: the names in the archive code page and the total length.
    std::vector<std::string> nomes;
    nomes.reserve(ficheiros_.size());
    std::int64_t total = static_cast<std::int64_t>(trf::kCabecalho);
    for (const auto& e : ficheiros_) {
        try {
            nomes.push_back(plataforma::ParaAnsi(e.nome));
        } catch (const ErroCodePage& erro) {
            throw ErroCodePage("Não é possível gravar a entrada " + Aspas(e.nome) + ": " +
                               erro.what());
        }
        if (e.tamanho < 0)
            throw ErroTransbordo("Não é possível gravar a entrada " + Aspas(e.nome) +
                                 ": o seu comprimento é negativo");
        total += 5 + static_cast<std::int64_t>(nomes.back().size()) + e.tamanho;
        if (total > kMax32)
            throw ErroTransbordo("Não é possível gravar " + Aspas(nomeTrf_) +
                                 ": o arquivo excederia 2147483647 bytes");
    }

    // Second pass: the records, in catalogue order.
    Bytes c = Bytes::PorIniciar(static_cast<std::size_t>(total));
    std::memcpy(c.data(), "TRF", 3);
    EscreveInt32(c.data() + 3, static_cast<std::int32_t>(total));
    std::vector<std::size_t> dados;
    dados.reserve(ficheiros_.size());
    std::size_t p = trf::kCabecalho;
    for (std::size_t i = 0; i < ficheiros_.size(); ++i) {
        const auto& e = ficheiros_[i];
        const std::string& nome = nomes[i];
        if (nome.size() > trf::kMaxNome)
            throw ErroTransbordo("Não é possível gravar a entrada " + Aspas(e.nome) +
                                 ": o nome tem " + std::to_string(nome.size()) +
                                 " caracteres, mais do que 255");
        c[p] = static_cast<std::uint8_t>(nome.size());
        std::memcpy(c.data() + p + 1, nome.data(), nome.size());
        p += 1 + nome.size();
        CorreEventosPendentes();
        EscreveInt32(c.data() + p, e.tamanho);
        p += 4;
        const auto d = static_cast<std::size_t>(e.tamanho);
        if (e.registo > 0) {
            // Bytes kept from the opened archive; the path in the name is
            // never opened for them.
            std::memcpy(c.data() + p,
                        contentor_.data() + dadosRegisto_[static_cast<std::size_t>(e.registo - 1)],
                        d);
            CorreEventosPendentes();
        } else {
            plataforma::FicheiroLeitura f(e.nome);
            const std::int64_t agora = f.Tamanho();
            if (agora < e.tamanho)
                throw ErroFicheiro(e.nome, "Não é possível gravar a entrada " + Aspas(e.nome) +
                                               ": o ficheiro tem agora " + std::to_string(agora) +
                                               " bytes, menos do que os " +
                                               std::to_string(e.tamanho) + " registados");
            f.LeEm(0, c.data() + p, d);
            CorreEventosPendentes();
            f.Fecha();
        }
        CorreEventosPendentes();
        dados.push_back(p);
        p += d;
    }

    const std::int32_t rc = modCompression::CompressToFile(c.data(), c.size(), nomeTrf_, 9);
    if (rc != Z_OK)
        throw ErroZlib("Não foi possível gravar " + Aspas(nomeTrf_) +
                           ": a compressão falhou (zlib " + std::to_string(rc) + ")",
                       rc);

    // The stored archive now holds exactly this container.
    contentor_ = std::move(c);
    dadosRegisto_ = std::move(dados);
    temContentor_ = true;
    for (std::size_t i = 0; i < ficheiros_.size(); ++i)
        ficheiros_[i].registo = static_cast<std::int32_t>(i + 1);
    indiceValido_ = false;
}

void TrfBuilder::AdicionaFicheiro(const std::string& FileName) {
    VerificaLivre();
    if (ficheiros_.size() >= static_cast<std::size_t>(kMaxEntradas))
        throw ErroTransbordo("Não é possível acrescentar " + Aspas(FileName) +
                             ": o arquivo já tem o máximo de 32767 entradas");
    std::int64_t n;
    {
        plataforma::FicheiroLeitura f(FileName);
        n = f.Tamanho();
    }
    if (n > kMax32)
        throw ErroFicheiro(FileName, "Não é possível acrescentar " + Aspas(FileName) + ": tem " +
                                         std::to_string(n) +
                                         " bytes, mais do que o máximo de 2147483647");
    ficheiros_.push_back({FileName, static_cast<std::int32_t>(n), 0});
    indiceValido_ = false;
}

void TrfBuilder::AdicionaFicheiroEx(const std::string& FileName, std::int32_t fileSize) {
    VerificaLivre();
    ficheiros_.push_back({FileName, fileSize, 0});
    indiceValido_ = false;
}

void TrfBuilder::RemoveFicheiro(const std::string& FileName) {
    VerificaLivre();
    VerificaContagem("remover entradas");
    std::erase_if(ficheiros_, [&](const trfFicheiro& e) { return e.nome == FileName; });
    indiceValido_ = false;
}

void TrfBuilder::RemoveFicheiros(const std::vector<std::string>& nomes) {
    VerificaLivre();
    VerificaContagem("remover entradas");
    const std::unordered_set<std::string> conjunto(nomes.begin(), nomes.end());
    std::erase_if(ficheiros_, [&](const trfFicheiro& e) { return conjunto.contains(e.nome); });
    indiceValido_ = false;
}

void TrfBuilder::RemovePosicoes(const std::vector<int>& posicoes) {
    VerificaLivre();
    VerificaContagem("remover entradas");
    std::vector<bool> sai(ficheiros_.size(), false);
    for (int p : posicoes) {
        if (p < 1 || static_cast<std::size_t>(p) > ficheiros_.size())
            throw ErroForaDeIntervalo("Não há nenhuma entrada na posição " + std::to_string(p));
        sai[static_cast<std::size_t>(p - 1)] = true;
    }
    std::size_t fica = 0;
    for (std::size_t i = 0; i < ficheiros_.size(); ++i)
        if (!sai[i]) {
            if (fica != i) ficheiros_[fica] = std::move(ficheiros_[i]);
            ++fica;
        }
    ficheiros_.resize(fica);
    indiceValido_ = false;
}

std::string TrfBuilder::NomeFicheiro(std::int16_t indice) const {
    if (indice < 1 || static_cast<std::size_t>(indice) > ficheiros_.size())
        throw ErroForaDeIntervalo("Não há nenhuma entrada na posição " + std::to_string(indice));
    return ficheiros_[static_cast<std::size_t>(indice - 1)].nome;
}

std::int16_t TrfBuilder::nFicheiros() const {
    VerificaContagem("contar as entradas");
    return static_cast<std::int16_t>(ficheiros_.size());
}

std::int32_t TrfBuilder::Procura(const std::string& nome) const {
    if (!indiceValido_) {
        indice_.clear();
        for (const auto& e : ficheiros_)
            if (e.registo > 0) indice_[e.nome] = e.registo;
        indiceValido_ = true;
    }
    auto it = indice_.find(nome);
    return it == indice_.end() ? 0 : it->second;
}

bool TrfBuilder::TemRegisto(const std::string& FileName) const {
    return temContentor_ && Procura(FileName) > 0;
}

void TrfBuilder::ExtrairFicheiro(const std::string& FileName, const std::string& DestFileName) {
    VerificaContagem("extrair");
    if (!temContentor_) return;
    Ocupacao ocupacao(*this);
    trf::Verifica(contentor_.data(), contentor_.size(), nomeTrf_);
    const std::int32_t k = Procura(FileName);
    if (k == 0) return;
    const std::size_t inicio = dadosRegisto_[static_cast<std::size_t>(k - 1)];
    const auto d = static_cast<std::size_t>(LeInt32(contentor_.data() + inicio - 4));
    CorreEventosPendentes();
    plataforma::EscreveFicheiro(DestFileName, contentor_.data() + inicio, d,
                                plataforma::Sincronia::Nao);
    CorreEventosPendentes();
}

}  // namespace pacotim
