// The Qt face at load: its layout, settings, keyboard, lists, elision and
// tooltips, and the start-up drawn and ended through it. The start-up
// sequence itself is tested without Qt (janela_arranque_test.cpp).
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <climits>
#include <map>
#include <memory>

#include "apoio.h"
#include "platform/montagens.h"
#include "ui/acessivel.h"
#include "ui/disposicao.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {

// A paint device that keeps the texts drawn on it and draws nothing: what a
// widget shows, read after the style has had its say.
class Textos : public QPaintDevice {
  public:
    // The size given here becomes the device's width and height in metric(), so pass the size of
    // the widget about to be rendered.
    explicit Textos(QSize tamanho) : tamanho_(tamanho) {}
    // The same engine is handed out on each call, so its pecas map still holds the drawn text
    // after the painter has finished. Use a fresh Textos for each reading, since nothing clears
    // the map.
    QPaintEngine* paintEngine() const override { return &motor_; }
    // Each line drawn, top to bottom, its pieces joined left to right.
    QStringList Linhas() const {
        // The order comes from the maps themselves: the outer one is sorted by y and the inner one
        // by x, so walking them gives rows from the top and pieces from the left, whatever order
        // the style painted them in.
        QStringList r;
        for (const auto& [y, pecas] : motor_.pecas) {
            QString linha;
            for (const auto& [x, texto] : pecas) linha += texto;
            r << linha;
        }
        return r;
    }

  protected:
    // Answers describe a 96 dpi, 32-bit device with a pixel ratio of 1, so one unit drawn is one
    // pixel of the widget's size.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return tamanho_.width();
            case PdmHeight:
                return tamanho_.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            // Qt reads this metric as the ratio multiplied by devicePixelRatioFScale(), so
            // returning the bare scale means a ratio of exactly 1.0.
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            default:
                return 0;
        }
    }

  private:
    // An engine that accepts the drawing calls but stores just the text. begin() has to return
    // true, or QPainter would not become active and no text would arrive.
    struct Motor : QPaintEngine {
        std::map<int, std::map<double, QString>> pecas;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // The point comes in the painter's current coordinates, so it is mapped through the
        // transform to compare pieces drawn under different translations. Rounding y puts pieces
        // of one baseline together: y 11.9 and 12.2 both go under key 12. Text that lands on an
        // existing point is appended, not overwritten.
        void drawTextItem(const QPointF& p, const QTextItem& t) override {
            const QPointF onde = painter()->transform().map(p);
            pecas[qRound(onde.y())][onde.x()] += t.text();
        }
        Type type() const override { return QPaintEngine::User; }
    };
    QSize tamanho_;
    // Mutable because paintEngine() is const in QPaintDevice but must return a pointer the painter
    // can write through.
    mutable Motor motor_;
};

// Renders the widget at its own size and returns one string per text baseline. For an item view,
// pass the viewport, so that the strings line up with its visible rows.
QStringList TextosDesenhados(QWidget* w) {
    Textos t(w->size());
    w->render(&t);
    return t.Linhas();
}

}  // namespace

class ArranqueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PastaDeTeste> pasta_;
    // The window keeps a pointer to this object, so it must outlive any window made by Janela().
    // Tests queue answers in it beforehand and read the recorded requests and messages afterwards.
    DialogosTeste dialogos_;
    // Messages passed to terminaPrograma, in order. An empty list means the window never asked for
    // the program to end.
    QStringList terminacoes_;

    // Builds a window that has not loaded anything yet; the test calls Carrega() itself. Ending
    // the program is replaced by recording the message, so the test carries on and can check it.
    // With no unidades given, that service stays unset.
    std::unique_ptr<qt::JanelaQt> Janela(QStringList unidades = {}) {
        qt::ServicosJanela s;
        s.dialogos = &dialogos_;
        // The list is captured by value because the window may call this long after the parameter
        // is gone.
        if (!unidades.isEmpty()) s.unidades = [unidades] { return unidades; };
        s.terminaPrograma = [this](const std::string& m) {
            terminacoes_ << QString::fromStdString(m);
        };
        return std::make_unique<qt::JanelaQt>(s);
    }

  private slots:
    // The folder must exist before Janela() is called: tests expect the new window's lists and its
    // dialog to start on pasta_->raiz().
    void init() {
        pasta_ = std::make_unique<PastaDeTeste>();
        // Assigned in place, so answers and messages of the previous row do not leak into this
        // one.
        dialogos_ = DialogosTeste();
        terminacoes_.clear();
    }
    void cleanup() { pasta_.reset(); }

    // Expected geometry for each named control, relative to its parent widget. The names are
    // object names, looked up with findChild().
    void disposicao_data() {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QRect>("geometria");  // pixels: units / 15
        QTest::newRow("Drive1") << "Drive1" << QRect(0, 6, 130, 21);
        QTest::newRow("Dir1") << "Dir1" << QRect(0, 29, 130, 96);
        QTest::newRow("File1") << "File1" << QRect(0, 126, 131, 97);
        QTest::newRow("ButAdicionar") << "ButAdicionar" << QRect(0, 224, 131, 25);
        QTest::newRow("Frame1") << "Frame1" << QRect(136, 0, 161, 249);
        // Relative to Frame1, which starts at x 136, so the list's left edge is at 143 in the
        // window.
        QTest::newRow("List1") << "List1" << QRect(7, 15, 147, 225);
        QTest::newRow("ButExtrair") << "ButExtrair" << QRect(304, 6, 97, 25);
        QTest::newRow("butRemover") << "butRemover" << QRect(304, 38, 97, 25);
        QTest::newRow("Image1") << "Image1" << QRect(335, 108, 32, 32);
        QTest::newRow("butCancelar") << "butCancelar" << QRect(304, 192, 97, 25);
        QTest::newRow("butGravarSair") << "butGravarSair" << QRect(304, 224, 97, 25);
        // Ends at 253 + 22 = 275, the window's height checked in janelaEControlosAoCarregar().
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 253, 404, 22);
    }
    void disposicao() {
        QFETCH(QString, nome);
        QFETCH(QRect, geometria);
        auto j = Janela();
        auto* w = j->findChild<QWidget*>(nome);
        // QVERIFY returns from the test on failure, so a missing control is reported here and not
        // dereferenced below.
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometria);
        // List1 lies inside the frame, everything else on the window.
        QCOMPARE(w->parentWidget(), nome == "List1" ? static_cast<QWidget*>(j->Frame1) : j.get());
    }

    // Checks the state straight after construction, before Carrega(): no archive, empty lists and
    // panels, and a stopped timer.
    void janelaEControlosAoCarregar() {
        auto j = Janela();
        QCOMPARE(j->windowTitle(), QString("Pacotim"));
        QCOMPARE(j->size(), QSize(404, 275));
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        QCOMPARE(j->minimumSize(), j->maximumSize());
        const Qt::WindowFlags f = j->windowFlags();
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(!j->windowIcon().isNull());
        // The icon is drawn at every size from 16 to 256, so no scale has
        // to enlarge a small one; Image1 has the screen's pixel density.
        const QList<QSize> lados = j->windowIcon().availableSizes();
        for (int lado : {16, 20, 24, 32, 40, 48, 64, 128, 256})
            QVERIFY2(lados.contains(QSize(lado, lado)), qPrintable(QString::number(lado)));
        // size() counts device pixels and deviceIndependentSize() logical ones: at a ratio of 2
        // the pixmap is 64 by 64 but still takes up 32 by 32 on the window.
        QCOMPARE(j->Image1->pixmap().size(), QSize(32, 32) * j->devicePixelRatio());
        QCOMPARE(j->Image1->pixmap().deviceIndependentSize(), QSizeF(32, 32));

        QCOMPARE(j->ButAdicionar->text(), QString("Adicionar ->"));
        QCOMPARE(j->ButExtrair->text(), QString("Extrair"));
        QCOMPARE(j->butRemover->text(), QString("Remover"));
        QCOMPARE(j->butCancelar->text(), QString("Cancelar"));
        QCOMPARE(j->butGravarSair->text(), QString("Gravar e Sair"));
        // A default button would take Enter while the focus is elsewhere, against what
        // teclasEnterEEsc() requires.
        for (QPushButton* b : j->findChildren<QPushButton*>()) QVERIFY(!b->isDefault());
        QVERIFY(j->ButExtrair->isEnabled());

        QCOMPARE(j->Frame1->title(), QString());
        QCOMPARE(j->List1->count(), 0);
        QCOMPARE(j->List1->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(j->File1->selectionMode(), QAbstractItemView::ExtendedSelection);
        // The list has to keep the archive's order, repeated names included; arranque() depends on
        // this.
        QVERIFY(!j->List1->isSortingEnabled());
        QVERIFY(!j->Comportamento().trf1);

        QCOMPARE(j->Timer1->interval(), 100);
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        // At 15 units to the pixel, 4600 / 15 = 306.67, rounded to 307, and 1440 / 15 = 96. The
        // label is 2 pixels narrower than its panel, hence the + 2.
        QCOMPARE(j->StatusBar1->Etiqueta(1)->width() + 2, 307);  // 4600 units
        QCOMPARE(j->StatusBar1->Etiqueta(2)->width() + 2, 96);   // 1440 units
        const QFont fonte = j->StatusBar1->font();
        QCOMPARE(fonte.family(), QString("Courier New"));
        QCOMPARE(fonte.pointSizeF(), 8.25);
        QCOMPARE(fonte.weight(), QFont::Normal);
        // QFont gives the family asked for, while QFontInfo gives the font really found. This way
        // a substitute for Courier New must be fixed pitch too.
        QVERIFY(QFontInfo(fonte).fixedPitch());

        QCOMPARE(QString::fromStdString(j->Comportamento().CommonDialog1.titulo),
                 QString("Seleccione o Ficheiro trf para Abrir/Criar"));
        QCOMPARE(QString::fromStdString(j->Comportamento().CommonDialog1.ficheiroInicial),
                 QString("Default.trf"));
        QCOMPARE(QString::fromStdString(j->Comportamento().CommonDialog1.filtro),
                 QString("Ficheiro trf (*.trf)|*.trf"));
        // The behaviour keeps the filter as a label and a pattern separated by "|". The conversion
        // yields a single entry, since the label already carries the pattern in brackets.
        QCOMPARE(janela::FiltrosQt(QString::fromStdString(j->Comportamento().CommonDialog1.filtro)),
                 QStringList{"Ficheiro trf (*.trf)"});
        // The start-up dialog opens on the current folder, where the lists are.
        QCOMPARE(QString::fromStdString(j->Comportamento().CommonDialog1.pastaInicial),
                 pasta_->raiz());
    }

    // Each control reads out the behaviour's name and description with
    // its own role; a status panel's name follows its text.
    void nomesAcessiveis() {
        auto j = Janela();
        // Given a path, Carrega() needs no dialog answer. The file does not exist, so this opens a
        // new archive, whose name then appears in the frame's caption.
        QVERIFY(j->Carrega(pasta_->Caminho("novo.trf")));
        // Roles are looked up with at(), which throws for a missing key, so a control added to
        // NomesAcessiveis() must be added here as well.
        const std::map<ui::Controlo, QAccessible::Role> papeis{
            {ui::Controlo::Drive1, QAccessible::ComboBox},
            {ui::Controlo::Dir1, QAccessible::List},
            {ui::Controlo::File1, QAccessible::List},
            {ui::Controlo::ButAdicionar, QAccessible::Button},
            {ui::Controlo::Frame1, QAccessible::Grouping},
            {ui::Controlo::List1, QAccessible::List},
            {ui::Controlo::ButExtrair, QAccessible::Button},
            {ui::Controlo::butRemover, QAccessible::Button},
            {ui::Controlo::Image1, QAccessible::Graphic},
            {ui::Controlo::butCancelar, QAccessible::Button},
            {ui::Controlo::butGravarSair, QAccessible::Button},
            {ui::Controlo::StatusBar1, QAccessible::StatusBar},
        };
        for (const ui::NomeAcessivel& n : ui::NomesAcessiveis()) {
            const QString nome = QString::fromUtf8(n.nome);
            QWidget* w =
                j->findChild<QWidget*>(QString::fromLatin1(ui::ColocacaoDe(n.controlo).nome));
            QVERIFY(w);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            // On X11 a combo box's name is its current item; its label names it.
            if (n.controlo == ui::Controlo::Drive1 && a->text(QAccessible::Name) != nome) {
                // Reached when the combo box reports something other than its expected name. The
                // name must then come from exactly one related label.
                const auto rotulos = a->relations(QAccessible::Label);
                QCOMPARE(rotulos.size(), 1);
                QCOMPARE(rotulos[0].first->text(QAccessible::Name), nome);
            } else {
                // An empty nome in the table marks a control whose name is set at run time; here
                // that is the archive's caption, "novo.trf:".
                QCOMPARE(a->text(QAccessible::Name), nome.isEmpty() ? QString("novo.trf:") : nome);
            }
            QCOMPARE(a->text(QAccessible::Description), QString::fromUtf8(n.descricao));
            QCOMPARE(a->role(), papeis.at(n.controlo));
        }
        // Queries the label's interface afresh on each call, so the result reflects the panel's
        // text at that moment.
        const auto painel = [&](int n) {
            return QAccessible::queryAccessibleInterface(j->StatusBar1->Etiqueta(n))
                ->text(QAccessible::Name);
        };
        QCOMPARE(painel(1), QString("Mensagem"));
        QCOMPARE(painel(2), QString("Actividade"));
        j->Comportamento().butRemover_Click();  // nothing selected
        QCOMPARE(painel(1), QString("Mensagem: Nenhuma entrada seleccionada."));
        j->Comportamento().IniciaProcesso();
        // The tick is called directly, so the test need not wait for the 100 ms timer.
        j->Comportamento().Timer1_Timer();
        QCOMPARE(painel(2), QString("Actividade: em curso"));
        j->Comportamento().TerminaProcesso();
        // TerminaProcesso() clears both panels, including the message left by the removal above,
        // and the names fall back to the bare labels.
        QCOMPARE(painel(1), QString("Mensagem"));
        QCOMPARE(painel(2), QString("Actividade"));
    }

    void ordemDoTabulador() {
        auto j = Janela();
        // Order in which Tab should visit the controls, starting at ButAdicionar.
        const QList<QWidget*> esperado = {j->ButAdicionar,  j->ButExtrair,  j->File1,
                                          j->Drive1,        j->Dir1,        j->List1,
                                          j->butGravarSair, j->butCancelar, j->butRemover};
        QList<QWidget*> visto;
        QWidget* w = j->ButAdicionar;
        // The focus chain is a ring that also holds widgets not under test, so those are skipped
        // and the walk stops on returning to its start. A control missing from the chain leaves
        // visto shorter than esperado, and the comparison fails.
        do {
            if (esperado.contains(w) && !visto.contains(w)) visto << w;
            w = w->nextInFocusChain();
        } while (w != j->ButAdicionar);
        QCOMPARE(visto, esperado);
        QCOMPARE(j->StatusBar1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(j->Frame1->focusPolicy(), Qt::NoFocus);

        Escreve(pasta_->Caminho("a.trf"), Envelope(Contentor({})));
        QVERIFY(j->Carrega(pasta_->Caminho("a.trf")));
        j->show();
        QVERIFY(QTest::qWaitForWindowExposed(j.get()));
        j->activateWindow();
        // Focus arrives through the event loop after activation, so the check is retried until it
        // holds or times out.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(j->ButAdicionar));
    }

    // Enter presses only the focused button; Esc does nothing.
    void teclasEnterEEsc() {
        Escreve(pasta_->Caminho("a.trf"), Envelope(Contentor({})));
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("a.trf")));
        j->show();
        QVERIFY(QTest::qWaitForWindowExposed(j.get()));
        j->activateWindow();
        // Esc goes to the very button that closes the window on Enter below, so a window still
        // loaded shows that the key was ignored.
        QTest::keyClick(j->butCancelar, Qt::Key_Escape);
        QVERIFY(!j->Descarregada());
        int cliques = 0;
        connect(j->butRemover, &QPushButton::clicked, [&] { ++cliques; });
        QTest::keyClick(j->butRemover, Qt::Key_Return);
        QCOMPARE(cliques, 1);
        // Must come last, as it unloads the window.
        QTest::keyClick(j->butCancelar, Qt::Key_Return);
        QVERIFY(j->Descarregada());
    }

    void arranque_data() {
        QTest::addColumn<QString>("nome");  // in the test folder
        QTest::addColumn<bool>("existe");
        QTest::addColumn<std::vector<Registo>>("registos");
        QTest::addColumn<QStringList>("lista");
        QTest::addColumn<bool>("extrair");
        // Holds a repeated name and an entry with no content: both have to appear in the list, in
        // stored order and without merging.
        QTest::newRow("existente")
            << "copias.trf" << true
            << std::vector<Registo>{{"/d/a.txt", "abc"}, {"/d/e", ""}, {"/d/a.txt", "x"}}
            << QStringList{"/d/a.txt", "/d/e", "/d/a.txt"} << true;
        QTest::newRow("nome novo")
            << "novo.trf" << false << std::vector<Registo>{} << QStringList{} << false;
    }
    void arranque() {
        QFETCH(QString, nome);
        QFETCH(bool, existe);
        QFETCH(std::vector<Registo>, registos);
        QFETCH(QStringList, lista);
        QFETCH(bool, extrair);
        // The archive sits in a subfolder so that its folder differs from the one the lists start
        // on. The last checks can then tell whether choosing an archive moved them.
        QDir(pasta_->raiz()).mkpath("sub");
        const QString caminho = pasta_->Caminho("sub/" + nome);
        if (existe) EscreveArquivo(caminho, registos);
        // Read before loading and compared again afterwards, to show that opening leaves the
        // file's content as it was.
        const QByteArray antes = Le(caminho);
        // Queued answer for the open dialog. Carrega() without a path must ask exactly once and
        // use it.
        dialogos_.abrir.push_back(caminho);

        auto j = Janela();
        QVERIFY(j->Carrega());
        QCOMPARE(dialogos_.pedidosAbrir.size(), 1u);
        QCOMPARE(dialogos_.pedidosAbrir[0].flags, 12);
        QCOMPARE(dialogos_.pedidosAbrir[0].titulo,
                 QString::fromStdString(j->Comportamento().CommonDialog1.titulo));
        // The caption shows the bare file name and a colon, while nomeTrf() keeps the full path.
        QCOMPARE(j->Frame1->title(), nome + ":");
        QVERIFY(j->Comportamento().trf1);
        QCOMPARE(j->Comportamento().trf1->nomeTrf(), caminho.toStdString());
        QStringList vista;
        for (int i = 0; i < j->List1->count(); ++i) vista << j->List1->item(i)->text();
        QCOMPARE(vista, lista);
        QVERIFY(j->List1->selectedItems().isEmpty());
        QCOMPARE(j->ButExtrair->isEnabled(), extrair);
        QVERIFY(terminacoes_.isEmpty());
        QCOMPARE(Le(caminho), antes);

        // A new archive keeps extraction off after files are added.
        if (!extrair) {
            Escreve(pasta_->Caminho("f.txt"), "f");
            j->File1->setPath(pasta_->raiz());
            j->File1->selectAll();
            j->ButAdicionar->click();
            QVERIFY(j->List1->count() > 0);
            QVERIFY(!j->ButExtrair->isEnabled());
        }
        // The navigation lists stay on the folder current at start.
        QCOMPARE(j->Dir1->path(), pasta_->raiz());
        QCOMPARE(j->File1->path(), pasta_->raiz());
    }

    // "&" in the archive's name shows as typed, not as a shortcut.
    void legendaComEComercial() {
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("a&b.trf")));
        // Qt draws "&&" as one "&". Left single, "a&b.trf:" would lose the character and make
        // Alt+B a shortcut.
        QCOMPARE(j->Frame1->title(), QString("a&&b.trf:"));
        QVERIFY(QKeySequence::mnemonic(j->Frame1->title()).isEmpty());
    }

    // No answer is queued, which here stands for cancelling the dialog. Cancelling unloads the
    // window once but is not an error: no start-up error text and no request to end the program.
    void dialogoCancelado() {
        auto j = Janela();
        // The spy has to be connected before Carrega(), because the signal is emitted during that
        // call.
        QSignalSpy descarregada(j.get(), &qt::JanelaQt::descarregada);
        QVERIFY(!j->Carrega());
        QVERIFY(j->erroArranque().isEmpty());
        QCOMPARE(descarregada.count(), 1);
        QVERIFY(!j->Comportamento().trf1);
        QVERIFY(terminacoes_.isEmpty());
    }

    // Archives that cannot be opened: the window is never shown; an invalid
    // archive ends the program at once with one message naming the file.
    void arquivoQueNaoAbre_data() {
        QTest::addColumn<QByteArray>("conteudo");
        QTest::newRow("lixo") << QByteArray("isto nao e um arquivo");
    }
    void arquivoQueNaoAbre() {
        QFETCH(QByteArray, conteudo);
        const QString caminho = pasta_->Caminho("mau.trf");
        Escreve(caminho, conteudo);
        auto j = Janela();
        QVERIFY(!j->Carrega(caminho));
        QVERIFY(j->Descarregada());
        QCOMPARE(terminacoes_.size(), 1);
        QVERIFY(terminacoes_[0].contains("mau.trf"));
        // The reason is shown before the program ends.
        QCOMPARE(dialogos_.mensagens, terminacoes_);
        QVERIFY(j->erroArranque().contains("mau.trf"));
        // The start-up error must fit on one line.
        QVERIFY(!j->erroArranque().contains('\n'));
        QCOMPARE(Le(caminho), conteudo);
    }

    // With no drives given, the drive list is the file manager's places:
    // "/", the home folder, then the mounts the platform finds.
    void unidadesDoSistema() {
        const QByteArray antes = qgetenv("HOME");
        const bool tinha = qEnvironmentVariableIsSet("HOME");
        qputenv("HOME", pasta_->raiz().toUtf8());
        auto j = Janela();
        const std::vector<std::string> esperadas = plataforma::UnidadesMontadasAqui();
        if (tinha)
            qputenv("HOME", antes);
        else
            qunsetenv("HOME");
        QStringList itens;
        for (int i = 0; i < j->Drive1->count(); ++i) itens << j->Drive1->itemText(i);
        QStringList previstas;
        for (const std::string& u : esperadas) previstas << QString::fromStdString(u);
        QCOMPARE(itens, previstas);
        QVERIFY(itens.size() >= 2);
        QCOMPARE(itens[0], QString("/"));
        QCOMPARE(itens[1], pasta_->raiz());
    }

    void navegacao() {
        QDir raiz(pasta_->raiz());
        raiz.mkpath("unidade/filha/neta");
        raiz.mkpath("unidade/.escondida");
        Escreve(pasta_->Caminho("unidade/visivel.txt"), "v");
        Escreve(pasta_->Caminho("unidade/.oculto"), "o");
        Escreve(pasta_->Caminho("unidade/filha/f.txt"), "f");
        const QString unidade = pasta_->Caminho("unidade");
        const QString inexistente = pasta_->Caminho("nao-existe");
        auto j = Janela({"/", unidade, inexistente});
        QCOMPARE(j->Drive1->currentText(), QString("/"));

        j->Drive1->setCurrentIndex(1);
        QCOMPARE(j->Dir1->path(), unidade);
        QCOMPARE(j->File1->path(), unidade);
        QStringList ficheiros;
        for (int i = 0; i < j->File1->count(); ++i) ficheiros << j->File1->item(i)->text();
        QCOMPARE(ficheiros, (QStringList{".oculto", "visivel.txt"}));
        // The chain down to the folder, then its (visible) subfolders.
        const int n = j->Dir1->count();
        QCOMPARE(j->Dir1->Pasta(n - 1), unidade + "/filha");
        QCOMPARE(j->Dir1->Pasta(n - 2), unidade);
        QCOMPARE(j->Dir1->Pasta(0), QString("/"));
        QCOMPARE(j->Dir1->currentRow(), n - 2);
        // Each folder is indented as an item, one step a level, its name
        // as it is: the icons step right with the names.
        QCOMPARE(j->Dir1->item(n - 1)->text(), QString("filha"));
        QCOMPARE(j->Dir1->item(n - 2)->text(), QString("unidade"));
        const auto recuo = [&](int i) {
            return j->Dir1->item(i)->data(janela::ListaDirectorias::kPapelNivel).toInt();
        };
        QCOMPARE(recuo(0), 0);
        QCOMPARE(recuo(n - 1), recuo(n - 2) + 1);
        QCOMPARE(recuo(n - 2), n - 2);

        // Opening a subfolder moves the file list with it.
        QListWidgetItem* filha = j->Dir1->item(n - 1);
        emit j->Dir1->itemActivated(filha);
        QCOMPARE(j->Dir1->path(), unidade + "/filha");
        QCOMPARE(j->File1->count(), 1);
        QCOMPARE(j->File1->item(0)->text(), QString("f.txt"));

        // A drive that cannot be read leaves the lists where they were.
        j->Drive1->setCurrentIndex(2);
        QCOMPARE(j->Dir1->path(), unidade + "/filha");
        QCOMPARE(j->Drive1->currentIndex(), 1);
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains("\"" + inexistente + "\""));
    }

    // Long entry names are elided in the middle, so the file name shows;
    // each row's tooltip has the whole name and the size, as plain text.
    void entradasLegiveis() {
        // Names are stored as single bytes: 0xE7, 0xF5 and 0x80 must show as "ç", "õ" and "€". The
        // literal is split after \xf5 because the following "e" is a hex digit and would be read
        // as part of the escape.
        const QByteArray longo =
            "/uma/pasta/com/um/nome/bastante/comprido/e/mais/outra/"
            "rela\xe7\xf5"
            "es \x80 finais.txt";
        EscreveArquivo(
            pasta_->Caminho("a.trf"),
            {{"/c.txt", "abc"}, {longo, "x"}, {"<h1>Tudo bem</h1>", ""}, {longo + "x", "xy"}});
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("a.trf")));
        j->show();
        QVERIFY(QTest::qWaitForWindowExposed(j.get()));
        QCOMPARE(j->List1->textElideMode(), Qt::ElideMiddle);
        const QString nome = QString::fromUtf8(
            "/uma/pasta/com/um/nome/bastante/comprido/e/mais/"
            "outra/rela\u00e7\u00f5es \u20ac finais.txt");
        QCOMPARE(j->List1->item(1)->text(), nome);
        // Sizes 3, 1 and 0 cover the wording: the singular is used for 1 alone, and zero takes the
        // plural.
        QCOMPARE(j->DicaEntrada(0), QString("/c.txt\n3 bytes"));
        QCOMPARE(j->DicaEntrada(1), nome + "\n1 byte");
        QCOMPARE(j->DicaEntrada(2), QString("<h1>Tudo bem</h1>\n0 bytes"));

        // The tooltip shown on a row holds the name escaped, never as markup.
        QListWidget* l = j->List1;
        const QRect linha = l->visualRect(l->model()->index(2, 0));
        // Sent to the viewport, where item views handle tooltips, with the position in both
        // viewport and screen coordinates.
        QHelpEvent dica(QEvent::ToolTip, linha.center(),
                        l->viewport()->mapToGlobal(linha.center()));
        QApplication::sendEvent(l->viewport(), &dica);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), janela::DicaSimples(j->DicaEntrada(2)));
        QVERIFY(QToolTip::text().contains("&lt;h1&gt;Tudo bem&lt;/h1&gt;"));
        QToolTip::hideText();

        // The long names do not fit; each row is drawn cut to the list's
        // width, with one "…", keeping the file name's end; and there is
        // nothing to scroll sideways.
        const QFontMetrics medida(l->font());
        // A precondition: if the name fitted, the checks on cut rows below would pass without
        // testing anything.
        QVERIFY(medida.horizontalAdvance(nome) > l->viewport()->width());
        QCOMPARE(l->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(l->horizontalScrollBar()->maximum(), 0);
        const QStringList vistos = TextosDesenhados(l->viewport());
        // One drawn line per entry is needed for vistos[i] to match item i, so all the rows must
        // be in view at this point.
        QCOMPARE(vistos.size(), l->count());
        for (int i = 0; i < l->count(); ++i) {
            const QString& texto = l->item(i)->text();
            const QString& visto = vistos[i];
            // right() is the last pixel inside the rectangle, so in a viewport 130 wide the
            // largest value allowed is 129.
            QVERIFY2(l->visualRect(l->model()->index(i, 0)).right() < l->viewport()->width(),
                     qPrintable(texto));
            QVERIFY2(medida.horizontalAdvance(visto) < l->viewport()->width(), qPrintable(visto));
            if (visto == texto) continue;
            QVERIFY2(visto.count(QChar(0x2026)) == 1, qPrintable(visto));
            // Takes what follows the "…". Together with the next two checks, this shows that the
            // drawn text is a true start and a true end of the name, with at least 4 characters
            // kept at the end, enough for ".txt".
            const QString fim = visto.mid(visto.indexOf(QChar(0x2026)) + 1);
            QVERIFY2(texto.endsWith(fim) && fim.size() >= 4, qPrintable(visto));
            QVERIFY2(texto.startsWith(visto.left(visto.indexOf(QChar(0x2026)))), qPrintable(visto));
        }

        // An entry added in this run says it is not in the stored archive yet.
        Escreve(pasta_->Caminho("novo.txt"), "n");
        j->File1->setPath(pasta_->raiz());
        // Clears whatever was selected, so that the click adds novo.txt alone.
        j->File1->clearSelection();
        j->File1->findItems("novo.txt", Qt::MatchExactly)[0]->setSelected(true);
        j->ButAdicionar->click();
        // The archive had four entries, rows 0 to 3, so the added file is row 4. Its tooltip gains
        // a third line saying it has not been saved yet.
        QCOMPARE(j->DicaEntrada(4),
                 pasta_->Caminho("novo.txt") + "\n1 byte\nainda não gravada no arquivo");

        // Rows enough for a vertical scroll bar, which narrows the list:
        // still nothing to scroll sideways, and every row inside.
        std::vector<std::string> muitas;
        for (int i = 0; i < 100; ++i)
            muitas.push_back(longo.toStdString() + std::to_string(i) + ".bin");
        j->DefineItens(ui::Controlo::List1, muitas, -1, false);
        // Gives the event loop time to lay out the new rows and show the scroll bar before the
        // geometry is read.
        QTest::qWait(50);
        QVERIFY(l->verticalScrollBar()->isVisible());
        QCOMPARE(l->horizontalScrollBar()->maximum(), 0);
        const QRect primeira = l->visualRect(l->model()->index(0, 0));
        // The row must end inside the narrowed viewport and still fill it to within 4 pixels. A
        // row laid out for the old width would fail the first part, and one that is too narrow the
        // second.
        QVERIFY2(primeira.right() < l->viewport()->width() &&
                     primeira.width() >= l->viewport()->width() - 4,
                 qPrintable(QString("%1 em %2").arg(primeira.width()).arg(l->viewport()->width())));
    }

    // A status line too long for its panel keeps its words before the path
    // and the path's last component; the path loses its middle, and the
    // panel's tooltip has the whole line.
    void painelGuardaAsPalavrasAntesDoCaminho() {
        auto j = Janela();
        const QString texto = "12 ficheiros extra\u00eddos para \"" + pasta_->raiz() +
                              "/uma/pasta/de/destino/bastante/comprida/final\"";
        j->DefinePainel(1, texto.toStdString());
        const QLabel* painel = j->StatusBar1->Etiqueta(1);
        const QString visto = painel->text();
        QVERIFY2(visto != texto, qPrintable(visto));
        QVERIFY2(visto.startsWith("12 ficheiros extra\u00eddos para \""), qPrintable(visto));
        QVERIFY2(visto.endsWith("/final\""), qPrintable(visto));
        QCOMPARE(visto.count(QChar(0x2026)), 1);
        QVERIFY(painel->fontMetrics().horizontalAdvance(visto) <= painel->contentsRect().width());
        QCOMPARE(j->StatusBar1->Painel(1), texto);
        QCOMPARE(painel->toolTip(), janela::DicaSimples(texto));
        // A screen reader gets the whole line, never the tooltip's markup.
        const auto descricao = [&] {
            return QAccessible::queryAccessibleInterface(const_cast<QLabel*>(painel))
                ->text(QAccessible::Description);
        };
        QCOMPARE(descricao(), texto);
        j->DefinePainel(1, "Feito.");
        QCOMPARE(descricao(), QString());
    }

    // Paths cut to a width keep their last component whole where it fits.
    void elisaoDeCaminhos_data() {
        QTest::addColumn<QString>("texto");
        // Widths in characters keep the rows meaningful whatever font the machine has; the test
        // multiplies them by the font's average character width.
        QTest::addColumn<int>("largura");  // in average characters
        QTest::addColumn<QString>("fim");  // what the cut text ends with
        QTest::newRow("cabe") << "/a/b.txt" << 40 << "/a/b.txt";
        // The name has 13 characters and "…/" adds 2, so it fits in about 20 once the folders are
        // dropped.
        QTest::newRow("pasta longa")
            << "/uma/pasta/muito/comprida/mesmo/rela\u00e7\u00e3o \u20ac.txt" << 20
            << "\u2026/rela\u00e7\u00e3o \u20ac.txt";
        // Shows that "\" also counts as a separator: "…\carta.txt" takes 11 characters out of 14.
        QTest::newRow("separador do Windows")
            << "C:\\dados\\de\\muitos\\anos\\carta.txt" << 14 << "\u2026\\carta.txt";
        // Here the last component alone exceeds the width, so the cut falls inside the name and
        // just its end is required.
        QTest::newRow("nome maior que tudo")
            << "/d/um_nome_de_ficheiro_enorme_que_nao_cabe.txt" << 12 << "txt";
        QTest::newRow("sem pasta") << "um_nome_de_ficheiro_enorme_sem_pasta.txt" << 12 << ".txt";
    }
    void elisaoDeCaminhos() {
        QFETCH(QString, texto);
        QFETCH(int, largura);
        QFETCH(QString, fim);
        const QFontMetrics medida(QApplication::font());
        const int px = largura * medida.averageCharWidth();
        const QString cortado = janela::ElideCaminho(texto, medida, px);
        QVERIFY2(cortado.endsWith(fim), qPrintable(cortado));
        QVERIFY(medida.horizontalAdvance(cortado) <= px);
        // Ties both directions together: a text that fits comes back unchanged, and one that does
        // not must be altered.
        QCOMPARE(cortado == texto, medida.horizontalAdvance(texto) <= px);
        if (cortado != texto) QCOMPARE(cortado.count(QChar(0x2026)), 1);
        // A name too long to show whole: the path loses its middle, so
        // its start shows before the "…" and the name's end after it.
        if (QTest::currentDataTag() == QByteArray("nome maior que tudo"))
            QVERIFY2(cortado.startsWith("/d/u"), qPrintable(cortado));
    }

    // Typing a name jumps in the folder list, whatever the indentation.
    void escreverSaltaNaListaDePastas() {
        for (const char* p : {"alfa", "beta", "bravo", "Brisa", "charlie"})
            QVERIFY(QDir(pasta_->raiz()).mkpath(p));
        auto j = Janela();
        QVERIFY(j->Dir1->setPath(pasta_->raiz()));
        const auto actual = [&] { return QDir(j->Dir1->Pasta(j->Dir1->currentRow())).dirName(); };
        // "beta" matches just the first letter, so landing on "bravo" shows that the two keys are
        // searched as one prefix.
        QTest::keyClicks(j->Dir1, "br");
        QCOMPARE(actual(), QString("bravo"));
        // Waits past Qt's typing interval so that "c" starts a new search instead of extending the
        // last one to "brc".
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(j->Dir1, "c");
        QCOMPARE(actual(), QString("charlie"));
        // Moving is not opening: the lists stay on their folder.
        QCOMPARE(j->Dir1->path(), pasta_->raiz());
        QCOMPARE(j->File1->path(), pasta_->raiz());
    }

    // The lists follow changes on disk in the folder they show, keeping the
    // selection of the files still there.
    void listasSeguemODisco() {
        QVERIFY(QDir(pasta_->raiz()).mkpath("vista/fica"));
        const QString vista = pasta_->Caminho("vista");
        Escreve(vista + "/a.txt", "a");
        Escreve(vista + "/b.txt", "b");
        auto j = Janela();
        // Setting the folder list's path also moves the file list, which is why File1 has rows to
        // select below.
        QVERIFY(j->Dir1->setPath(vista));
        // Both helpers read the lists anew on each call, which lets QTRY_COMPARE and QTRY_VERIFY
        // poll them until the change on disk shows up.
        const auto ficheiros = [&] {
            QStringList r;
            for (int i = 0; i < j->File1->count(); ++i) r << j->File1->item(i)->text();
            return r;
        };
        const auto pastas = [&] {
            QStringList r;
            for (int i = 0; i < j->Dir1->count(); ++i) r << j->Dir1->Pasta(i);
            return r;
        };
        // Row 1 is b.txt. Once a.txt is removed it moves up to row 0, so the selection has to
        // follow the file's name and not its row number.
        j->File1->item(1)->setSelected(true);
        Escreve(vista + "/c.txt", "c");
        QFile::remove(vista + "/a.txt");
        QVERIFY(QDir(vista).mkdir("nova"));
        QTRY_COMPARE(ficheiros(), (QStringList{"b.txt", "c.txt"}));
        QTRY_VERIFY(pastas().contains(vista + "/nova"));
        QCOMPARE(j->File1->selectedItems().size(), 1);
        QCOMPARE(j->File1->selectedItems()[0]->text(), QString("b.txt"));
        QCOMPARE(j->Dir1->path(), vista);

        // The shown folder goes away: the lists move up to its parent.
        QVERIFY(j->Dir1->setPath(vista + "/nova"));
        QVERIFY(QDir(vista + "/nova").removeRecursively());
        // The change on disk is noticed through the event loop, hence the retry. When Dir1 has
        // moved up, File1 must already be on the same folder.
        QTRY_COMPARE(j->Dir1->path(), vista);
        QCOMPARE(j->File1->path(), vista);
        QTRY_COMPARE(ficheiros(), (QStringList{"b.txt", "c.txt"}));
    }
};

// The test class is declared in a .cpp file, so its meta-object code has to be included here,
// after the class. QtTest finds the test slots through it.
PACOTIM_TESTE_MAIN(ArranqueTest)
#include "arranque_test.moc"
