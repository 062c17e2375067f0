// The main window's behaviour, whatever toolkit draws it: the start-up
// sequence, the five commands, the navigation lists' changes, the busy rule
// and its indicator, and every question, message and panel text. A face
// (ui/face.h) forwards each event here and draws what it is told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/TrfBuilder.h"
#include "platform/bomba.h"
#include "ui/face.h"
#include "ui/vista.h"

namespace pacotim::ui {

class GUImain {
  public:
    // The busy indicator's step.
    static constexpr int kPassoMs = 100;

    // face outlives the window. The lists start at the process's current folder.
    explicit GUImain(Face& face);
    ~GUImain();
    GUImain(const GUImain&) = delete;
    GUImain& operator=(const GUImain&) = delete;

    // The load event: asks for the archive (unless nomeArquivo is given),
    // opens it or starts a new one, then shows the window. A failure is
    // shown in a message; the result then says how the program ends.
    struct Arranque {
        bool mostrada = false;  // false: the window was unloaded
        Desfecho desfecho;      // when not shown: 0 for a cancelled dialog
    };
    Arranque Carrega(const std::optional<std::string>& nomeArquivo = std::nullopt);

    void CriaTrf(const std::string& FileName);
    // Opens the stored archive with the busy indicator, pumping the events;
    // false when the user interrupted it (nothing is open then).
    bool AbreTrf(const std::string& FileName);
    void ActualizaLista();
    void IniciaProcesso();
    // Once the indicator runs: the busy text in panel 1, drawn before the
    // work starts (the first timer step is a step away).
    void MostraOcupado();
    void TerminaProcesso();
    // The folder chooser, opened on the folder the lists show: the chosen
    // folder, or "" when cancelled.
    std::string EscolheDirectoria();

    // Events; ui/face.h says which event a face forwards to each.
    void ButAdicionar_Click();
    void butRemover_Click();
    void ButExtrair_Click();
    void butGravarSair_Click();
    void butCancelar_Click();
    // Items dropped on the window, by full path: the files are added as
    // "Adicionar ->" adds the selected ones; folders are skipped, and panel
    // 1 says so. Refused, as every command, while a save or an extraction runs.
    void FicheirosLargados(const std::vector<std::string>& caminhos);
    void Drive1_Change(int indice);
    void Dir1_Change();
    void Timer1_Timer();
    // The folder that the lists show changed on disk (the face's watcher).
    void PastaMudou();
    // While a save, an extraction or the open runs, asks whether to stop
    // it; nothing at other times.
    void Escape();
    // Whether the window may close now: asks first about unsaved changes;
    // while busy, asks whether to stop the work instead, and refuses.
    bool PedeFecho();

    // Ctrl+A: every row of File1, or every visible row of List1.
    void SeleccionaTudo(Controlo lista);
    // List1's context menu, and what its items do.
    void MenuEntradas(const std::optional<PontoMenu>& onde = std::nullopt);
    // The user's order; it stays until the archive closes.
    void Ordena(Ordem o);
    // Opens the find field with texto (a letter typed in List1, or "").
    void Procura(const std::string& texto);
    void ProcuraMudou(const std::string& texto);
    // Closes the find field: every entry shows again.
    void FechaProcura();

    // What the face asks for.
    // Whether a drop would be taken now (for the pointer the face shows).
    bool AceitaLargada() const { return !emCurso_ && !descarregada_ && trf1 != nullptr; }
    // The tooltip of List1's row linha: the full name and the size.
    std::string DicaEntrada(int linha) const;

    // State, for the face and for tests.
    // Which entries List1's rows show.
    const VistaEntradas& Vista() const { return vista_; }
    bool ProcuraAberta() const { return procuraAberta_; }
    // A save, an extraction or the open is under way (the busy rule holds).
    bool EmCurso() const { return emCurso_; }
    bool Descarregada() const { return descarregada_; }
    bool Alterado() const;
    // The text last written to status panel n.
    const std::string& Painel(int n) const;

    std::unique_ptr<TrfBuilder> trf1;
    DefinicoesAbrir CommonDialog1;

  private:
    class EmTrabalho;
    enum class Trabalho { Nenhum, Gravacao, Extraccao, Abertura };
    struct Gravacao {
        std::string falha;         // "" when saved or interrupted
        bool noutroSitio = false;  // saving to another place may succeed
        bool interrompida = false;
    };
    // A command starts: the last one's result leaves panel 1.
    void ComecaComando();
    void Avisa(const std::string& texto);
    // Adds each file; the ones that cannot be added are listed afterwards,
    // each with its reason.
    void Acrescenta(const std::vector<std::string>& caminhos);
    // An invalid archive: its message, then the end at once.
    void TerminaPrograma(const std::string& mensagem);
    void DefinePainel(int n, const std::string& texto);
    void DefineActivo(Controlo botao, bool activo);
    void MostraNome(const std::string& FileName);
    // Fills List1 with the catalogue's names, through the view.
    void MostraEntradas(bool manterDeslocamento);
    // List1 again from the view as it is; the find field's count with it,
    // and the focus to the field with focarProcura.
    void MostraVista(bool manterDeslocamento, bool focarProcura = false);
    // The catalogue indices of List1's selected rows, increasing.
    std::vector<int> EntradasSeleccionadas();
    // The window shown, once.
    void MostraJanela();
    // The pump handler while a save, an extraction or an open runs.
    void Bombeia();
    // Runs the save (to destino, if given) with the busy indicator.
    Gravacao Grava(const std::optional<std::string>& destino);
    // Before writing over the stored archive: if another program changed
    // it, asks whether to write over it. False: do not save.
    bool ConfirmaAlvo();
    // A question with Sim and Não, Não the default; true for Sim.
    bool PerguntaSimNao(const std::string& titulo, const std::string& texto, bool aviso = false);
    // While a save, an extraction or the open runs: asks whether to stop
    // it, and if so it stops at its next pump point. While the question is
    // open, and after "Sim" until the work has stopped, the work's threads
    // start no new file and take no new block.
    void PedeInterrupcao();
    void GuardaOriginal();

    Face& face_;
    bool emCurso_ = false;
    bool descarregada_ = false;
    bool mostrada_ = false;
    bool aConstruir_ = true;  // until the constructor has shown the lists
    bool aPerguntar_ = false;
    bool interromper_ = false;
    bool refrescar_ = false;                // the folder changed while busy
    Trabalho trabalho_ = Trabalho::Nenhum;  // the work that may be interrupted
    plataforma::Portao portao_;             // the work's workers pass it
    std::vector<Unidade> unidades_;
    std::string paineis_[2];
    // Whether each of the five buttons is enabled when the window is not busy.
    std::vector<std::pair<Controlo, bool>> activos_;
    VistaEntradas vista_;
    bool procuraAberta_ = false;
    // The catalogue as opened or last saved.
    std::vector<trfFicheiro> original_;
};

}  // namespace pacotim::ui
