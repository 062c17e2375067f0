// The main window on Qt 6 Widgets: the face of ui::GUImain. It lays the
// controls out from ui::Disposicao(), forwards every event to the
// behaviour and draws what the behaviour tells it.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/GUImain.h"
#include "ui/face.h"
#include "ui/qt/dialogos.h"

class QComboBox;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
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

namespace pacotim::qt {

// What the window takes from outside; tests replace each part.
struct ServicosJanela {
    janela::Dialogos* dialogos = nullptr;   // null: the real Qt dialogs
    std::function<QStringList()> unidades;  // null: the places a file manager shows
    // Ends the program at once (an invalid archive), after the reason has
    // been shown in a message. Null: one line on stderr, then the exit
    // status with nothing more written.
    std::function<void(const std::string& mensagem)> terminaPrograma;
};

class JanelaQt : public QWidget, public ui::Face {
    Q_OBJECT
  public:
    explicit JanelaQt(ServicosJanela servicos = {}, QWidget* pai = nullptr);
    ~JanelaQt() override;

    ui::GUImain& Comportamento() { return *comportamento_; }
    const ui::GUImain& Comportamento() const { return *comportamento_; }

    // The behaviour's load event; true when the window was shown. When it
    // was not, erroArranque() gives the reason shown ("" for a cancelled dialog).
    bool Carrega(const std::optional<QString>& nomeArquivo = std::nullopt);
    QString erroArranque() const { return QString::fromStdString(desfecho_.mensagem); }
    bool Descarregada() const { return comportamento_->Descarregada(); }
    bool EmCurso() const { return comportamento_->EmCurso(); }
    QString DicaEntrada(int linha) const;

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
    // The find field, floating over List1's bottom edge while in use, and
    // its count, inside it at its right end.
    QLineEdit* Procura = nullptr;
    QLabel* ContagemProcura = nullptr;
    // The context menu while it is open.
    QPointer<QMenu> MenuAberto;

    // ui::Face
    void DefineItens(ui::Controlo lista, const std::vector<std::string>& itens, int actual,
                     bool manterDeslocamento) override;
    std::vector<int> Seleccionados(ui::Controlo lista) override;
    std::string Item(ui::Controlo lista, int linha) override;
    void SeleccionaTodas(ui::Controlo lista) override;
    std::vector<ui::Unidade> Unidades() override;
    std::string Caminho(ui::Controlo lista) override;
    bool DefineCaminho(ui::Controlo lista, const std::string& pasta) override;
    void RefrescaListas() override;
    void DefineActivo(ui::Controlo botao, bool activo) override;
    void DefineLegenda(const std::string& texto) override;
    void DefinePainel(int n, const std::string& texto) override;
    void DefineTemporizador(int ms) override;
    std::optional<std::string> AbreFicheiro(const ui::DefinicoesAbrir& d) override;
    std::optional<std::string> GravaFicheiro(const ui::DefinicoesAbrir& d) override;
    std::string EscolhePasta(const std::string& titulo, const std::string& pastaInicial) override;
    void Mensagem(const std::string& titulo, const std::string& texto) override;
    ui::Resposta Pergunta(const ui::Pergunta& p) override;
    int MostraMenu(ui::Controlo lista, const std::vector<ui::ItemMenu>& itens,
                   const std::optional<ui::PontoMenu>& onde) override;
    void DefineProcura(const ui::EstadoProcura& p) override;
    void CorreEventos() override;
    void Mostra() override;
    void Fecha(const ui::Desfecho& d) override;

  signals:
    // Once, when the window is unloaded.
    void descarregada();

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* objecto, QEvent* evento) override;
    // Local files dropped anywhere on the window go to the behaviour; the
    // entry list shows highlighted while a drop it takes hovers.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

  private:
    QWidget* Controlo(ui::Controlo c) const;
    QWidget* Dono();
    void Descarrega();
    void VigiaPasta();
    void RealcaList1(bool realce);
    // Places the find field over List1's bottom edge.
    void ColocaProcura();
    // List1's or File1's keys: true when taken.
    bool TeclaLista(QObject* lista, QKeyEvent* tecla);

    ServicosJanela servicos_;
    std::unique_ptr<janela::Dialogos> dialogosProprios_;
    janela::Dialogos* dialogos_ = nullptr;
    QShortcut* escape_ = nullptr;
    QShortcut* procurar_ = nullptr;
    janela::DelegadoMeio* delegado_ = nullptr;
    QFileSystemWatcher* vigia_ = nullptr;
    QTimer* refresca_ = nullptr;
    // The button that had the focus when it was disabled.
    QPointer<QWidget> focoGuardado_;
    bool avisouDescarga_ = false;
    bool realcada_ = false;
    ui::Desfecho desfecho_;
    std::unique_ptr<ui::GUImain> comportamento_;
};

// The icon of the program, at every size from 16 x 16 to 256 x 256.
QIcon IconePacotim();

}  // namespace pacotim::qt
