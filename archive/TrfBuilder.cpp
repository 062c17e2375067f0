#include "TrfBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "envelope/escritor_envelope.h"
#include "envelope/modCompression.h"
#include "envelope/ritmo.h"
#include "platform/codepage.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {

namespace {
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
// Files and extracted entries are read and written in pieces of this size,
// with the window's events let in between.
constexpr std::size_t kPedaco = 4 * 1024 * 1024;

// What is at caminho; nothing known when it cannot be examined (what then
// reads or writes there says why).
plataforma::Identidade IdentidadeOuNada(const std::string& caminho) {
    try {
        return plataforma::IdentidadeDe(caminho);
    } catch (const ErroFicheiro&) {
        return {};
    }
}

// Whether caminho names the file at arquivo, whatever paths name them.
bool EOProprioArquivo(const std::string& caminho, const std::string& arquivo) {
    try {
        return plataforma::IdentidadeDe(caminho).MesmoFicheiro(plataforma::IdentidadeDe(arquivo));
    } catch (const ErroFicheiro&) {
        return false;
    }
}

// A size in a message: the exact bytes, then the size at a glance.
std::string EmBytes(std::int64_t n, bool comUnidade = true) {
    return std::to_string(n) + (comUnidade ? " bytes (" : " (") + TamanhoLegivel(n) + ")";
}

// The bytes a record of this entry takes: a name in the archive code page has
// one byte per character.
std::int64_t TamanhoRegisto(const trfFicheiro& e) {
    std::int64_t caracteres = 0;
    for (const char c : e.nome)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++caracteres;
    return 5 + caracteres + e.tamanho;
}

// Why uncompress refused a stored stream: an output area full (the content
// is longer than the envelope's declared length allows), or a damaged stream.
std::string MotivoZlib(std::int32_t rc) {
    if (rc == Z_BUF_ERROR)
        return "o conteúdo descomprimido não cabe no comprimento declarado no envelope (zlib " +
               std::to_string(rc) + ")";
    return "o conteúdo comprimido está danificado (zlib " + std::to_string(rc) + ")";
}

// Runs an inflation of the stored archive at caminho, which returns zlib's
// code. Raises ArquivoInvalido when it is not a valid archive.
template <class F>
void ComoArquivo(const std::string& caminho, F infla) {
    std::int32_t rc;
    try {
        rc = infla();
    } catch (const ErroFicheiro&) {
        throw;
    } catch (const ArquivoInvalido&) {
        throw;
    } catch (const Erro& e) {
        // The reason names the file already: say it once.
        const std::string sujeito = "O ficheiro " + Aspas(caminho);
        std::string razao = e.what();
        if (razao.starts_with(sujeito + " ")) razao = razao.substr(sujeito.size() + 1);
        throw ArquivoInvalido(sujeito + " não é um arquivo trf válido: " + razao);
    }
    if (rc != Z_OK)
        throw ArquivoInvalido("O ficheiro " + Aspas(caminho) + " não é um arquivo trf válido: " +
                              MotivoZlib(rc));
}

// The container of the stored archive at caminho, checked while it is
// inflated and walked. Raises ArquivoInvalido when it is not a valid archive.
Bytes LeContentor(const std::string& caminho) {
    Bytes c;
    trf::VerificacaoProgressiva v(caminho);
    ComoArquivo(caminho, [&] {
        return modCompression::DecompressFile(
            caminho, c,
            [&](std::int32_t d, const std::uint8_t* p, std::size_t n) { v.Acrescenta(d, p, n); },
            [&] { v = trf::VerificacaoProgressiva(caminho); });
    });
    return c;
}
}  // namespace

std::vector<trfFicheiro> LeCatalogo(const std::string& caminho) {
    std::vector<trfFicheiro> r;
    std::int32_t k = 0;
    const auto visita = [&](std::string_view nome, std::int32_t tamanho) {
        r.push_back({plataforma::DeAnsi(nome), tamanho, ++k});
    };
    trf::VerificacaoProgressiva v(caminho, visita);
    ComoArquivo(caminho, [&] {
        return modCompression::PercorreFicheiro(
            caminho, [&](std::int32_t d, const std::uint8_t* p, std::size_t n) { v.Acrescenta(d, p, n); },
            [&] {
                v = trf::VerificacaoProgressiva(caminho, visita);
                r.clear();
                k = 0;
            });
    });
    v.Conclui();
    return r;
}

