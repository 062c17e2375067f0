/*
 * Runs the archive window's logic: user actions arrive as method calls and everything visible goes
 * out through face_. Carrega puts an archive in trf1, adding and removing entries change it there,
 * and butGravarSair_Click writes it. vista_ translates between rows on screen and entries, so it
 * is rebuilt after each change to the entries. Long work runs under EmTrabalho with an active
 * pump, which lets user events in while it runs; this is why many handlers test emCurso_ first. A
 * stop is only a flag, turned into an exception by Bombeia.
 */
#include "ui/GUImain.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/formato_trf.h"
#include "archive/plano_extraccao.h"
#include "envelope/escritor_envelope.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "ui/textos.h"
#include "ui/vista.h"

namespace pacotim::ui {

namespace {

namespace fs = std::filesystem;

const std::string kTitulo = "Pacotim";

// The frames of the busy indicator in panel 2. Timer1_Timer finds its place by comparing the
// panel's text with them, so all four must differ.
const std::string kF1 = "[|]-[|]-[|]";
const std::string kF2 = "[/]-[/]-[/]";
const std::string kF3 = "[-]-[-]-[-]";
const std::string kF4 = "[\\]-[\\]-[\\]";

// The buttons switched off during work. The constructor fills activos_ from this list, and
// EmTrabalho restores from activos_, so a button missing here has no remembered state.
constexpr Controlo kBotoes[] = {Controlo::ButAdicionar, Controlo::ButExtrair, Controlo::butRemover,
                                Controlo::butCancelar, Controlo::butGravarSair};

// Lists at most ten lines of a message, then how many more there are.
std::string Enumera(const std::vector<std::string>& linhas) {
    // With 13 lines, ten are shown and the last line says "e mais 3".
    constexpr std::size_t kMax = 10;
    std::string r;
    for (std::size_t i = 0; i < linhas.size() && i < kMax; ++i) r += "\n  " + linhas[i];
    if (linhas.size() > kMax)
        r += "\n  e mais " + Numero(static_cast<std::int64_t>(linhas.size() - kMax));
    return r;
}

// Appends a paragraph to a message.
void Junta(std::string& texto, const std::string& paragrafo) {
    // The blank line goes between paragraphs, so the first one starts the message without it.
    if (!texto.empty()) texto += "\n\n";
    texto += paragrafo;
}

std::string Une(const std::vector<std::string>& partes, const std::string& entre) {
    std::string r;
    // The separator precedes each part but the first; a single part comes out bare and an empty
    // list gives an empty string.
    for (std::size_t i = 0; i < partes.size(); ++i) r += (i ? entre : "") + partes[i];
    return r;
}

std::string TextoBytes(std::int64_t n) {
    return Contagem(n, "byte", "bytes");
}

std::int64_t N(std::size_t n) {
    return static_cast<std::int64_t>(n);
}

// Names the container cannot hold are refused when they are added, not when
// the whole archive is saved.
void VerificaNomeArquivavel(const std::string& caminho) {
    // Called for its check alone, with the result dropped. A refusal leaves as an exception, which
    // Acrescenta puts on its list of failures.
    trf::NomeDoRegisto(caminho, "Não é possível acrescentar " + Aspas(caminho));
}

// A folder, or a new name in a folder that does not exist, cannot be an archive.
void VerificaCaminhoArranque(const std::string& caminho) {
    // The calls that take an error code answer false on a fault instead of throwing, so a path
    // that cannot be examined counts as no folder.
    std::error_code erro;
    const fs::path p = plataforma::CaminhoFs(caminho);
    if (fs::is_directory(p, erro))
        throw ErroFicheiro(caminho, "Não é possível abrir " + Aspas(caminho) +
                                        ": é uma pasta, não um arquivo trf");
    // An existing file passes here whatever it contains; AbreTrf finds out whether it is an
    // archive.
    if (plataforma::ExisteFicheiro(caminho)) return;
    // A bare name such as "a.trf" has an empty parent path. Made absolute first, its parent is the
    // current folder.
    const fs::path pasta = fs::absolute(p, erro).parent_path();
    if (!fs::is_directory(pasta, erro))
        throw ErroFicheiro(caminho, "Não é possível criar " + Aspas(caminho) + ": a pasta " +
                                        Aspas(plataforma::TextoFs(pasta)) + " não existe");
}

// Whether anything is at caminho, a dangling link included.
bool Existe(const std::string& caminho) {
    std::error_code erro;
    // symlink_status looks at the link itself. Following the link would report a dangling one as
    // absent.
    return fs::exists(fs::symlink_status(plataforma::CaminhoFs(caminho), erro));
}

// What is at a destination that already exists, for the overwrite question.
std::string OQueExiste(TipoExistente o) {
    // The caller asks only about occupied destinations, so the last branch stands for things that
    // are neither link, folder nor ordinary file.
    switch (o) {
        case TipoExistente::Ligacao:
            return "ligação simbólica";
        case TipoExistente::Pasta:
            return "pasta";
        case TipoExistente::Ficheiro:
            return "ficheiro";
        default:
            return "ficheiro especial";
    }
}

// Panel 1 after an interruption.
std::string PainelGravacaoInterrompida(bool existia) {
    return existia ? "Gravação interrompida; arquivo intacto."
                   : "Gravação interrompida; nada foi criado.";
}

// Whether saving to another place can succeed where a save to alvo failed:
// only when the failure was alvo's own (its folder, its disk, its
// permissions, a change by another program), not the catalogue's (too
// large, a name the archive cannot hold, a source file gone).
bool OutroSitioPodeResolver(const std::exception& e, const std::string& alvo) {
    // The paths are compared as text, so the error must carry the target spelled exactly as the
    // save received it.
    const auto* f = dynamic_cast<const ErroFicheiro*>(&e);
    return f != nullptr && f->caminho() == alvo;
}

// The drive under which caminho lies (the longest root that holds it), or
// -1 when there is none.
int UnidadeDe(const std::string& caminho, const std::vector<Unidade>& unidades) {
    // With the roots "/" and "/home", the path "/home/a" lies under both and the longer one,
    // "/home", wins. Between roots of equal length the first stays.
    int melhor = -1;
    std::size_t tamanho = 0;
    for (std::size_t i = 0; i < unidades.size(); ++i) {
        const std::string& u = unidades[i].raiz;
        if (u.empty()) continue;
        const bool comBarra = u.back() == '/' || u.back() == plataforma::kSeparador;
        // The separator at the end keeps "/home2" from counting as inside "/home". The root
        // itself, written without it, is matched by the equality below.
        const std::string prefixo = comBarra ? u : u + plataforma::kSeparador;
        const bool dentro = caminho == u || caminho.starts_with(prefixo);
        if (dentro && (melhor < 0 || u.size() > tamanho)) {
            melhor = static_cast<int>(i);
            tamanho = u.size();
        }
    }
    return melhor;
}

std::vector<std::string> Textos(const std::vector<Unidade>& unidades) {
    std::vector<std::string> r;
    for (const Unidade& u : unidades) r.push_back(u.texto);
    return r;
}

// Empty when the current folder cannot be determined; no exception leaves here.
std::string PastaActual() {
    std::error_code erro;
    const fs::path p = fs::current_path(erro);
    return erro ? std::string() : plataforma::TextoFs(p);
}

// The question before an extraction writes anything, about destinations
// that exist and about entries that would land on one file; none when
// there is neither.
// A group whose file is a folder: nothing can be written there, whatever
// the answer.
bool TapadoPorPasta(const PlanoExtraccao& plano, const std::vector<std::size_t>& grupo) {
    // The members of a group share one destination file, so one of them meeting a folder is enough
    // to block them all.
    return std::any_of(grupo.begin(), grupo.end(), [&](std::size_t a) {
        return plano.alvos[a].existente == TipoExistente::Pasta;
    });
}

// Each group holds indexes into plano.alvos. A group can appear in both lists: two selected
// entries with the same file name, when that file also exists already. No result means
// ButExtrair_Click goes on without asking.
std::optional<ui::Pergunta> PerguntaSubstituicao(const PlanoExtraccao& plano,
                                                 const std::string& destino) {
    std::vector<std::string> existentes, repetidos;
    bool soFicheiros = true;
    for (const std::vector<std::size_t>& grupo : plano.grupos) {
        // A folder in the way is no choice: it is listed with the failures.
        if (TapadoPorPasta(plano, grupo)) continue;
        // The first occupied member speaks for the group, as they all lead to the same file.
        const auto ocupado = std::find_if(grupo.begin(), grupo.end(), [&](std::size_t a) {
            return plano.alvos[a].existente != TipoExistente::Nada;
        });
        if (ocupado != grupo.end()) {
            const PlanoExtraccao::Alvo& a = plano.alvos[*ocupado];
            const std::string tipo = OQueExiste(a.existente);
            soFicheiros = soFicheiros && a.existente == TipoExistente::Ficheiro;
            // Whether every item is a plain file is known only after the loop, so the kind is
            // written now and cut off below if it proves needless. The cut goes by the length of "
            // (ficheiro)", so both spellings must agree.
            existentes.push_back(Aspas(PacotimMain::NomeBase(a.destino)) + " (" + tipo + ")");
        }
        if (grupo.size() > 1) {
            std::vector<std::string> quais;
            for (std::size_t a : grupo) quais.push_back(Aspas(plano.alvos[a].nome));
            repetidos.push_back(Aspas(PacotimMain::NomeBase(plano.alvos[grupo.front()].destino)) +
                                ": " + Une(quais, ", "));
        }
    }
    // A list of plain files needs no word for each.
    if (soFicheiros)
        for (std::string& e : existentes) e.resize(e.size() - std::string(" (ficheiro)").size());
    if (existentes.empty() && repetidos.empty()) return std::nullopt;
    std::string texto;
    if (!existentes.empty())
        texto = "Já existem na pasta " + Aspas(destino) +
                (soFicheiros ? " estes ficheiros:" : " estes nomes:") + Enumera(existentes);
    if (!repetidos.empty())
        Junta(texto,
              "Estas entradas seleccionadas têm o mesmo nome de ficheiro, e dariam "
              "um só ficheiro:" +
                  Enumera(repetidos));
    if (repetidos.empty())
        Junta(texto,
              "\"Substituir\" escreve por cima deles; \"Não substituir\" deixa-os como "
              "estão e extrai só as outras entradas.");
    else if (existentes.empty())
        Junta(texto,
              "\"Substituir\" extrai todas, e de cada nome fica a última; \"Não "
              "substituir\" extrai só a primeira de cada nome.");
    else
        Junta(texto,
              "\"Substituir\" escreve todas as entradas seleccionadas; das que têm o "
              "mesmo nome fica a última.\n\"Não substituir\" extrai só as outras: não "
              "toca em nenhum ficheiro que já exista e, das que têm o mesmo nome, "
              "extrai a primeira.");
    ui::Pergunta p;
    p.titulo = "Pacotim: substituir ficheiros";
    p.texto = texto;
    p.botoes = {{"&Substituir", Resposta::Substituir},
                {"&Não substituir", Resposta::NaoSubstituir},
                {"&Cancelar", Resposta::Cancelar}};
    // Neither key overwrites anything: Enter takes the answer that leaves existing files alone,
    // and Escape gives up the whole extraction.
    p.defeito = Resposta::NaoSubstituir;
    p.escape = Resposta::Cancelar;
    return p;
}

}  // namespace

// Marks a save or an extraction in progress: the buttons show disabled
// meanwhile and get their state back afterwards; a folder change seen
// meanwhile refreshes the lists then.
class GUImain::EmTrabalho {
  public:
    // Speaks to face_ directly, past GUImain::DefineActivo, so that activos_ keeps the state each
    // button has to return to.
    explicit EmTrabalho(GUImain& j) : j_(j) {
        j_.emCurso_ = true;
        j_.interromper_ = false;
        for (Controlo b : kBotoes) j_.face_.DefineActivo(b, false);
    }
    // Runs on each way out of the work, early returns and exceptions included.
    ~EmTrabalho() {
        // A state changed during the work was only recorded in activos_; it becomes visible here.
        for (const auto& [b, activo] : j_.activos_) j_.face_.DefineActivo(b, activo);
        j_.trabalho_ = Trabalho::Nenhum;
        j_.interromper_ = false;
        j_.portao_.Abre();
        // Must come before the refresh below: PastaMudou merely takes note while emCurso_ is set,
        // and the lists would stay stale.
        j_.emCurso_ = false;
        if (j_.refrescar_ && !j_.descarregada_) j_.PastaMudou();
    }
    EmTrabalho(const EmTrabalho&) = delete;
    EmTrabalho& operator=(const EmTrabalho&) = delete;

