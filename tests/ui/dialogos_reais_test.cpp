// The real Qt dialogs, filled in while they are open: the start-up file-open
// dialog, the folder chooser and the message box.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

#include "apoio.h"
#include "platform/janela/controlos.h"
#include "ui/GUImain.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {

// Answers the modal dialogs as they open, one step per dialog, in order.
class Guiao : public QObject {
  public:
    std::deque<std::function<void(QWidget*)>> passos;
    int feitos = 0;

    Guiao() {
        temporizador_.setInterval(20);
        connect(&temporizador_, &QTimer::timeout, this, [this] {
            QWidget* m = QApplication::activeModalWidget();

            if (!m || m == ultimo_ || !m->isVisible() || passos.empty()) return;
            ultimo_ = m;
            auto passo = std::move(passos.front());
            passos.pop_front();
            ++feitos;
            passo(m);
        });
        temporizador_.start();
    }

  private:
    QTimer temporizador_;
    QPointer<QWidget> ultimo_;
};

QLineEdit* CaixaDoNome(QWidget* dialogo) {
    return dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void Escreve(QWidget* dialogo, const QString& texto) {
    // Pasted into the name box, as typing a whole path key by key lets the
    // completer split it; then confirmed with the accept button.
    QLineEdit* caixa = CaixaDoNome(dialogo);
    QVERIFY(caixa);
    caixa->setFocus();
    caixa->selectAll();
    caixa->insert(texto);
    auto* botoes = dialogo->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(botoes);
    for (QAbstractButton* b : botoes->buttons()) {
        if (botoes->buttonRole(b) == QDialogButtonBox::AcceptRole) {
            QVERIFY2(QTest::qWaitFor([b] { return b->isEnabled(); }, 2000),
                     qPrintable(caixa->text()));
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    }
    QFAIL("sem botão de aceitar");
}

}  // namespace

class DialogosReaisTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PastaDeTeste> pasta_;

  private slots:
    void init() { pasta_ = std::make_unique<PastaDeTeste>(); }
    void cleanup() { pasta_.reset(); }

    void arranqueComODialogoReal() {
        EscreveArquivo(pasta_->Caminho("copias.trf"), {{"/d/a.txt", "abc"}, {"/d/b", "b"}});
        Guiao guiao;
        bool visto = false;
        guiao.passos.push_back([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Seleccione o Ficheiro trf para Abrir/Criar"));
            QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
            QCOMPARE(d->nameFilters(), QStringList{"Ficheiro trf (*.trf)"});
            QCOMPARE(d->directory().absolutePath(), pasta_->Caminho("casa"));
            QCOMPARE(CaixaDoNome(d)->text(), QString("Default.trf"));
            visto = true;
            Escreve(d, pasta_->Caminho("copias.trf"));
        });
        GUImain j;
        QVERIFY(j.Carrega());
        QVERIFY(visto);
        QCOMPARE(j.Frame1->title(), QString("copias.trf:"));
        QCOMPARE(j.List1->count(), 2);
        QVERIFY(j.ButExtrair->isEnabled());
    }

    // Confirming without changes gives Default.trf in the home folder; a
    // name that does not exist is accepted without a question.
    void arranqueConfirmandoOPreDefinido() {
        Guiao guiao;
        guiao.passos.push_back([](QWidget* m) {
            auto* botoes = m->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(botoes);
            botoes->buttons().first()->click();
        });
        GUImain j;
        QVERIFY(j.Carrega());
        QCOMPARE(guiao.feitos, 1);
        QCOMPARE(j.trf1->nomeTrf(), pasta_->Caminho("casa/Default.trf").toStdString());
        QCOMPARE(j.Frame1->title(), QString("Default.trf:"));
        QVERIFY(!j.ButExtrair->isEnabled());
        QCOMPARE(QDir::currentPath(), pasta_->raiz());
    }

    void arranqueCancelado() {
        Guiao guiao;
        guiao.passos.push_back([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
        GUImain j;
        QVERIFY(!j.Carrega());
        QVERIFY(j.erroArranque().isEmpty());
        QVERIFY(!QFile::exists(pasta_->Caminho("casa/Default.trf")));
    }

    void extrairComOEscolhedorReal() {
        EscreveArquivo(pasta_->Caminho("copias.trf"),
                       {{"/d/a.txt", "abc"}, {"/d/..", "mau"}, {"/d/c.txt", "c"}});
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        GUImain j;
        QVERIFY(j.Carrega(pasta_->Caminho("copias.trf")));
        j.show();
        QVERIFY(QTest::qWaitForWindowExposed(&j));

        Guiao guiao;
        QString mensagem;
        guiao.passos.push_back([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Indique a directoria para extrair os ficheiros"));
            QCOMPARE(d->fileMode(), QFileDialog::Directory);
            QVERIFY(d->testOption(QFileDialog::ShowDirsOnly));
            QCOMPARE(d->parentWidget(), static_cast<QWidget*>(&j));
            QVERIFY(d->isModal());
            Escreve(d, destino);
        });
        guiao.passos.push_back([&](QWidget* m) {
            auto* caixa = qobject_cast<QMessageBox*>(m);
            QVERIFY(caixa);
            mensagem = caixa->text();
            caixa->button(QMessageBox::Ok)->click();
        });
        j.List1->selectAll();
        j.ButExtrair->click();
        QCOMPARE(guiao.feitos, 2);
        // Stopped at the entry with no file name: the one before is out.
        QCOMPARE(QDir(destino).entryList(QDir::Files), QStringList{"a.txt"});
        QCOMPARE(Le(destino + "/a.txt"), QByteArray("abc"));
        QVERIFY(mensagem.contains("/d/.."));
        QVERIFY(!QFile::exists(pasta_->Caminho("mau")));
        QVERIFY(!j.Ocupado());

        // Cancelling the chooser writes nothing.
        QFile::remove(destino + "/a.txt");
        guiao.passos.push_back([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
        j.ButExtrair->click();
        QCOMPARE(guiao.feitos, 3);
        QVERIFY(QDir(destino).entryList(QDir::Files).isEmpty());
        QCOMPARE(j.StatusBar1->Painel(2), QString());
        j.close();
    }
};

QTEST_MAIN(DialogosReaisTest)
#include "dialogos_reais_test.moc"