// Marks a save or an extraction in progress, so a front end's event handler
// cannot change the archive under it.
class TrfBuilder::OperacaoEmCurso {
  public:
    explicit OperacaoEmCurso(TrfBuilder& t) : t_(t) {
        t_.VerificaSemOperacao();
        t_.emOperacao_ = true;
    }
    ~OperacaoEmCurso() { t_.emOperacao_ = false; }
    OperacaoEmCurso(const OperacaoEmCurso&) = delete;
    OperacaoEmCurso& operator=(const OperacaoEmCurso&) = delete;

  private:
    TrfBuilder& t_;
};

void TrfBuilder::VerificaSemOperacao() const {
    if (emOperacao_) throw ErroOperacaoEmCurso("O arquivo está ocupado com outra operação");
}

void TrfBuilder::VerificaContagem(const char* operacao) const {
    if (ficheiros_.size() > trf::kMaxRegistos)
        throw ErroTransbordo(std::string("Não é possível ") + operacao + ": o arquivo tem " +
                             std::to_string(ficheiros_.size()) + " entradas, mais do que " +
                             std::to_string(trf::kMaxRegistos));
}

void TrfBuilder::Mudou() {
    indiceValido_ = false;
    totalValido_ = false;
}

std::int64_t TrfBuilder::TotalContentor() const {
    if (!totalValido_) {
        total_ = static_cast<std::int64_t>(trf::kCabecalho);
        for (const auto& e : ficheiros_) total_ += TamanhoRegisto(e);
        totalValido_ = true;
    }
    return total_;
}

bool TrfBuilder::AlvoAlterado() const {
    plataforma::Identidade agora;
    try {
        agora = plataforma::IdentidadeDe(nomeTrf_);
    } catch (const ErroFicheiro&) {
        // Neither can the save write there; it reports that itself.
        return false;
    }
    return agora.existe && agora != identidade_;
}

void TrfBuilder::AceitaAlvoActual() {
    identidade_ = plataforma::IdentidadeDe(nomeTrf_);
}

void TrfBuilder::VerificaAlvo() const {
    if (!AlvoAlterado()) return;
    if (identidade_.existe)
        throw ErroArquivoAlterado(nomeTrf_, "O arquivo " + Aspas(nomeTrf_) +
                                                " foi alterado no disco por outro programa depois "
                                                "de ter sido aberto; não foi gravado por cima");
    throw ErroArquivoAlterado(nomeTrf_, "Outro programa criou o ficheiro " + Aspas(nomeTrf_) +
                                            " depois de o arquivo ter sido começado; não foi "
                                            "gravado por cima");
}

void TrfBuilder::CriaTrf(const std::string& FileName) {
    VerificaSemOperacao();
    nomeTrf_ = FileName;
    identidade_ = IdentidadeOuNada(FileName);
}

void TrfBuilder::AbreTrf(const std::string& FileName) {
    VerificaSemOperacao();
    // The records of the entries already here live in the current container.
    if (temContentor_)
        throw Erro("Não é possível abrir " + Aspas(FileName) + ": já há um arquivo aberto");
    nomeTrf_ = FileName;
    // Taken before the read: a change while it reads counts as a change.
    identidade_ = IdentidadeOuNada(FileName);
    Bytes c = LeContentor(FileName);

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
    origem_ = FileName;
    contentor_ = std::move(c);
    dadosRegisto_ = std::move(dados);
    temContentor_ = true;
    carregado_ = true;
    Mudou();
}

void TrfBuilder::CarregaContentor() {
    if (carregado_ || !temContentor_) return;
    Bytes c = LeContentor(origem_);
    std::vector<std::size_t> dados;
    dados.reserve(gravados_.size());
    bool igual = true;
    trf::Percorre(c.data(), c.size(), origem_, [&](const trf::Registo& r) {
        const auto k = static_cast<std::size_t>(r.ordinal - 1);
        igual = igual && k < gravados_.size() && r.nome == gravados_[k].first &&
                r.tamanho == gravados_[k].second;
        dados.push_back(r.dados);
    });
    if (!igual || dados.size() != gravados_.size())
        throw Erro("O arquivo " + Aspas(origem_) + " foi alterado no disco depois de gravado");
    contentor_ = std::move(c);
    dadosRegisto_ = std::move(dados);
    carregado_ = true;
}

