// The main window: the drive, directory and file lists, the entry list of
// the open archive, the five command buttons and the two-panel status bar.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "platform/bomba.h"
#include "ui/qt/dialogos.h"

class QComboBox;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QShortcut;
class QTimer;

namespace pacotim::janela {
class BarraEstado;
class DelegadoMeio;
class ListaDirectorias;
class ListaFicheiros;
}  // namespace pacotim::janela

namespace pacotim {

// What the window takes from outside; tests replace each part.
struct ServicosJanela {
    janela::Dialogos* dialogos = nullptr;   // null: the real Qt dialogs
    std::function<QStringList()> unidades;  // null: the mounted volumes
    // Ends the program at once for a "not a valid archive" error, after the
    // reason has been shown in a message. Null: one line on stderr, then
    // exit status 1 with nothing more written.
    std::function<void(const std::string& mensagem)> terminaPrograma;
};

class GUImain : public QWidget {
    Q_OBJECT
  public:
    // Window geometry is given in 1/1440 inch: 15 units to a logical pixel.
    static constexpr int kUnidadesPorPixel = 15;
    static int Px(int unidades);

    explicit GUImain(ServicosJanela servicos = {}, QWidget* pai = nullptr);
    ~GUImain() override;

    // The load event: asks for the archive (unless nomeArquivo is given),
    // opens it or starts a new one. Returns true when the window is to be
    // shown; false when it was unloaded (cancelled dialog or a failure; a
    // failure is shown in a message and erroArranque() says why).
    bool Carrega(const std::optional<QString>& nomeArquivo = std::nullopt);
    const QString& erroArranque() const { return erroArranque_; }

    void CriaTrf(const QString& FileName);
    void AbreTrf(const QString& FileName);
    void ActualizaLista();

    void IniciaProcesso();
    void TerminaProcesso();

    // The folder chooser, opened on the folder the lists show: the chosen
    // folder, or "" when cancelled.
    QString EscolheDirectoria();

    // True when the catalogue differs from the archive as opened or last
    // saved (for a new archive: when it has entries).
    bool Alterado() const;
    // The tooltip of entry list row linha: the full name and the size.
    QString DicaEntrada(int linha) const;

    // True while a save or an extraction runs: commands and closing are refused.
    bool Ocupado() const { return ocupado_; }
    // While a save or an extraction runs (Escape, the close box): asks
    // whether to stop it, and if so it stops at its next pump point.
    void PedeInterrupcao();
    // True once the window has been unloaded.
    bool Descarregada() const { return descarregada_; }

    std::unique_ptr<TrfBuilder> trf1;

    QComboBox* Drive1 = nullptr;
    janela::ListaDirectorias* Dir1 = nullptr;
    janela::ListaFicheiros* File1 = nullptr;
    QPushButton* ButAdicionar = nullptr;
    QGroupBox* Frame1 = nullptr;
    QListWidget* List1 = nullptr;
    QPushButton* ButExtrair = nullptr;
    QPushButton* butRemover = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* butCancelar = nullptr;
    QPushButton* butGravarSair = nullptr;
    janela::BarraEstado* StatusBar1 = nullptr;
    QTimer* Timer1 = nullptr;
    janela::DefinicoesAbrir CommonDialog1;

  public slots:
    void ButAdicionar_Click();
    void butRemover_Click();
    void ButExtrair_Click();
    void butGravarSair_Click();
    void butCancelar_Click();
    void Drive1_Change(int indice);
    void Dir1_Change();
    void Timer1_Timer();
    // Shows the folder and file lists again as they are on disk.
    void RefrescaListas();

  signals:
    void descarregada();

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* objecto, QEvent* evento) override;

  private:
    class Ocupacao;
    enum class Trabalho { Nenhum, Gravacao, Extraccao };
    struct Gravacao {
        QString falha;             // "" when saved or interrupted
        bool noutroSitio = false;  // saving to another place may succeed
        bool interrompida = false;
    };
    void Avisa(const QString& texto);
    void TerminaPrograma(const std::string& mensagem);
    void MostraNome(const QString& FileName);
    // Runs the save (to destino, if given) with the busy indicator.
    Gravacao Grava(const std::optional<std::string>& destino);
    // Before writing over the stored archive: if another program changed
    // it, asks whether to write over it. False: do not save.
    bool ConfirmaAlvo();
    // A question with Sim and Não, Não the default; true for Sim.
    bool PerguntaSimNao(const QString& titulo, const QString& texto, bool aviso = false);
    std::vector<QPushButton*> Botoes() const;
    void GuardaOriginal();

    ServicosJanela servicos_;
    std::unique_ptr<janela::Dialogos> dialogosProprios_;
    janela::Dialogos* dialogos_ = nullptr;
    QStringList unidades_;
    QString erroArranque_;
    bool ocupado_ = false;
    bool descarregada_ = false;
    bool aPerguntar_ = false;
    Trabalho trabalho_ = Trabalho::Nenhum;  // the work that may be interrupted
    bool interromper_ = false;
    QShortcut* escape_ = nullptr;
    janela::DelegadoMeio* delegado_ = nullptr;
    QFileSystemWatcher* vigia_ = nullptr;
    QTimer* refresca_ = nullptr;
    // The catalogue as opened or last saved.
    std::vector<trfFicheiro> original_;
    std::unique_ptr<plataforma::BombaActiva> bomba_;
};

// The icon of the program, 32 x 32.
QIcon IconePacotim();

}  // namespace pacotim
