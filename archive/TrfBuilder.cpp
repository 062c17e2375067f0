#include "TrfBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "archive/segmentos_mantidos.h"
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
            caminho,
            [&](std::int32_t d, const std::uint8_t* p, std::size_t n) { v.Acrescenta(d, p, n); },
            [&] {
                v = trf::VerificacaoProgressiva(caminho, visita);
                r.clear();
                k = 0;
            });
    });
    v.VerificaFim();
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

void TrfBuilder::AbreTrf(const std::string& FileName, ReceptorRegistos* receptor) {
    VerificaSemOperacao();
    // The records of the entries already here live in the current archive.
    if (temContentor_)
        throw Erro("Não é possível abrir " + Aspas(FileName) + ": já há um arquivo aberto");
    // Taken before the read: a change while it reads counts as a change.
    // Nothing of this object changes until the walk is whole: an interrupted
    // or failed open leaves it as it was.
    const auto identidade = IdentidadeOuNada(FileName);
    auto guardado = std::make_shared<ArquivoGuardado>(FileName);
    guardado->Percorre({}, receptor);

    // Only memory can run out from here; the catalogue then goes back to
    // what it was.
    const std::size_t antes = ficheiros_.size();
    const auto& registos = guardado->registos();
    try {
        ficheiros_.reserve(antes + registos.size());
        std::int32_t k = 0;
        for (const RegistoGuardado& r : registos)
            ficheiros_.push_back({plataforma::DeAnsi(r.nome), r.tamanho, ++k});
        nomeTrf_ = FileName;
    } catch (...) {
        ficheiros_.resize(antes);
        throw;
    }
    identidade_ = identidade;
    origem_ = FileName;
    identidadeOrigem_ = guardado->identidade();
    guardado_ = std::move(guardado);
    gravados_.clear();
    temContentor_ = true;
    Mudou();
}

std::shared_ptr<const ArquivoGuardado> TrfBuilder::Guardado() {
    if (!temContentor_) return nullptr;
    const auto alterado = [&] {
        return ErroArquivoAlterado(
            origem_, "O arquivo " + Aspas(origem_) + " foi alterado no disco depois de gravado");
    };
    if (!guardado_) {
        auto g = std::make_shared<ArquivoGuardado>(origem_);
        if (g->identidade() != identidadeOrigem_) throw alterado();
        guardado_ = std::move(g);
    }
    if (!guardado_->Percorrido()) {
        auto g = guardado_;
        guardado_.reset();
        g->Percorre();
        const auto& r = g->registos();
        bool igual = r.size() == gravados_.size();
        for (std::size_t k = 0; igual && k < r.size(); ++k)
            igual = r[k].nome == gravados_[k].first && r[k].tamanho == gravados_[k].second;
        if (!igual) throw alterado();
        guardado_ = std::move(g);
    }
    guardado_->VerificaInalterado();
    return guardado_;
}

// The stored archive now at nomeTrf_ is the one this object just wrote: it
// becomes the origin of every record, opened and walked when first needed
// (holding it open would keep, on Windows, another save from replacing it).
void TrfBuilder::Publicado() {
    identidade_ = IdentidadeOuNada(nomeTrf_);
    origem_ = nomeTrf_;
    identidadeOrigem_ = identidade_;
    guardado_.reset();
}