void TrfBuilder::GravaTrf() {
    OperacaoEmCurso operacao(*this);
    // More entries than an archive can count would save a file that no
    // reader opens, whatever added them.
    if (ficheiros_.size() > trf::kMaxRegistos)
        throw ErroTransbordo("Não é possível gravar " + Aspas(nomeTrf_) + ": tem " +
                             std::to_string(ficheiros_.size()) +
                             " entradas, mais do que o máximo de " +
                             std::to_string(trf::kMaxRegistos));
    VerificaAlvo();

    // First pass, before anything is written: the names in the archive code
    // page and their lengths, and the total length.
    std::vector<std::string> nomes;
    nomes.reserve(ficheiros_.size());
    std::int64_t total = static_cast<std::int64_t>(trf::kCabecalho);
    bool registados = false;
    for (const auto& e : ficheiros_) {
        nomes.push_back(
            trf::NomeDoRegisto(e.nome, "Não é possível gravar a entrada " + Aspas(e.nome)));
        if (e.tamanho < 0)
            throw ErroTransbordo("Não é possível gravar a entrada " + Aspas(e.nome) +
                                 ": o seu comprimento é negativo");
        total += 5 + static_cast<std::int64_t>(nomes.back().size()) + e.tamanho;
        modCompression::VerificaComprimento(nomeTrf_, total);
        registados = registados || e.registo > 0;
    }
    // Recorded entries take their bytes from the stored container.
    if (registados) CarregaContentor();

    // Second pass: the container, front to back, straight into the writer.
    Ritmo ritmo;
    modCompression::EscritorEnvelope escritor(nomeTrf_, static_cast<std::int32_t>(total), 9,
                                              compressao_, &ritmo);
    std::uint8_t campo[trf::kCabecalho] = {'T', 'R', 'F'};
    EscreveInt32(campo + 3, static_cast<std::int32_t>(total));
    escritor.Escreve(campo, trf::kCabecalho);
    entradasGravadas_ = 0;
    for (std::size_t i = 0; i < ficheiros_.size(); ++i) {
        const auto& e = ficheiros_[i];
        const std::string& nome = nomes[i];
        campo[0] = static_cast<std::uint8_t>(nome.size());
        escritor.Escreve(campo, 1);
        escritor.Escreve(nome.data(), nome.size());
        ritmo.Bombeia();
        EscreveInt32(campo, e.tamanho);
        escritor.Escreve(campo, 4);
        const auto d = static_cast<std::size_t>(e.tamanho);
        if (e.registo > 0) {
            // Bytes kept from the opened archive; the path in the name is
            // never opened for them.
            escritor.Escreve(
                contentor_.data() + dadosRegisto_[static_cast<std::size_t>(e.registo - 1)], d);
            ritmo.Bombeia();
        } else {
            plataforma::FicheiroLeitura f(e.nome);
            const auto encolheu = [&](std::int64_t agora) {
                return ErroFicheiro(e.nome, "Não é possível gravar a entrada " + Aspas(e.nome) +
                                                ": o ficheiro tem agora " + std::to_string(agora) +
                                                " bytes, menos do que os " +
                                                std::to_string(e.tamanho) + " registados");
            };
            if (const std::int64_t agora = f.Tamanho(); agora < e.tamanho) throw encolheu(agora);
            std::int64_t feito = 0;
            escritor.EscreveCom(d, [&](std::uint8_t* destino, std::size_t k) {
                try {
                    f.LeEm(feito, destino, k);
                } catch (const ErroFicheiro&) {
                    // Cut short while it was read: say so, not "shorter than expected".
                    if (const std::int64_t agora = f.Tamanho(); agora < e.tamanho)
                        throw encolheu(agora);
                    throw;
                }
                feito += static_cast<std::int64_t>(k);
            });
            ritmo.Bombeia();
            f.Fecha();
        }
        ritmo.Bombeia();
        ++entradasGravadas_;
    }
    VerificaAlvo();
    // Finishing the compression can take most of a save (the maximum form):
    // the last look at the stored archive comes after it, just before the
    // new file takes its place.
    escritor.Conclui([this] { VerificaAlvo(); });
    identidade_ = IdentidadeOuNada(nomeTrf_);

    // The stored archive now holds exactly these records; their bytes are
    // read back from it when they are next needed.
    gravados_.clear();
    gravados_.reserve(ficheiros_.size());
    for (std::size_t i = 0; i < ficheiros_.size(); ++i) {
        gravados_.emplace_back(std::move(nomes[i]), ficheiros_[i].tamanho);
        ficheiros_[i].registo = static_cast<std::int32_t>(i + 1);
    }
    contentor_ = Bytes();
    dadosRegisto_.clear();
    carregado_ = false;
    temContentor_ = true;
    origem_ = nomeTrf_;
    Mudou();
}

