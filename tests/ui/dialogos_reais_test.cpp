// The real Qt dialogs, filled in while they are open: the start-up file-open
// dialog, the folder chooser and the message boxes.
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <functional>
#include <memory>

#include "apoio.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {

// Answers the modal dialogs as they open, one step per dialog, in order.
class Guiao : public QObject {
  public:
    // Steps still to run, taken from the front. Each gets the modal widget as a plain QWidget and
    // casts it itself. A step has to be queued before the call that opens its dialog, since that
    // call does not return until the dialog closes.
    std::deque<std::function<void(QWidget*)>> passos;
    // Steps started, not steps passed: it goes up before the step runs, so a test comparing it
    // learns how many dialogs were answered.
    int feitos = 0;

    // The timer polls every 20 ms. A modal dialog runs its own event loop inside the call that
    // opened it, so timeouts still arrive while the test is blocked there, and that is where the
    // steps run.
    Guiao() {
        temporizador_.setInterval(20);
        connect(&temporizador_, &QTimer::timeout, this, [this] {
            QWidget* m = QApplication::activeModalWidget();

            // A dialog can stay active over several ticks after its step, and without the
            // comparison with ultimo_ it would use up the step meant for the next dialog. With no
            // steps left nothing is answered, and an unexpected dialog stays open.
            if (!m || m == ultimo_ || !m->isVisible() || passos.empty()) return;
            ultimo_ = m;
            // Moved out and popped before it is called, so the running step owns its captures and
            // may itself add to the queue.
            auto passo = std::move(passos.front());
            passos.pop_front();
            ++feitos;
            passo(m);
            // A step that failed leaves no dialog open behind it.
            if (QTest::currentTestFailed())
                if (auto* d = qobject_cast<QDialog*>(m); d && d->isVisible()) d->reject();
        });
        // Runs for as long as the object lives, so a Guiao has to be in scope during every call
        // that opens a dialog.
        temporizador_.start();
    }

  private:
    QTimer temporizador_;
    // A QPointer, as it goes null when the dialog is destroyed: a later dialog built at the same
    // address is still taken as a new one.
    QPointer<QWidget> ultimo_;
};

// Every word of a file dialog that a program can set: its labels, its
// buttons, the columns and the tool buttons' tips, in European Portuguese.
void VerificaPalavras(QFileDialog* d, const QString& aceitar, const QString& nome) {
    QCOMPARE(d->labelText(QFileDialog::LookIn), QString("Pasta:"));
    QCOMPARE(d->labelText(QFileDialog::FileName), nome);
    QCOMPARE(d->labelText(QFileDialog::FileType), QString("Ficheiros do tipo:"));
    QCOMPARE(d->labelText(QFileDialog::Accept), aceitar);
    QCOMPARE(d->labelText(QFileDialog::Reject), QString("Cancelar"));
    // The name Qt gives the button box inside its own file dialog. It is there only when the
    // widget dialog is used, not the platform's native one.
    auto* botoes = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(botoes);
    QStringList legendas;
    for (QAbstractButton* b : botoes->buttons()) legendas << SemAtalho(b->text());
    // Both lists are sorted because the order of the buttons is not part of this check, only their
    // words.
    legendas.sort();
    QStringList esperadas{aceitar, "Cancelar"};
    esperadas.sort();
    QCOMPARE(legendas, esperadas);
    QVERIFY(d->proxyModel());
    QStringList colunas;
    // Read through the proxy model, which is what the dialog's views show, so a heading translated
    // there is seen here. The four columns are those of Qt's file system model.
    for (int c = 0; c < 4; ++c)
        colunas << d->proxyModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(colunas, (QStringList{"Nome", "Tamanho", "Tipo", "Data de modificação"}));
    QVERIFY(d->iconProvider());
    QCOMPARE(d->iconProvider()->type(QFileInfo(d->directory().absolutePath())), QString("Pasta"));
    // A provider that changes the type names must still give a picture for the folder, so the icon
    // is checked beside the text.
    QVERIFY(!d->iconProvider()->icon(QFileInfo(d->directory().absolutePath())).isNull());
    QStringList dicas;
    // Object names of the tool buttons inside Qt's dialog. The tips are collected in this order,
    // so the expected list below has to keep it.
    for (const char* b : {"backButton", "forwardButton", "toParentButton", "newFolderButton",
                          "listModeButton", "detailModeButton"}) {
        auto* botao = d->findChild<QToolButton*>(QString::fromLatin1(b));
        QVERIFY2(botao, b);
        dicas << botao->toolTip();
    }
    QCOMPARE(dicas, (QStringList{"Recuar", "Avançar", "Pasta acima", "Criar uma pasta",
                                 "Vista de lista", "Vista de detalhe"}));
}