namespace {

// What a save writes of the catalogue, before anything is written: each
// entry's name in the archive code page, and the container's total length.
struct CatalogoAGravar {
    std::vector<std::string> nomes;
    std::int64_t total = static_cast<std::int64_t>(trf::kCabecalho);
    bool registados = false;  // some entry's bytes come from the stored archive
};

CatalogoAGravar ParaGravar(const std::vector<trfFicheiro>& ficheiros, const std::string& destino) {
    CatalogoAGravar c;
    c.nomes.reserve(ficheiros.size());
    for (const auto& e : ficheiros) {
        c.nomes.push_back(
            trf::NomeDoRegisto(e.nome, "Não é possível gravar a entrada " + Aspas(e.nome)));
        if (e.tamanho < 0)
            throw ErroTransbordo("Não é possível gravar a entrada " + Aspas(e.nome) +
                                 ": o seu comprimento é negativo");
        c.total += 5 + static_cast<std::int64_t>(c.nomes.back().size()) + e.tamanho;
        modCompression::VerificaComprimento(destino, c.total);
        c.registados = c.registados || e.registo > 0;
    }
    return c;
}

// The kept records, whole, where they were and where they go: the segments
// of the stored stream that lie inside them stay as they are. The header
// only while the total length, which it holds, is the same.
std::vector<TrechoMantido> TrechosMantidos(const ArquivoGuardado& guardado,
                                           const std::vector<trfFicheiro>& ficheiros,
                                           const CatalogoAGravar& c) {
    std::vector<TrechoMantido> trechos;
    if (guardado.indice().comprimento() == c.total)
        trechos.push_back({0, 0, static_cast<std::int64_t>(trf::kCabecalho)});
    std::int64_t novo = static_cast<std::int64_t>(trf::kCabecalho);
    for (std::size_t i = 0; i < ficheiros.size(); ++i) {
        const auto& e = ficheiros[i];
        const std::int64_t comprimento =
            5 + static_cast<std::int64_t>(c.nomes[i].size()) + e.tamanho;
        if (e.registo > 0) {
            const RegistoGuardado& r =
                guardado.registos()[static_cast<std::size_t>(e.registo - 1)];
            if (r.nome == c.nomes[i] && r.tamanho == e.tamanho)
                trechos.push_back(
                    {r.dados - 5 - static_cast<std::int64_t>(r.nome.size()), novo, comprimento});
        }
        novo += comprimento;
    }
    return trechos;
}

// The shortest stored segment a save in this form copies. The maximum form
// keeps only its own segments, longer than half its block (the default
// form's are a quarter of it), so that what it saves is all of its own
// compression.
std::int64_t MinimoDaCopia(const modCompression::Compressao& z) {
    const std::int64_t bloco = static_cast<std::int64_t>(z.bloco != 0 ? z.bloco
                                                                      : modCompression::kBlocoMaximo);
    return z.forma == modCompression::Forma::Maxima ? bloco / 2 + 1 : 1;
}

// Feeds the writer the kept records' bytes from the stored archive. Of the
// segments copied, the writer reads only the history of what it deflates
// next: a reader starts at each stretch it reads, and reads ahead no
// further than that stretch needs (or the end of the last record kept).
class LeituraDosGuardados {
  public:
    LeituraDosGuardados(const ArquivoGuardado& guardado,
                        std::vector<std::pair<std::int64_t, std::int64_t>> lidos,
                        std::int64_t fimDosGuardados)
        : guardado_(guardado), lidos_(std::move(lidos)), fimDosGuardados_(fimDosGuardados) {}

    // n data bytes of the record of that ordinal, which come at content byte
    // novo of the new container.
    void Escreve(modCompression::EscritorEnvelope& escritor, std::int32_t registo, std::int32_t n,
                 std::int64_t novo) {
        const RegistoGuardado& r = guardado_.registos()[static_cast<std::size_t>(registo - 1)];
        const std::int64_t desvio = r.dados - novo;
        const std::int64_t fim = novo + n;
        std::int64_t antigo = r.dados;
        escritor.EscreveCom(
            static_cast<std::size_t>(n),
            [&](std::uint8_t* destino, std::size_t k) {
                if (!leitor_ || leitor_->posicao() > antigo ||
                    (ateDoLeitor_ >= 0 && antigo >= ateDoLeitor_)) {
                    auto t = std::upper_bound(
                        lidos_.begin(), lidos_.end(), antigo - desvio,
                        [](std::int64_t v, const auto& x) { return v < x.second; });
                    ateDoLeitor_ = t == lidos_.end() || t->second >= fim ? fimDosGuardados_
                                                                         : t->second + desvio;
                    leitor_.reset();
                }
                guardado_.Posiciona(leitor_, antigo, ateDoLeitor_);
                leitor_->Le(destino, k);
                antigo += static_cast<std::int64_t>(k);
            },
            [&](std::size_t k) { antigo += static_cast<std::int64_t>(k); });
    }

    void Larga() { leitor_.reset(); }