  private:
    GUImain& j_;
};

GUImain::GUImain(Face& face) : face_(face) {
    // The remembered states start as active and are not sent to face_ here.
    for (Controlo b : kBotoes) activos_.emplace_back(b, true);

    CommonDialog1.titulo = "Seleccione o Ficheiro trf para Abrir/Criar";
    CommonDialog1.ficheiroInicial = "Default.trf";
    CommonDialog1.filtro = "Ficheiro trf (*.trf)|*.trf";
    // The current folder: the home folder when started from a desktop.
    const std::string actual = PastaActual();
    CommonDialog1.pastaInicial = actual;

    // The three navigation lists start at the process's current folder.
    // Dir1's change event may reach this object before it is whole, or not
    // at all: it is not taken, and File1 follows Dir1 here.
    unidades_ = face_.Unidades();
    face_.DefineItens(Controlo::Drive1, Textos(unidades_), UnidadeDe(actual, unidades_));
    const bool mostrou = face_.DefineCaminho(Controlo::Dir1, actual);
    // Cleared before the call by hand, because Dir1_Change returns at once while it is set.
    aConstruir_ = false;
    if (mostrou) Dir1_Change();
}

GUImain::~GUImain() = default;

// Panels are numbered from 1 and other numbers are ignored. The copy in paineis_ matters: the
// timer, MostraOcupado and ComecaComando decide by it.
void GUImain::DefinePainel(int n, const std::string& texto) {
    if (n < 1 || n > 2) return;
    paineis_[n - 1] = texto;
    face_.DefinePainel(n, texto);
}

const std::string& GUImain::Painel(int n) const {
    // The function returns a reference, so the empty answer needs a string that outlives the call.
    static const std::string nada;
    return n >= 1 && n <= 2 ? paineis_[n - 1] : nada;
}

// The state is recorded in any case, but shown only outside work. During work EmTrabalho keeps the
// buttons off and applies the record at the end.
void GUImain::DefineActivo(Controlo botao, bool activo) {
    for (auto& [b, a] : activos_)
        if (b == botao) a = activo;
    if (!emCurso_) face_.DefineActivo(botao, activo);
}

// Stops nothing by itself: after "Sim" it leaves a flag that Bombeia finds at its next turn. With
// no work, an open question or a stop already pending, the request is ignored.
void GUImain::PedeInterrupcao() {
    if (trabalho_ == Trabalho::Nenhum || aPerguntar_ || interromper_) return;
    // The user asked to stop: nothing new starts while the question is open,
    // nor after "Sim" (the gate opens when the work has stopped).
    portao_.Fecha();
    bool sim = false;
    try {
        sim = PerguntaSimNao("Pacotim: interromper", trabalho_ == Trabalho::Gravacao
                                                         ? "Interromper a gravação?"
                                                     : trabalho_ == Trabalho::Abertura
                                                         ? "Interromper a abertura?"
                                                         : "Interromper a extracção?");
    } catch (...) {
        // Otherwise a question that failed would leave the gate closed for the rest of the work.
        portao_.Abre();
        throw;
    }
    // The work may have ended while the question was open.
    if (sim && trabalho_ != Trabalho::Nenhum)
        interromper_ = true;
    else
        portao_.Abre();
}

void GUImain::Escape() {
    PedeInterrupcao();
}

bool GUImain::PerguntaSimNao(const std::string& titulo, const std::string& texto, bool aviso) {
    ui::Pergunta p;
    p.titulo = titulo;
    p.texto = texto;
    p.botoes = {{"&Sim", Resposta::Sim}, {"&Não", Resposta::Nao}};
    // Enter and Escape both mean "Não", so the action asked about needs a deliberate "Sim".
    p.defeito = Resposta::Nao;
    p.escape = Resposta::Nao;
    if (aviso) p.icone = ui::Pergunta::Icone::Aviso;
    // While this is set, PedeInterrupcao does nothing, so a second request cannot open a question
    // on top of this one.
    aPerguntar_ = true;
    const Resposta r = face_.Pergunta(p);
    aPerguntar_ = false;
    return r == Resposta::Sim;
}

// Ends in one of three ways: an archive in trf1 and the window shown, a default Arranque when the
// user cancels the dialog, or code 1 with a message. The last two also set descarregada_, which
// makes a later PedeFecho agree without asking.
GUImain::Arranque GUImain::Carrega(const std::optional<std::string>& nomeArquivo) {
    Arranque r;
    try {
        CommonDialog1.flags = 12;
        // An open the user interrupts brings the dialog back.
        std::optional<std::string> dado = nomeArquivo;
        for (;;) {
            std::string nome;
            if (dado) {
                nome = *dado;
                // The given name serves once. If its opening is interrupted, the next round finds
                // dado empty and shows the dialog.
                dado.reset();
            } else {
                const std::optional<std::string> escolhido = face_.AbreFicheiro(CommonDialog1);
                if (!escolhido) {
                    descarregada_ = true;
                    return r;
                }
                nome = *escolhido;
            }
            MostraNome(nome);
            VerificaCaminhoArranque(nome);
            // A name with no file behind it is a request for a new archive;
            // VerificaCaminhoArranque has already made sure that its folder exists.
            if (!plataforma::ExisteFicheiro(nome)) {
                CriaTrf(nome);
                break;
            }
            // False means the user interrupted the reading, so the loop asks for another file.
            // Real failures leave as exceptions.
            if (AbreTrf(nome)) break;
        }
    } catch (const ArquivoInvalido& e) {
        descarregada_ = true;
        r.desfecho = {1, e.what()};
        // This closes through face_ as well as giving the message, since a long read may already
        // have made the window visible.
        TerminaPrograma(e.what());
        return r;
    } catch (const std::exception& e) {
        r.desfecho = {1, e.what()};
        face_.Mensagem(kTitulo, r.desfecho.mensagem);
        descarregada_ = true;
        return r;
    }
    // The entries as they are now become the baseline, so closing without a change asks nothing.
    GuardaOriginal();
    MostraJanela();
    r.mostrada = true;
    return r;
}

void GUImain::MostraJanela() {
    // AbreTrf may have shown the window during a long read; Carrega's later call then does
    // nothing.
    if (mostrada_) return;
    mostrada_ = true;
    face_.Mostra();
}

void GUImain::MostraNome(const std::string& FileName) {
    face_.DefineLegenda(PacotimMain::NomeBase(FileName) + ":");
}

void GUImain::CriaTrf(const std::string& FileName) {
    trf1 = std::make_unique<TrfBuilder>();
    vista_.Limpa();
    // Nothing in a new archive has been saved yet, so there is nothing to extract.
    DefineActivo(Controlo::ButExtrair, false);
    trf1->CriaTrf(FileName);
}

// Returns false for an interruption alone; any other failure is passed on once the busy indicator
// has stopped. The inner block ends the work before the list is filled, so the buttons are back by
// then.
bool GUImain::AbreTrf(const std::string& FileName) {
    trf1 = std::make_unique<TrfBuilder>();
    vista_.Limpa();
    bool interrompida = false;
    {
        EmTrabalho emTrabalho(*this);
        IniciaProcesso();
        // Set before MostraOcupado lets events in: from here on Escape can ask about the opening.
        // A stop accepted that early waits for the first call of Bombeia.
        trabalho_ = Trabalho::Abertura;
        MostraOcupado();
        // A short open shows the window once it is read; one that pumps
        // again shows it meanwhile, with its indicator, so that the user
        // can follow it and stop it.
        int bombas = 0;
        try {
            // Declared inside the try, so the pump is gone before a handler or the closing
            // TerminaProcesso runs.
            const plataforma::BombaActiva bomba(
                [this, &bombas] {
                    // The first call leaves the window hidden; the second shows it, and later ones
                    // find it shown.
                    if (++bombas > 1) MostraJanela();
                    Bombeia();
                },
                &portao_);
            trf1->AbreTrf(FileName);
        } catch (const plataforma::Interrupcao&) {
            interrompida = true;
        } catch (...) {
            TerminaProcesso();
            throw;
        }
        TerminaProcesso();
    }
    if (interrompida) {
        // A partly read archive is not kept. Until Carrega loads another, trf1 is null.
        trf1.reset();
        return false;
    }
    ActualizaLista();
    return true;
}

void GUImain::ActualizaLista() {
    MostraEntradas(false);
}

void GUImain::MostraEntradas(bool manterDeslocamento) {
    // The view comes first, because the rows sent to face_ are taken from it. Without an archive
    // it gets an empty list.
    vista_.Actualiza(trf1 ? trf1->ficheiros() : std::vector<trfFicheiro>{});
    MostraVista(manterDeslocamento);
}

void GUImain::MostraVista(bool manterDeslocamento, bool focarProcura) {
    // The rows are replaced with none selected. Only the scroll position can be kept, on request.
    face_.DefineItens(Controlo::List1, vista_.Textos(), -1, manterDeslocamento);
    if (procuraAberta_)
        face_.DefineProcura({true, vista_.filtro(),
                             ContagemProcura(N(vista_.Visiveis()), N(vista_.Total())),
                             focarProcura});
}

// Turns the selected rows into indexes of trf1's entries, so callers need not care how the list is
// sorted or filtered.
std::vector<int> GUImain::EntradasSeleccionadas() {
    return vista_.Entradas(face_.Seleccionados(Controlo::List1));
}

// Taken after loading and after a successful save; Alterado compares against this copy.
void GUImain::GuardaOriginal() {
    original_ = trf1 ? trf1->ficheiros() : std::vector<trfFicheiro>{};
}

bool GUImain::Alterado() const {
    if (!trf1) return false;
    const auto& agora = trf1->ficheiros();
    // This form of equal also compares the lengths, and order counts. A saved entry removed and
    // added again with the same name and size still differs, because its registo is then 0 until
    // the archive is saved.
    return !std::equal(agora.begin(), agora.end(), original_.begin(), original_.end(),
                       [](const trfFicheiro& a, const trfFicheiro& b) {
                           return a.nome == b.nome && a.tamanho == b.tamanho &&
                                  a.registo == b.registo;
                       });
}

std::string GUImain::DicaEntrada(int linha) const {
    // The row is a position in the filtered and sorted list. A row without an entry gives an empty
    // hint.
    const int entrada = vista_.Entrada(linha);
    if (!trf1 || entrada < 0 || static_cast<std::size_t>(entrada) >= trf1->ficheiros().size())
        return {};
    const trfFicheiro& e = trf1->ficheiros()[static_cast<std::size_t>(entrada)];
    std::string dica = e.nome + "\n" + TextoBytes(e.tamanho);
    // In an archive without a container no entry has been saved, so the remark would mark them
    // all; it appears only where it sets some apart.
    if (trf1->TemContentor() && e.registo == 0) dica += "\nainda não gravada no arquivo";
    return dica;
}

void GUImain::IniciaProcesso() {
    // A positive interval starts the ticks that drive Timer1_Timer; TerminaProcesso passes 0 to
    // stop them.
    face_.DefineTemporizador(kPassoMs);
}

void GUImain::MostraOcupado() {
    // Text already in panel 1 is left alone, which is why commands clear it first through
    // ComecaComando.
    if (paineis_[0].empty()) DefinePainel(1, "A Processar");
    // Gives the text a chance to be painted before the work blocks. It does not go through
    // Bombeia, so a stop accepted here throws nothing yet.
    face_.CorreEventos();
}

// Empties both panels, so a result meant for the user has to be written after this call.
void GUImain::TerminaProcesso() {
    face_.DefineTemporizador(0);
    DefinePainel(2, "");
    DefinePainel(1, "");
}

// Moves the indicator one step, with panel 2 itself as the state: empty leads to kF1, kF2 to kF3
// with "A Processar..", and kF4 back to kF1. An unknown text is left as it is.
void GUImain::Timer1_Timer() {
    static const struct {
        std::string antes, painel2, painel1;
    } tabela[] = {
        {"", kF1, "A Processar"},     {kF1, kF2, "A Processar."}, {kF2, kF3, "A Processar.."},
        {kF3, kF4, "A Processar..."}, {kF4, kF1, "A Processar"},
    };
    const std::string actual = paineis_[1];
    for (const auto& t : tabela) {
        if (actual == t.antes) {
            DefinePainel(2, t.painel2);
            DefinePainel(1, t.painel1);
            return;
        }
    }
}

// The choice starts at the folder shown in Dir1. ButExtrair_Click takes an empty answer as a
// cancelled choice.
std::string GUImain::EscolheDirectoria() {
    return face_.EscolhePasta("Indique a directoria para extrair os ficheiros",
                              face_.Caminho(Controlo::Dir1));
}

void GUImain::Avisa(const std::string& texto) {
    face_.Mensagem(kTitulo, texto);
}

void GUImain::TerminaPrograma(const std::string& mensagem) {
    // The message comes first, as Fecha then asks for the window to close with exit code 1.
    face_.Mensagem(kTitulo, mensagem);
    face_.Fecha({1, mensagem});
}

void GUImain::ComecaComando() {
    // Removes the previous command's result; left there, it would keep MostraOcupado from writing
    // its busy text.
    if (!paineis_[0].empty()) DefinePainel(1, "");
}

void GUImain::ButAdicionar_Click() {
    // Events are handled during work too, so a click can arrive in the middle of a save or an
    // extraction.
    if (emCurso_) return;
    ComecaComando();
    // The folder is read from File1, the list the selected rows belong to, and not from Dir1.
    const std::string pasta = face_.Caminho(Controlo::File1);
    const std::vector<int> seleccionados = face_.Seleccionados(Controlo::File1);
    if (seleccionados.empty()) DefinePainel(1, "Nenhum ficheiro seleccionado.");
    std::vector<std::string> caminhos;
    for (int linha : seleccionados)
        caminhos.push_back(plataforma::JuntaCaminho(pasta, face_.Item(Controlo::File1, linha)));
    Acrescenta(caminhos);
}

void GUImain::FicheirosLargados(const std::vector<std::string>& caminhos) {
    if (!AceitaLargada()) return;
    ComecaComando();
    std::vector<std::string> ficheiros;
    std::size_t pastas = 0;
    // Folders are counted and skipped, the rest is added. Two folders and a file give the panel "2
    // pastas ignoradas" and one attempt to add. A path that cannot be examined goes with the
    // files.
    for (const std::string& c : caminhos) {
        std::error_code erro;
        if (fs::is_directory(plataforma::CaminhoFs(c), erro))
            ++pastas;
        else
            ficheiros.push_back(c);
    }
    if (pastas == 1) DefinePainel(1, "Pasta ignorada: só entram ficheiros.");
    if (pastas > 1)
        DefinePainel(1, Contagem(N(pastas), "pasta ignorada", "pastas ignoradas") +
                            ": só entram ficheiros.");
    Acrescenta(ficheiros);
}

// Needs an archive in trf1. Each path is tried on its own, and the reasons for all failures go
// into a single message at the end.
void GUImain::Acrescenta(const std::vector<std::string>& caminhos) {
    std::vector<std::string> falhas;
    for (const std::string& caminho : caminhos) {
        try {
            // Checked before the entry is added, so a refused name does not get into trf1.
            VerificaNomeArquivavel(caminho);
            trf1->AdicionaFicheiro(caminho);
        } catch (const std::exception& e) {
            falhas.push_back(e.what());
        }
    }
    try {
        // Runs after failures as well, since other paths of the same batch may have been added.
        ActualizaLista();
    } catch (const std::exception& e) {
        falhas.push_back(e.what());
    }
    // One failure has its own sentence, so the singular given to Contagem is never used and may
    // stay empty.
    if (!falhas.empty())
        Avisa((falhas.size() == 1
                   ? std::string("Um ficheiro não foi acrescentado:")
                   : Contagem(N(falhas.size()), "", "ficheiros não foram acrescentados:")) +
              Enumera(falhas));
}

void GUImain::butRemover_Click() {
    if (emCurso_) return;
    ComecaComando();
    // Exactly the selected rows go, also when other rows share their names.
    std::vector<int> posicoes;
    // Entries count from 0 and RemovePosicoes counts from 1: entries 0 and 4 go out as 1 and 5.
    for (int entrada : EntradasSeleccionadas()) posicoes.push_back(entrada + 1);
    if (posicoes.empty()) {
        DefinePainel(1, "Nenhuma entrada seleccionada.");
        return;
    }
    try {
        trf1->RemovePosicoes(posicoes);
        // The indexes after a removed entry shift, so the view is rebuilt at once; the list stays
        // scrolled where it was.
        MostraEntradas(true);
    } catch (const std::exception& e) {
        Avisa(e.what());
    }
}

void GUImain::ButExtrair_Click() {
    if (emCurso_) return;
    ComecaComando();
    // Read once, before any dialog opens, so the selection at the time of the click is what gets
    // extracted.
    const std::vector<int> entradas = EntradasSeleccionadas();
    if (entradas.empty()) {
        DefinePainel(1, "Nenhuma entrada seleccionada.");
        return;
    }
    std::vector<std::string> falhas;  // each entry not extracted, with its reason
    // Selected entries with no record in the archive file yet; their data cannot be read from it.
    std::vector<std::string> porGravar;
    std::vector<std::string> apareceram;  // destinations taken since the question
    std::string destino;
    bool extraiu = false;
    bool interrompida = false;
    PlanoExtraccao plano;
    std::size_t ficheiros = 0;  // the files written
    {
        // The block ends this before the result is shown, so PastaMudou below refreshes at once
        // instead of postponing.
        EmTrabalho emTrabalho(*this);
        try {
            const std::string pasta = EscolheDirectoria();
            if (pasta.empty()) {
                // Started and stopped at once, which leaves the timer off and both panels empty.
                IniciaProcesso();
                TerminaProcesso();
                return;
            }
            destino = pasta;
            // The busy text shows at once: the plan may take a while. A
            // stop asked for meanwhile ends the extraction before it writes.
            trabalho_ = Trabalho::Extraccao;
            IniciaProcesso();
            MostraOcupado();

            // Where each selected entry goes; an entry with no usable file
            // name is not extracted. The same entry name twice is one file.
            std::vector<std::string> nomes;
            for (int entrada : entradas)
                nomes.push_back(trf1->ficheiros()[static_cast<std::size_t>(entrada)].nome);
            plano = PlaneiaExtraccao(*trf1, nomes, destino);
            const std::set<std::string> semRegisto(plano.semRegisto.begin(),
                                                   plano.semRegisto.end());
            // Goes through nomes, not the set, so the message lists the entries in the order of
            // the selection.
            for (const std::string& nome : nomes)
                if (semRegisto.contains(nome)) porGravar.push_back(Aspas(nome));
            for (const PlanoExtraccao::Recusa& r : plano.recusados)
                falhas.push_back(Aspas(r.nome) + ": " + r.motivo);
            // A folder where an entry's file would go is never replaced.
            std::vector<bool> tapado(plano.alvos.size(), false);
            for (const std::vector<std::size_t>& grupo : plano.grupos) {
                if (!TapadoPorPasta(plano, grupo)) continue;
                for (std::size_t a : grupo) {
                    // Indexed like plano.alvos. It filters the chosen entries further down, so
                    // these stay out whatever the user answers.
                    tapado[a] = true;
                    falhas.push_back(Aspas(plano.alvos[a].nome) + ": já existe uma pasta " +
                                     Aspas(PacotimMain::NomeBase(plano.alvos[a].destino)) +
                                     " no destino, que não é substituída");
                }
            }

            // One question, before anything is written, about names that
            // exist and about entries that would land on the same file.
            Substituicao resposta = Substituicao::Substituir;
            // Once a stop has been accepted the question is skipped, and the extraction goes on
            // only to be ended by the flag.
            const std::optional<ui::Pergunta> p =
                interromper_ ? std::nullopt : PerguntaSubstituicao(plano, destino);
            if (p) {
                // Nothing runs while the user answers.
                TerminaProcesso();
                // With no work declared, Escape raises no second question. emCurso_ stays set, so
                // the buttons remain off while the user answers.
                trabalho_ = Trabalho::Nenhum;
                const Resposta r = face_.Pergunta(*p);
                if (r == Resposta::Cancelar) {
                    // Written after TerminaProcesso, which would have erased it.
                    DefinePainel(1, "Extracção cancelada.");
                    return;
                }
                if (r == Resposta::NaoSubstituir) resposta = Substituicao::NaoSubstituir;
                // From here on the extraction can be interrupted again.
                trabalho_ = Trabalho::Extraccao;
                IniciaProcesso();
                MostraOcupado();
            }
            std::vector<std::size_t> escolhidos;
            // Escolhidos applies the answer to the groups; entries blocked by a folder are removed
            // here under either answer.
            for (std::size_t a : Escolhidos(plano, resposta))
                if (!tapado[a]) escolhidos.push_back(a);

            // Every entry is tried; one that fails does not stop the others.
            extraiu = true;
            const plataforma::BombaActiva bomba([this] { Bombeia(); }, &portao_);
            // Under "Não substituir" a name taken since the question is left
            // alone, and said so afterwards.
            const ResumoExtraccao resumo =
                ExtraiPlano(*trf1, plano, escolhidos, resposta,
                            modCompression::ThreadsDaMaquina());
            // Copied to the variables outside the block, because the panel text is written after
            // resumo is gone.
            ficheiros = resumo.ficheiros;
            interrompida = resumo.interrompida;
            for (const auto& [a, erro] : resumo.falhas)
                falhas.push_back(Aspas(plano.alvos[a].nome) + ": " + erro);
            for (const std::size_t a : resumo.existiam)
                apareceram.push_back(Aspas(plano.alvos[a].nome));
            TerminaProcesso();
        } catch (const ArquivoInvalido& e) {
            // An invalid archive ends the program, so the summary below is skipped.
            TerminaPrograma(e.what());
            TerminaProcesso();
            return;
        } catch (const std::exception& e) {
            TerminaProcesso();
            // Joins the failures of single entries, so the message below reports everything
            // together.
            falhas.push_back(e.what());
        }
    }
    // Panel 1 says how many files were written, and where.
    if (interrompida)
        DefinePainel(1, PainelExtraccaoInterrompida(N(ficheiros)));
    else if (extraiu)
        DefinePainel(1, PainelExtraidos(N(ficheiros), destino));
    // Done even when entries failed, since others may have been written to the folder the lists
    // show.
    PastaMudou();
    // Up to three paragraphs, for failures, names taken since the question and unsaved entries,
    // share one message; with none of them no message opens.
    std::string texto;
    if (!falhas.empty())
        texto = (falhas.size() == 1
                     ? std::string("Uma entrada não foi extraída:")
                     : Contagem(N(falhas.size()), "", "entradas não foram extraídas:")) +
                Enumera(falhas);
    if (!apareceram.empty())
        Junta(texto,
              "Não foram extraídas estas entradas: depois da pergunta apareceu na pasta um "
              "ficheiro com o mesmo nome, que não foi substituído:" +
                  Enumera(apareceram));
    if (!porGravar.empty())
        Junta(texto,
              "Não foram extraídas estas entradas, acrescentadas depois de o arquivo ter sido "
              "aberto e ainda não gravadas nele:" +
                  Enumera(porGravar));
    if (!texto.empty()) Avisa(texto);
}

// Events run first, so a stop accepted in this very round takes effect at once. The exception then
// unwinds the work that called the pump.
void GUImain::Bombeia() {
    face_.CorreEventos();
    if (interromper_) {
        // Cleared before the throw, so the stop is spent and does not hit the next piece of work.
        interromper_ = false;
        throw plataforma::Interrupcao();
    }
}

// Saves to the archive's own path, or to destino when one is given. Interruptions and standard
// exceptions come back in the result, so the caller can choose what to ask.
GUImain::Gravacao GUImain::Grava(const std::optional<std::string>& destino) {
    EmTrabalho emTrabalho(*this);
    IniciaProcesso();
    trabalho_ = Trabalho::Gravacao;
    MostraOcupado();
    Gravacao r;
    try {
        const plataforma::BombaActiva bomba([this] { Bombeia(); }, &portao_);
        if (destino)
            trf1->GravaTrfEm(*destino);
        else
            trf1->GravaTrf();
    } catch (const plataforma::Interrupcao&) {
        r.interrompida = true;
    } catch (const std::exception& e) {
        r.falha = e.what();
        // The caller reads an empty falha as success, so an exception without a text gets one
        // here.
        if (r.falha.empty()) r.falha = "erro desconhecido";
        // Judged against the path this attempt used, not always the archive's own.
        r.noutroSitio = OutroSitioPodeResolver(e, destino ? *destino : trf1->nomeTrf());
    }
    TerminaProcesso();
    return r;
}

// True means the save may go ahead. After a refusal the panel says that nothing was saved, and the
// archive stays open.
bool GUImain::ConfirmaAlvo() {
    if (!trf1->AlvoAlterado()) return true;
    const std::string texto =
        trf1->TemContentor()
            ? "O arquivo foi alterado no disco por outro programa depois de ter sido aberto. "
              "Gravar por cima dessas alterações?"
            : "Outro programa criou o ficheiro " + Aspas(trf1->nomeTrf()) +
                  " depois de o arquivo ter sido começado. Gravar por cima dele?";
    if (!PerguntaSimNao("Pacotim: arquivo alterado", texto, true)) {
        DefinePainel(1, "O arquivo não foi gravado.");
        return false;
    }
    try {
        trf1->AceitaAlvoActual();
    } catch (const std::exception&) {
        // The save meets the same fault and reports it.
    }
    return true;
}

void GUImain::butGravarSair_Click() {
    if (emCurso_) return;
    ComecaComando();
    if (!ConfirmaAlvo()) return;
    // Another place, once the user chose one; the archive keeps its own
    // path and caption until a save there has succeeded.
    std::optional<std::string> destino;
    // Each round is one attempt to save. The loop ends with success, an interruption or the user
    // giving up; only the choice of another place leads to a new round.
    for (;;) {
        const std::string alvo = destino ? *destino : trf1->nomeTrf();
        // Looked up before the attempt, since the messages tell what was there beforehand: an
        // untouched file or none.
        const bool existia = Existe(alvo);
        const Gravacao r = Grava(destino);
        if (r.interrompida) {
            DefinePainel(1, PainelGravacaoInterrompida(existia));
            return;
        }
        if (r.falha.empty()) {
            if (destino) MostraNome(*destino);
            // Must precede PedeFecho: with the old baseline, the archive just saved could count as
            // changed and raise the question about leaving without saving.
            GuardaOriginal();
            if (PedeFecho()) face_.Fecha({});
            return;
        }
        // The rows are rebuilt from trf1 after the failed save. A fault here is dropped because
        // the save's own reason is about to be shown.
        try {
            ActualizaLista();
        } catch (const std::exception&) {
        }
        ui::Pergunta p;
        p.titulo = "Pacotim: arquivo não gravado";
        p.texto = std::string(existia ? "O arquivo não foi gravado; o ficheiro no disco ficou "
                                        "como estava."
                                      : "O arquivo não foi gravado; nenhum ficheiro foi criado.") +
                  "\n\n" + r.falha;
        p.icone = ui::Pergunta::Icone::Aviso;
        // The way out, where another place can help: the same archive,
        // written there.
        if (r.noutroSitio) {
            p.texto += "\n\nPode gravá-lo noutro sítio.";
            p.botoes = {{"&Gravar noutro sítio...", Resposta::GravarNoutroSitio},
                        {"OK", Resposta::OK}};
        } else {
            p.botoes = {{"OK", Resposta::OK}};
        }
        p.defeito = Resposta::OK;
        p.escape = Resposta::OK;
        // Any other answer leaves the window open with the archive still unsaved in memory.
        if (face_.Pergunta(p) != Resposta::GravarNoutroSitio || !r.noutroSitio) return;

        std::error_code erro;
        // The target may be a relative path; made absolute, it yields both a folder and a file
        // name for the dialog.
        const fs::path actual = fs::absolute(plataforma::CaminhoFs(alvo), erro);
        DefinicoesAbrir d;
        d.titulo = "Gravar o arquivo como";
        d.ficheiroInicial = plataforma::TextoFs(actual.filename());
        d.filtro = CommonDialog1.filtro;
        // A folder that has vanished, perhaps the reason for the failure, is no place to start the
        // dialog, so the current folder takes over.
        d.pastaInicial = fs::is_directory(actual.parent_path(), erro)
                             ? plataforma::TextoFs(actual.parent_path())
                             : PastaActual();
        const std::optional<std::string> novo = face_.GravaFicheiro(d);
        // Cancelling the dialog ends the command without another attempt.
        if (!novo || novo->empty()) return;
        destino = *novo;
    }
}

void GUImain::butCancelar_Click() {
    if (emCurso_) return;
    ComecaComando();
    if (PedeFecho()) face_.Fecha({});
}

void GUImain::Drive1_Change(int indice) {
    // Guards the lookup in unidades_; a negative index means no drive is selected.
    if (indice < 0 || static_cast<std::size_t>(indice) >= unidades_.size()) return;
    const std::string raiz = unidades_[static_cast<std::size_t>(indice)].raiz;
    if (face_.DefineCaminho(Controlo::Dir1, raiz)) return;
    // The drive could not be read, so Drive1 goes back to the one that holds Dir1's folder, before
    // the message opens.
    face_.DefineItens(Controlo::Drive1, Textos(unidades_),
                      UnidadeDe(face_.Caminho(Controlo::Dir1), unidades_));
    Avisa("Não é possível ler a unidade " + Aspas(raiz) + ".");
}

void GUImain::Dir1_Change() {
    // During construction face_ may already report the change; the constructor makes this call
    // itself once it is done.
    if (aConstruir_) return;
    const std::string pasta = face_.Caminho(Controlo::Dir1);
    if (!face_.DefineCaminho(Controlo::File1, pasta))
        Avisa("Não é possível ler a pasta " + Aspas(pasta) + ".");
}

void GUImain::PastaMudou() {
    if (emCurso_) {
        // Several changes during the work leave one mark, and EmTrabalho turns it into a single
        // refresh at the end.
        refrescar_ = true;
        return;
    }
    refrescar_ = false;
    face_.RefrescaListas();
}

// Only answers whether the window may close; calling Fecha is left to the caller.
bool GUImain::PedeFecho() {
    if (descarregada_) return true;
    if (emCurso_ || aPerguntar_) {
        // During work a request to close becomes a request to stop. The answer is no even after
        // "Sim", so the window stays until it is closed again.
        PedeInterrupcao();
        return false;
    }
    if (Alterado() && !PerguntaSimNao("Pacotim: sair sem gravar",
                                      "O arquivo foi alterado. Sair sem gravar as alterações?"))
        return false;
    // Remembered, so a second request to close is granted without repeating the question.
    descarregada_ = true;
    return true;
}

void GUImain::SeleccionaTudo(Controlo lista) {
    // Requests for other controls are ignored; these two lists are the ones whose selected rows
    // the commands read.
    if (lista == Controlo::File1 || lista == Controlo::List1) face_.SeleccionaTodas(lista);
}

void GUImain::MenuEntradas(const std::optional<PontoMenu>& onde) {
    if (emCurso_ || descarregada_ || !trf1) return;
    enum class Accao { Nada, Abrir, Extrair, Remover, Nome, Tamanho, Arquivo, Procurar };
    const bool seleccao = !face_.Seleccionados(Controlo::List1).empty();
    const Ordem o = vista_.ordem();
    bool extrair = false;
    // Takes the remembered state of the button, the same one DefineActivo records, so menu and
    // button agree.
    for (const auto& [b, activo] : activos_)
        if (b == Controlo::ButExtrair) extrair = activo;
    // Opening an entry is not offered yet: the item shows, disabled.
    const std::vector<std::pair<ItemMenu, Accao>> itens = {
        {{"Abrir", false, false}, Accao::Abrir},
        {{"Extrair...", seleccao && extrair, false}, Accao::Extrair},
        {{"Remover", seleccao, false}, Accao::Remover},
        {{"", false, false}, Accao::Nada},
        {{"Ordenar por nome", true, o == Ordem::Nome}, Accao::Nome},
        {{"Ordenar por tamanho", true, o == Ordem::Tamanho}, Accao::Tamanho},
        {{"Ordem do arquivo", true, o == Ordem::Arquivo}, Accao::Arquivo},
        {{"", false, false}, Accao::Nada},
        {{"Procurar...", true, false}, Accao::Procurar},
    };
    std::vector<ItemMenu> menu;
    // Built from itens in the same order, so the index that MostraMenu returns also finds the
    // action. Items with an empty text are the separators and take up an index too.
    for (const auto& [item, accao] : itens) menu.push_back(item);
    const int escolhido = face_.MostraMenu(Controlo::List1, menu, onde);
    // An index outside the list means that nothing was chosen.
    if (escolhido < 0 || static_cast<std::size_t>(escolhido) >= itens.size()) return;
    const auto& [item, accao] = itens[static_cast<std::size_t>(escolhido)];
    if (!item.activo) return;
    switch (accao) {
        case Accao::Extrair: ButExtrair_Click(); break;
        case Accao::Remover: butRemover_Click(); break;
        case Accao::Nome: Ordena(Ordem::Nome); break;
        case Accao::Tamanho: Ordena(Ordem::Tamanho); break;
        case Accao::Arquivo: Ordena(Ordem::Arquivo); break;
        case Accao::Procurar: Procura(""); break;
        case Accao::Abrir:
        case Accao::Nada: break;
    }
}

// Changes the view alone: trf1 keeps its order, so sorting does not make the archive count as
// altered.
void GUImain::Ordena(Ordem o) {
    if (descarregada_ || !trf1) return;
    vista_.DefineOrdem(o);
    MostraVista(false);
}

// Text given here is added to the current filter: with "ab" in force, "c" searches for "abc". An
// empty text opens the panel or returns the focus to it, and the filter stays.
void GUImain::Procura(const std::string& texto) {
    if (descarregada_ || !trf1) return;
    // Already open: Ctrl+F only brings the focus back to it.
    const std::string t = procuraAberta_ && texto.empty() ? vista_.filtro() : vista_.filtro() + texto;
    procuraAberta_ = true;
    vista_.DefineFiltro(t);
    MostraVista(false, true);
}

void GUImain::ProcuraMudou(const std::string& texto) {
    // MostraVista writes the filter back into the panel. If that comes back as a change, the equal
    // text stops it here.
    if (!procuraAberta_ || texto == vista_.filtro()) return;
    vista_.DefineFiltro(texto);
    MostraVista(false);
}

void GUImain::FechaProcura() {
    if (!procuraAberta_) return;
    // Cleared before MostraVista runs, which would otherwise send the panel to face_ as open
    // again.
    procuraAberta_ = false;
    face_.DefineProcura({false, "", "", false});
    // Closing the search brings all entries back into the list.
    vista_.DefineFiltro("");
    MostraVista(false);
}

}  // namespace pacotim::ui