void TrfBuilder::GravaTrfEm(const std::string& FileName) {
    VerificaSemOperacao();
    std::string nome = nomeTrf_;
    const plataforma::Identidade identidade = identidade_;
    CriaTrf(FileName);
    try {
        GravaTrf();
    } catch (...) {
        nomeTrf_ = std::move(nome);
        identidade_ = identidade;
        throw;
    }
}

void TrfBuilder::AdicionaFicheiro(const std::string& FileName) {
    VerificaSemOperacao();
    if (ficheiros_.size() >= trf::kMaxRegistos)
        throw ErroTransbordo("Não é possível acrescentar " + Aspas(FileName) +
                             ": o arquivo já tem o máximo de " + std::to_string(trf::kMaxRegistos) +
                             " entradas");
    std::int64_t n;
    {
        plataforma::FicheiroLeitura f(FileName);
        n = f.Tamanho();
    }
    const std::string contexto = "Não é possível acrescentar " + Aspas(FileName);
    if (n > kMax32)
        throw ErroFicheiro(FileName, contexto + ": tem " + EmBytes(n) +
                                         ", mais do que o máximo de " + EmBytes(kMax32, false));
    if (EOProprioArquivo(FileName, nomeTrf_))
        throw ErroFicheiro(FileName, contexto + ": é o próprio arquivo" +
                                         (FileName == nomeTrf_ ? "" : " " + Aspas(nomeTrf_)));
    trfFicheiro e{FileName, static_cast<std::int32_t>(n), 0};
    // The limit that saving enforces: a longer container has no envelope.
    const std::int64_t total = TotalContentor() + TamanhoRegisto(e);
    if (total > modCompression::kMaxConteudo)
        throw ErroFicheiro(FileName, contexto + ": com ele o arquivo teria " + EmBytes(total) +
                                         ", mais do que o máximo de " +
                                         EmBytes(modCompression::kMaxConteudo, false));
    ficheiros_.push_back(std::move(e));
    indiceValido_ = false;
    total_ = total;
}

void TrfBuilder::AdicionaFicheiroEx(const std::string& FileName, std::int32_t fileSize) {
    VerificaSemOperacao();
    ficheiros_.push_back({FileName, fileSize, 0});
    Mudou();
}

void TrfBuilder::RemoveFicheiro(const std::string& FileName) {
    VerificaSemOperacao();
    VerificaContagem("remover entradas");
    std::erase_if(ficheiros_, [&](const trfFicheiro& e) { return e.nome == FileName; });
    Mudou();
}

void TrfBuilder::RemoveFicheiros(const std::vector<std::string>& nomes) {
    VerificaSemOperacao();
    VerificaContagem("remover entradas");
    const std::unordered_set<std::string> conjunto(nomes.begin(), nomes.end());
    std::erase_if(ficheiros_, [&](const trfFicheiro& e) { return conjunto.contains(e.nome); });
    Mudou();
}

void TrfBuilder::RemovePosicoes(const std::vector<int>& posicoes) {
    VerificaSemOperacao();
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
    Mudou();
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

std::optional<std::span<const std::uint8_t>> TrfBuilder::DadosRegisto(
    const std::string& FileName) {
    if (!temContentor_) return std::nullopt;
    CarregaContentor();
    trf::Verifica(contentor_.data(), contentor_.size(), origem_);
    const std::int32_t k = Procura(FileName);
    if (k == 0) return std::nullopt;
    const std::size_t inicio = dadosRegisto_[static_cast<std::size_t>(k - 1)];
    const auto d = static_cast<std::size_t>(LeInt32(contentor_.data() + inicio - 4));
    return std::span<const std::uint8_t>(contentor_.data() + inicio, d);
}

void TrfBuilder::ExtrairFicheiro(const std::string& FileName, const std::string& DestFileName) {
    VerificaContagem("extrair");
    if (!temContentor_) return;
    OperacaoEmCurso operacao(*this);
    const auto dados = DadosRegisto(FileName);
    if (!dados) return;
    Ritmo ritmo;
    ritmo.Bombeia();
    plataforma::EscritaAtomica escrita(DestFileName, plataforma::Sincronia::Nao);
    for (std::size_t feito = 0; feito < dados->size();) {
        const std::size_t k = std::min(dados->size() - feito, kPedaco);
        escrita.Escreve(dados->data() + feito, k);
        feito += k;
        ritmo.TalvezBombeie();
    }
    escrita.Conclui();
    ritmo.Bombeia();
}

}  // namespace pacotim