  private:
    const ArquivoGuardado& guardado_;
    // The stretches of the new content that the writer reads.
    const std::vector<std::pair<std::int64_t, std::int64_t>> lidos_;
    // Where the last record kept ends.
    const std::int64_t fimDosGuardados_;
    std::unique_ptr<modCompression::LeitorConteudo> leitor_;
    std::int64_t ateDoLeitor_ = -1;  // where leitor_ reads ahead to
};

// Feeds the writer the bytes of the file that entry e names.
void EscreveDoFicheiro(modCompression::EscritorEnvelope& escritor, const trfFicheiro& e,
                       Ritmo& ritmo) {
    plataforma::FicheiroLeitura f(e.nome);
    const auto encolheu = [&](std::int64_t agora) {
        return ErroFicheiro(e.nome, "Não é possível gravar a entrada " + Aspas(e.nome) +
                                        ": o ficheiro tem agora " + std::to_string(agora) +
                                        " bytes, menos do que os " + std::to_string(e.tamanho) +
                                        " registados");
    };
    if (const std::int64_t agora = f.Tamanho(); agora < e.tamanho) throw encolheu(agora);
    std::int64_t feito = 0;
    escritor.EscreveCom(
        static_cast<std::size_t>(e.tamanho),
        [&](std::uint8_t* destino, std::size_t k) {
            try {
                f.LeEm(feito, destino, k);
            } catch (const ErroFicheiro&) {
                // Cut short while it was read: say so, not "shorter than expected".
                if (const std::int64_t agora = f.Tamanho(); agora < e.tamanho)
                    throw encolheu(agora);
                throw;
            }
            feito += static_cast<std::int64_t>(k);
        },
        [&](std::size_t k) { feito += static_cast<std::int64_t>(k); });
    ritmo.Bombeia();
    f.Fecha();
}

// Every record, in order: its header, then its data from the stored archive
// (guardados) or from the file the entry names; gravadas counts the entries
// written.
void EscreveContentor(modCompression::EscritorEnvelope& escritor,
                      const std::vector<trfFicheiro>& ficheiros, const CatalogoAGravar& c,
                      LeituraDosGuardados* guardados, Ritmo& ritmo, std::size_t& gravadas) {
    std::uint8_t campo[trf::kCabecalho] = {'T', 'R', 'F'};
    EscreveInt32(campo + 3, static_cast<std::int32_t>(c.total));
    escritor.Escreve(campo, trf::kCabecalho);
    gravadas = 0;
    std::int64_t novo = static_cast<std::int64_t>(trf::kCabecalho);
    for (std::size_t i = 0; i < ficheiros.size(); ++i) {
        const auto& e = ficheiros[i];
        const std::string& nome = c.nomes[i];
        campo[0] = static_cast<std::uint8_t>(nome.size());
        escritor.Escreve(campo, 1);
        escritor.Escreve(nome.data(), nome.size());
        ritmo.Bombeia();
        EscreveInt32(campo, e.tamanho);
        escritor.Escreve(campo, 4);
        novo += 5 + static_cast<std::int64_t>(nome.size());
        if (e.registo > 0) {
            // Bytes kept from the opened archive; the path in the name is
            // never opened for them.
            guardados->Escreve(escritor, e.registo, e.tamanho, novo);
            ritmo.Bombeia();
        } else {
            EscreveDoFicheiro(escritor, e, ritmo);
        }
        ritmo.Bombeia();
        novo += e.tamanho;
        ++gravadas;
    }
}

}  // namespace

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

    // First pass, before anything is written.
    CatalogoAGravar catalogo = ParaGravar(ficheiros_, nomeTrf_);
    // Recorded entries take their bytes from the stored archive.
    std::shared_ptr<const ArquivoGuardado> guardado;
    std::int64_t fimDosGuardados = -1;
    if (catalogo.registados) {
        guardado = Guardado();
        for (const auto& e : ficheiros_)
            if (e.registo > 0) {
                const RegistoGuardado& r =
                    guardado->registos()[static_cast<std::size_t>(e.registo - 1)];
                fimDosGuardados = std::max(fimDosGuardados, r.dados + r.tamanho);
            }
    }

    // Second pass: the container, front to back, straight into the writer.
    Ritmo ritmo;
    modCompression::EscritorEnvelope escritor(nomeTrf_, static_cast<std::int32_t>(catalogo.total),
                                              9, compressao_, &ritmo);
    if (guardado)
        escritor.CopiaSegmentos(
            SegmentosQueFicam(guardado->indice(), TrechosMantidos(*guardado, ficheiros_, catalogo),
                              compressao_.forma, MinimoDaCopia(compressao_)),
            [g = guardado.get()](std::int64_t de, std::uint8_t* destino, std::size_t n) {
                g->LeBytes(de, destino, n);
            },
            guardado->caminho());
    std::optional<LeituraDosGuardados> guardados;
    if (guardado) guardados.emplace(*guardado, escritor.TrechosLidos(), fimDosGuardados);
    EscreveContentor(escritor, ficheiros_, catalogo, guardados ? &*guardados : nullptr, ritmo,
                     entradasGravadas_);

    // The last blocks, which may copy from the stored archive.
    escritor.TerminaFluxo();
    VerificaAlvo();
    copiado_ = escritor.ConteudoCopiado();
    // Everything is read: the stored archive is let go before the new file
    // takes its place, which some systems refuse over a file held open. A
    // failure from here opens it again when it is next needed.
    if (guardados) guardados->Larga();
    guardado.reset();
    LargaOGuardado();
    // Finishing the compression can take most of a save (the maximum form):
    // the last look at the stored archive comes after it, just before the
    // new file takes its place.
    escritor.Conclui([this] { VerificaAlvo(); });

    // The stored archive now holds exactly these records.
    gravados_.clear();
    gravados_.reserve(ficheiros_.size());
    for (std::size_t i = 0; i < ficheiros_.size(); ++i) {
        gravados_.emplace_back(std::move(catalogo.nomes[i]), ficheiros_[i].tamanho);
        ficheiros_[i].registo = static_cast<std::int32_t>(i + 1);
    }
    temContentor_ = true;
    Publicado();
    Mudou();
}