// Gives null when the dialog has no such child, as with a native dialog; Escreve checks for that,
// while the callers that read the text directly do not.
QLineEdit* CaixaDoNome(QWidget* dialogo) {
    return dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// A failed check in here returns from this function only, and the calling step goes on. Guiao then
// sees the failure and rejects the dialog if it is still open, so the test is not left waiting.
void Escreve(QWidget* dialogo, const QString& texto) {
    // Pasted into the name box, as typing a whole path key by key lets the
    // completer split it; then confirmed with the accept button.
    QLineEdit* caixa = CaixaDoNome(dialogo);
    QVERIFY(caixa);
    caixa->setFocus();
    // The box may already hold a proposed name such as Default.trf. With everything selected,
    // insert replaces it; without this the path would be added to that name.
    caixa->selectAll();
    caixa->insert(texto);
    auto* botoes = dialogo->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(botoes);
    for (QAbstractButton* b : botoes->buttons()) {
        // Found by role, as the label changes with the dialog: "Abrir", "Escolher" or "Gravar".
        if (botoes->buttonRole(b) == QDialogButtonBox::AcceptRole) {
            // A click on a disabled button does nothing, and the dialog would stay open. The wait
            // handles events for up to 2 seconds so the dialog can react to the new text; on
            // failure the text in the box is printed.
            QVERIFY2(QTest::qWaitFor([b] { return b->isEnabled(); }, 2000),
                     qPrintable(caixa->text()));
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    }
    QFAIL("sem botão de aceitar");
}

}  // namespace

// QtTest runs each private slot as a test of its own, with init before it and cleanup after it, so
// no test sees files left by another.
class DialogosReaisTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PastaDeTeste> pasta_;

  private slots:
    // The tests take the root of this new folder to be the current folder as well: the start-up
    // dialog opens there and Default.trf is resolved against it.
    void init() { pasta_ = std::make_unique<PastaDeTeste>(); }
    void cleanup() { pasta_.reset(); }

    // Carrega without a path opens the dialog and blocks until it is answered, so the step is
    // queued first. The checks after it show that the chosen archive was really loaded, with its
    // two entries listed.
    void arranqueComODialogoReal() {
        EscreveArquivo(pasta_->Caminho("copias.trf"), {{"/d/a.txt", "abc"}, {"/d/b", "b"}});
        Guiao guiao;
        // QVERIFY and QCOMPARE inside a step leave only the lambda. This flag is set after the
        // step's own comparisons, so the test can tell that they were reached and passed.
        bool visto = false;
        guiao.passos.push_back([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Seleccione o Ficheiro trf para Abrir/Criar"));
            // The child widgets looked up by name below exist only in Qt's own dialog, so this
            // option is needed for the rest of the step.
            QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
            // AnyFile allows a name that does not exist yet, which is how a new archive is started
            // from an open dialog.
            QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
            QCOMPARE(d->nameFilters(), QStringList{"Ficheiro trf (*.trf)"});
            QCOMPARE(d->directory().absolutePath(), pasta_->raiz());
            QCOMPARE(CaixaDoNome(d)->text(), QString("Default.trf"));
            VerificaPalavras(d, "Abrir", "Nome do ficheiro:");
            visto = true;
            Escreve(d, pasta_->Caminho("copias.trf"));
        });
        qt::JanelaQt j;
        QVERIFY(j.Carrega());
        QVERIFY(visto);
        QCOMPARE(j.Frame1->title(), QString("copias.trf:"));
        QCOMPARE(j.List1->count(), 2);
        QVERIFY(j.ButExtrair->isEnabled());
    }

    // Confirming without changes gives Default.trf in the current folder; a
    // name that does not exist is accepted without a question.
    void arranqueConfirmandoOPreDefinido() {
        Guiao guiao;
        guiao.passos.push_back([](QWidget* m) {
            auto* botoes = m->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(botoes);
            // The first button listed has to be the accepting one: the test then expects Carrega
            // to succeed.
            botoes->buttons().first()->click();
        });
        qt::JanelaQt j;
        QVERIFY(j.Carrega());
        QCOMPARE(guiao.feitos, 1);
        QCOMPARE(j.Comportamento().trf1->nomeTrf(), pasta_->Caminho("Default.trf").toStdString());
        QCOMPARE(j.Frame1->title(), QString("Default.trf:"));
        // Default.trf does not exist in the new folder, so the archive starts empty and there is
        // nothing to extract.
        QVERIFY(!j.ButExtrair->isEnabled());
        QCOMPARE(QDir::currentPath(), pasta_->raiz());
    }

    // Cancelling is not an error: Carrega returns false with erroArranque empty, which tells it
    // apart from a failed start, and no Default.trf is left on disk.
    void arranqueCancelado() {
        Guiao guiao;
        guiao.passos.push_back([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
        qt::JanelaQt j;
        QVERIFY(!j.Carrega());
        QVERIFY(j.erroArranque().isEmpty());
        QVERIFY(!QFile::exists(pasta_->Caminho("Default.trf")));
    }

    // Given a path, Carrega needs no dialog, so Guiao is created only once the window is up. The
    // middle entry ends in "..", which gives no file name to write to, and its "<b>" would show as
    // markup if the message were rich text.
    void extrairComOEscolhedorReal() {
        EscreveArquivo(pasta_->Caminho("copias.trf"),
                       {{"/d/a.txt", "abc"}, {"/d/<b>/..", "mau"}, {"/d/c.txt", "c"}});
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        qt::JanelaQt j;
        QVERIFY(j.Carrega(pasta_->Caminho("copias.trf")));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));

        Guiao guiao;
        // Copied out in the step and checked after the click returns, when the box has been
        // closed.
        QString mensagem;
        guiao.passos.push_back([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Indique a directoria para extrair os ficheiros"));
            QCOMPARE(d->fileMode(), QFileDialog::Directory);
            QVERIFY(d->testOption(QFileDialog::ShowDirsOnly));
            QCOMPARE(d->parentWidget(), static_cast<QWidget*>(&j));
            QVERIFY(d->isModal());
            // It opens on the folder the lists show.
            QCOMPARE(d->directory().absolutePath(), pasta_->raiz());
            VerificaPalavras(d, "Escolher", "Nome da pasta:");
            Escreve(d, destino);
        });
        guiao.passos.push_back([&](QWidget* m) {
            auto* caixa = qobject_cast<QMessageBox*>(m);
            QVERIFY(caixa);
            mensagem = caixa->text();
            // With automatic detection Qt could take "<b>" in an entry name for HTML and hide it
            // from the user.
            QCOMPARE(caixa->textFormat(), Qt::PlainText);
            caixa->button(QMessageBox::Ok)->click();
        });
        j.List1->selectAll();
        // Returns only after both the chooser and the message have been answered, so the files can
        // be checked at once.
        j.ButExtrair->click();
        QCOMPARE(guiao.feitos, 2);
        // The entry with no file name is passed over; the others are out.
        QCOMPARE(QDir(destino).entryList(QDir::Files), (QStringList{"a.txt", "c.txt"}));
        QCOMPARE(Le(destino + "/a.txt"), QByteArray("abc"));
        QVERIFY(mensagem.contains("\"/d/<b>/..\""));
        QVERIFY(!QFile::exists(pasta_->Caminho("mau")));
        QVERIFY(!j.EmCurso());

        // Cancelling the chooser writes nothing.
        QFile::remove(destino + "/a.txt");
        QFile::remove(destino + "/c.txt");
        // The same Guiao goes on with a new step. Its queue was empty and its counter stood at 2,
        // so one more dialog brings it to 3.
        guiao.passos.push_back([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
        j.ButExtrair->click();
        QCOMPARE(guiao.feitos, 3);
        QVERIFY(QDir(destino).entryList(QDir::Files).isEmpty());
        QCOMPARE(j.StatusBar1->Painel(2), QString());
        j.close();
    }

    // The real question boxes: plain text, the buttons in order, Enter's
    // button, and the answer given back. Closing a changed archive asks;
    // "Não" keeps the window, "Sim" closes it.
    void perguntaAoFechar() {
        EscreveArquivo(pasta_->Caminho("copias.trf"), {{"<h1>Tudo bem</h1>", "abc"}, {"b", "b"}});
        qt::JanelaQt j;
        QVERIFY(j.Carrega(pasta_->Caminho("copias.trf")));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        j.List1->item(1)->setSelected(true);
        // Removing an entry is what marks the archive as changed; the question on closing depends
        // on it.
        j.butRemover->click();

        Guiao guiao;
        const auto responde = [&](const QString& qual) {
            // qual is copied because the step runs long after responde has returned and its
            // parameter is gone. The other captures are locals of the test, which outlive the
            // step.
            guiao.passos.push_back([&, qual](QWidget* m) {
                auto* caixa = qobject_cast<QMessageBox*>(m);
                QVERIFY(caixa);
                QCOMPARE(caixa->windowTitle(), QString("Pacotim: sair sem gravar"));
                // The box's lines are broken to its width by the window's
                // rule, at spaces here.
                QCOMPARE(caixa->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
                         QString("O arquivo foi alterado. Sair sem gravar as alterações?"));
                QCOMPARE(caixa->textFormat(), Qt::PlainText);
                QStringList botoes;
                for (QAbstractButton* b : caixa->buttons()) botoes << SemAtalho(b->text());
                // Not sorted, unlike in VerificaPalavras: here the order is part of what is
                // checked.
                QCOMPARE(botoes, (QStringList{"Sim", "Não"}));
                QCOMPARE(SemAtalho(caixa->defaultButton()->text()), QString("Não"));
                for (QAbstractButton* b : caixa->buttons())
                    if (SemAtalho(b->text()) == qual) QTest::mouseClick(b, Qt::LeftButton);
            });
        };
        responde("Não");
        QVERIFY(!j.close());
        QCOMPARE(guiao.feitos, 1);
        QVERIFY(j.isVisible());
        responde("Sim");
        // The question comes a second time, so answering "Não" did not clear the changed state.
        QVERIFY(j.close());
        QCOMPARE(guiao.feitos, 2);
        QVERIFY(j.Descarregada());
    }

    // A question and a message with short texts and long titles: each box
    // is wide enough for the window manager to show its title whole.
    void caixasComOTituloInteiro() {
        janela::DialogosQt dialogos;
        const QString titulo = "Pacotim: interromper a grava\u00e7\u00e3o do arquivo";
        Guiao guiao;
        for (int i = 0; i < 2; ++i) {
            guiao.passos.push_back([&](QWidget* m) {
                auto* caixa = qobject_cast<QMessageBox*>(m);
                QVERIFY(caixa);
                QCOMPARE(caixa->windowTitle(), titulo);
                QVERIFY2(caixa->width() >= janela::LarguraDoTitulo(*caixa, titulo),
                         qPrintable(QString::number(caixa->width())));
                // The last button serves both boxes: in the question it is the second one, index
                // 1, and in the message it closes the box.
                caixa->buttons().constLast()->click();
            });
        }
        janela::Pergunta p;
        p.titulo = titulo;
        p.texto = "Parar?";
        p.botoes = QStringList{"&Sim", "&N\u00e3o"};
        // Indices into botoes, counted from 0: both Enter and Escape stand for "Não". Pergunta
        // returns the same kind of index, hence the 1 expected below.
        p.defeito = p.escape = 1;
        QCOMPARE(dialogos.Pergunta(nullptr, p), 1);
        dialogos.Mensagem(nullptr, titulo, "Feito.");
        QCOMPARE(guiao.feitos, 2);
    }

    // A long message: the box shows it in the lines the window's rule
    // broke, none broken again by Qt, and no path is broken after its
    // first "/" (a line ending in "\"/").
    void mensagemLongaPartidaNosSeparadores() {
        janela::DialogosQt dialogos;
        Guiao guiao;
        QString visto;
        // Starts as true so that a step that stops before reading the label makes the test fail
        // rather than pass on an unset value.
        bool quebrou = true;
        int largura = 0, cabe = 0;
        guiao.passos.push_back([&](QWidget* m) {
            auto* caixa = qobject_cast<QMessageBox*>(m);
            QVERIFY(caixa);
            // The name QMessageBox gives its text label. The label is needed because its font and
            // inner width decide whether a line fits.
            auto* rotulo = caixa->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(rotulo);
            visto = caixa->text();
            quebrou = rotulo->wordWrap();
            for (const QString& l : visto.split(QLatin1Char('\n')))
                largura = std::max(largura, rotulo->fontMetrics().horizontalAdvance(l));
            cabe = rotulo->contentsRect().width();
            caixa->buttons().constLast()->click();
        });
        QString texto = "Uma entrada não foi extraída:\n  \"/d/b\": já existe a pasta ";
        // Three paths of 12, 13 and 14 folders after "/tmp", so they differ in length and the
        // breaks fall in different places. The first has 91 characters with its opening quote: 5,
        // then ten parts of 7 and two of 8.
        for (int n = 0; n < 3; ++n) {
            QString caminho = "\"/tmp";
            for (int i = 0; i < 12 + n; ++i) caminho += "/pasta" + QString::number(i);
            texto += caminho + "\" e ";
        }
        dialogos.Mensagem(nullptr, "Pacotim", texto);
        QCOMPARE(guiao.feitos, 1);
        QVERIFY2(!quebrou, qPrintable(visto));
        QVERIFY2(largura <= cabe, qPrintable(QString("%1 > %2").arg(largura).arg(cabe)));
        QVERIFY2(visto.contains(QLatin1Char('\n')), qPrintable(visto));
        for (const QString& l : visto.split(QLatin1Char('\n')))
            QVERIFY2(!l.endsWith("\"/"), qPrintable(visto));
        QString junto = visto;
        // Breaking may turn spaces into line ends and indent what follows, so both sides are
        // compared without either: no other character may be lost or added. remove changes the
        // string in place, so it works on copies.
        QCOMPARE(junto.remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                 QString(texto).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
    }

    // The question's and the message's pictures are as sharp as the
    // screen: at Qt scale 2 (a run of its own) each device pixel is drawn,
    // none enlarged from a 32 px picture.
    void iconesNaDensidadeDoEcra() {
        janela::DialogosQt dialogos;
        Guiao guiao;
        // Pictures, ratios and sizes are kept per box and compared at the end, as each box is
        // closed by its own step. Index 0 is the plain question, 1 the warning and 2 the message.
        QList<QPixmap> vistos;
        QList<qreal> densidades;
        QList<int> lados;
        for (int i = 0; i < 3; ++i) {
            guiao.passos.push_back([&](QWidget* m) {
                auto* caixa = qobject_cast<QMessageBox*>(m);
                QVERIFY(caixa);
                auto* rotulo = caixa->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
                QVERIFY(rotulo);
                vistos << rotulo->pixmap();
                densidades << caixa->devicePixelRatio();
                lados << caixa->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, caixa);
                caixa->buttons().constLast()->click();
            });
        }
        janela::Pergunta p;
        p.titulo = "Pacotim";
        p.texto = "Parar?";
        p.botoes = QStringList{"&Sim", "&N\u00e3o"};
        dialogos.Pergunta(nullptr, p);
        // Only the icon changes between the two questions, so a difference in the pictures comes
        // from it alone.
        p.icone = janela::Pergunta::Icone::Aviso;
        dialogos.Pergunta(nullptr, p);
        dialogos.Mensagem(nullptr, "Pacotim", "Feito.");
        QCOMPARE(guiao.feitos, 3);
        // With the variable unset this is 1, and the boxes must then report a ratio of exactly 1.
        const qreal escala = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!vistos[i].isNull());
            QCOMPARE(densidades[i], escala);
            QCOMPARE(vistos[i].devicePixelRatio(), densidades[i]);
            // The style's metric is in logical pixels and the pixmap's width in device pixels: a
            // metric of 32 at scale 2 needs a picture 64 wide.
            QCOMPARE(vistos[i].width(), qRound(lados[i] * densidades[i]));
            QCOMPARE(vistos[i].height(), qRound(lados[i] * densidades[i]));
        }
        // The question and the warning are not one picture.
        QVERIFY(vistos[0].toImage() != vistos[1].toImage());
        QCOMPARE(vistos[1].toImage(), vistos[2].toImage());
    }

    // The overwrite question, answered with "Não substituir" in the real
    // box: the existing file stays byte for byte, the other is written.
    void perguntaDeSubstituicao() {
        EscreveArquivo(pasta_->Caminho("copias.trf"), {{"/d/<h1>x", "novo"}, {"/d/b", "b"}});
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        // Qualified to name the helper that writes a file, as the Escreve above fills in a dialog.
        // The file has the name the first entry will be extracted to, which is what brings up the
        // question.
        pacotim::teste::Escreve(destino + "/<h1>x", "a obra do utilizador");
        qt::JanelaQt j;
        QVERIFY(j.Carrega(pasta_->Caminho("copias.trf")));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        Guiao guiao;
        guiao.passos.push_back([&](QWidget* m) { Escreve(m, destino); });
        guiao.passos.push_back([&](QWidget* m) {
            auto* caixa = qobject_cast<QMessageBox*>(m);
            QVERIFY(caixa);
            QCOMPARE(caixa->textFormat(), Qt::PlainText);
            QVERIFY(caixa->text().contains("\"<h1>x\""));
            QStringList botoes;
            for (QAbstractButton* b : caixa->buttons()) botoes << SemAtalho(b->text());
            QCOMPARE(botoes, (QStringList{"Substituir", "Não substituir", "Cancelar"}));
            QCOMPARE(SemAtalho(caixa->defaultButton()->text()), QString("Não substituir"));
            // The key goes to the box and not to a button, so this also shows that Enter really
            // triggers the default one.
            QTest::keyClick(caixa, Qt::Key_Return);
        });
        j.List1->selectAll();
        j.ButExtrair->click();
        // The chooser and one question: "b" has no file in its way and is written without asking.
        QCOMPARE(guiao.feitos, 2);
        QCOMPARE(Le(destino + "/<h1>x"), QByteArray("a obra do utilizador"));
        QCOMPARE(Le(destino + "/b"), QByteArray("b"));
        // No steps are left, so the close must go through unasked: extracting does not count as
        // changing the archive.
        QVERIFY(j.close());
    }

    // A failed save, then the real save dialog: the archive goes there.
    void gravarNoutroSitioComODialogoReal() {
        QVERIFY(QDir(pasta_->raiz()).mkpath("some"));
        pacotim::teste::Escreve(pasta_->Caminho("f.txt"), "f");
        qt::JanelaQt j;
        // The archive does not exist yet, but its folder does, so it opens as a new one.
        QVERIFY(j.Carrega(pasta_->Caminho("some/novo.trf")));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));
        j.File1->selectAll();
        j.ButAdicionar->click();
        // With its folder gone the archive can no longer be written where it was opened, which
        // makes the save below fail and offer another place.
        QVERIFY(QDir(pasta_->Caminho("some")).removeRecursively());
        Guiao guiao;
        guiao.passos.push_back([&](QWidget* m) {
            auto* caixa = qobject_cast<QMessageBox*>(m);
            QVERIFY(caixa);
            QCOMPARE(caixa->textFormat(), Qt::PlainText);
            for (QAbstractButton* b : caixa->buttons())
                if (SemAtalho(b->text()) == "Gravar noutro sítio...")
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        guiao.passos.push_back([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
            // The dialog proposes the archive's own file name, so the user only has to choose
            // another folder.
            QCOMPARE(CaixaDoNome(d)->text(), QString("novo.trf"));
            VerificaPalavras(d, "Gravar", "Nome do ficheiro:");
            // Typed without an extension; the archive is looked for below as outro.trf, so the
            // ending has to be added on the way.
            Escreve(d, pasta_->Caminho("outro"));
        });
        // One click goes through the failed save, the message box and the save dialog before it
        // returns; the window is then unloaded, as after a save that worked the first time.
        j.butGravarSair->click();
        QCOMPARE(guiao.feitos, 2);
        QVERIFY(j.Descarregada());
        QCOMPARE(Entradas(pasta_->Caminho("outro.trf")).size(), 1u);
    }
};

// A Q_OBJECT class declared in a .cpp needs moc's output included in that same file, after the
// class, or its meta-object is missing when linking.
PACOTIM_TESTE_MAIN(DialogosReaisTest)
#include "dialogos_reais_test.moc"