// The stored archive is no longer needed by a save: what it must still hold
// if it is opened again after a failure is kept.
void TrfBuilder::LargaOGuardado() {
    leitor_.reset();
    if (guardado_ && guardado_->Percorrido()) {
        gravados_.clear();
        gravados_.reserve(guardado_->registos().size());
        for (const RegistoGuardado& r : guardado_->registos())
            gravados_.emplace_back(r.nome, r.tamanho);
    }
    guardado_.reset();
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

std::int32_t TrfBuilder::OrdinalDoRegisto(const std::string& FileName) const {
    return temContentor_ ? Procura(FileName) : 0;
}

void TrfBuilder::ExtrairFicheiro(const std::string& FileName, const std::string& DestFileName) {
    VerificaContagem("extrair");
    if (!temContentor_) return;
    OperacaoEmCurso operacao(*this);
    const std::int32_t ordinal = Procura(FileName);
    if (ordinal == 0) return;
    const auto guardado = Guardado();
    const RegistoGuardado* r = &guardado->registos()[static_cast<std::size_t>(ordinal - 1)];
    Ritmo ritmo;
    ritmo.Bombeia();
    // One reader serves a run of these calls in record order: each goes on
    // from where the last one ended.
    guardado->Posiciona(leitor_, r->dados);
    plataforma::EscritaAtomica escrita(DestFileName, plataforma::Sincronia::Nao);
    std::vector<std::uint8_t> pedaco(
        std::min<std::size_t>(kPedaco, static_cast<std::size_t>(r->tamanho)));
    for (std::size_t feito = 0; feito < static_cast<std::size_t>(r->tamanho);) {
        const std::size_t k = std::min(static_cast<std::size_t>(r->tamanho) - feito, kPedaco);
        try {
            leitor_->Le(pedaco.data(), k);
        } catch (...) {
            leitor_.reset();
            throw;
        }
        escrita.Escreve(pedaco.data(), k);
        feito += k;
        ritmo.TalvezBombeie();
    }
    escrita.Conclui();
    ritmo.Bombeia();
}

}  // namespace pacotim
