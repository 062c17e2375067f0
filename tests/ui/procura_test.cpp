// The Qt face of the entry list's find field and context menu: the field
// floats over the list's bottom edge and moves no control, the keys reach
// the behaviour, and the menu opens from the mouse and the keyboard. What
// they decide is tested without Qt (janela_vista_test.cpp).
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

#include "apoio.h"
#include "ui/acessivel.h"
#include "ui/qt/JanelaQt.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {

QStringList Itens(const QListWidget* l) {
    QStringList r;
    for (int i = 0; i < l->count(); ++i) r << l->item(i)->text();
    return r;
}

// Every widget's place in the window but the find field's own.
std::map<QWidget*, QRect> Lugares(QWidget& janela, QWidget* excepto) {
    std::map<QWidget*, QRect> r;
    for (QWidget* w : janela.findChildren<QWidget*>())
        if (w != excepto && !excepto->isAncestorOf(w) && w->isVisible())
            r[w] = QRect(w->mapTo(&janela, QPoint(0, 0)), w->size());
    return r;
}

}  // namespace

class ProcuraTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PastaDeTeste> pasta_;
    DialogosTeste dialogos_;

    std::unique_ptr<qt::JanelaQt> Aberta(int n) {
        std::vector<Registo> registos;
        for (int i = 0; i < n; ++i)
            registos.push_back({QByteArray("/d/f") + QByteArray::number(i), "x"});
        EscreveArquivo(pasta_->Caminho("arquivo.trf"), registos);
        qt::ServicosJanela s;
        s.dialogos = &dialogos_;
        auto j = std::make_unique<qt::JanelaQt>(s);
        if (!j->Carrega(pasta_->Caminho("arquivo.trf"))) return nullptr;
        j->activateWindow();
        if (!QTest::qWaitForWindowExposed(j.get())) return nullptr;
        return j;
    }

    // Opens the context menu with f and returns the texts it showed and
    // whether each was enabled, choosing the item escolher (or none).
    struct Menu {
        QStringList textos;
        QList<bool> activos;
        QString nome, descricao;
    };
    Menu Abre(qt::JanelaQt& j, const std::function<void()>& f, const QString& escolher = {}) {
        Menu m;
        QTimer::singleShot(0, &j, [&] {
            QMenu* menu = j.MenuAberto;
            if (!menu) return;
            m.nome = menu->accessibleName();
            m.descricao = menu->accessibleDescription();
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                m.textos << a->text();
                m.activos << a->isEnabled();
                if (a->text() == escolher) menu->setActiveAction(a);
            }
            QTest::keyClick(menu, escolher.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        });
        f();
        return m;
    }

  private slots:
    void init() {
        pasta_ = std::make_unique<PastaDeTeste>();
        dialogos_ = DialogosTeste();
    }
    void cleanup() { pasta_.reset(); }

    // A letter typed in the list opens the field over its bottom edge; the
    // other controls stay where they were. Typing narrows the list, the
    // field shows the count, and Escape closes it without asking anything.
    void campoFlutuaENaoMoveNada() {
        auto j = Aberta(300);
        QVERIFY(j);
        QVERIFY(!j->Procura->isVisible());
        const std::map<QWidget*, QRect> antes = Lugares(*j, j->Procura);
        j->List1->setFocus();
        QTest::keyClick(j->List1, Qt::Key_F);
        QVERIFY(j->Procura->isVisible());
        QVERIFY(j->Procura->hasFocus());
        QCOMPARE(j->Procura->text(), QString("f"));
        QCOMPARE(Lugares(*j, j->Procura), antes);
        // Inside the list, along its bottom edge, and above it.
        const QRect lista = j->List1->geometry();
        const QRect campo = j->Procura->geometry();
        QCOMPARE(j->Procura->parentWidget(), j->List1->parentWidget());
        QVERIFY(lista.contains(campo));
        QCOMPARE(campo.bottom(), lista.bottom() - j->List1->frameWidth());
        QVERIFY(campo.height() < lista.height() / 3);
        QCOMPARE(j->List1->parentWidget()->children().last(), j->Procura);
        QCOMPARE(j->ContagemProcura->text(), QString("300 de 300"));
        QVERIFY(j->Procura->rect().contains(j->ContagemProcura->geometry()));

        QTest::keyClicks(j->Procura, "29");
        QCOMPARE(Itens(j->List1), (QStringList{"/d/f29", "/d/f290", "/d/f291", "/d/f292",
                                               "/d/f293", "/d/f294", "/d/f295", "/d/f296",
                                               "/d/f297", "/d/f298", "/d/f299"}));
        QCOMPARE(j->ContagemProcura->text(), QString("11 de 300"));
        QCOMPARE(j->ContagemProcura->accessibleName(), QString("Entradas encontradas: 11 de 300"));
        // Ctrl+A in the list takes only the rows shown.
        QTest::keyClick(j->Procura, Qt::Key_Down);
        QVERIFY(j->List1->hasFocus());
        QTest::keyClick(j->List1, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(j->List1->selectedItems().size(), 11);
        QCOMPARE(j->Comportamento().Vista().Entradas({0, 10}), (std::vector<int>{29, 299}));

        j->Procura->setFocus();
        QTest::keyClick(j->Procura, Qt::Key_Escape);
        QVERIFY(!j->Procura->isVisible());
        QCOMPARE(j->List1->count(), 300);
        QVERIFY(j->List1->hasFocus());
        QVERIFY(dialogos_.perguntas.empty());
        // The list's scroll bar comes back once laid out.
        QCoreApplication::processEvents();
        const std::map<QWidget*, QRect> depois = Lugares(*j, j->Procura);
        for (const auto& [w, lugar] : antes)
            QVERIFY2(depois.contains(w) && depois.at(w) == lugar, qPrintable(w->objectName()));
        QCOMPARE(depois.size(), antes.size());

        // Ctrl+F opens it empty, from anywhere in the window.
        j->ButAdicionar->setFocus();
        QTest::keyClick(j->ButAdicionar, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(j->Procura->isVisible());
        QCOMPARE(j->Procura->text(), QString());
        // The behaviour's names for a screen reader.
        QCOMPARE(j->Procura->accessibleName(),
                 QString::fromUtf8(ui::NomeFlutuanteDe(ui::Flutuante::Procura).nome));
        QCOMPARE(j->ContagemProcura->accessibleName(), QString("Entradas encontradas: 300 de 300"));
        QVERIFY(!j->Procura->acceptDrops());
    }

    // The menu key, Shift+F10 and a right-click open the menu; its items
    // act on the list.
    void menuDasEntradas() {
        auto j = Aberta(12);
        QVERIFY(j);
        j->List1->setFocus();
        const QStringList textos{"Abrir",           "Extrair...",          "Remover",
                                 "Ordenar por nome", "Ordenar por tamanho", "Ordem do arquivo",
                                 "Procurar..."};
        const Menu m = Abre(*j, [&] { QTest::keyClick(j->List1, Qt::Key_Menu); });
        QCOMPARE(m.textos, textos);
        QCOMPARE(m.activos, (QList<bool>{false, false, false, true, true, true, true}));
        QCOMPARE(m.nome, QString::fromUtf8(ui::NomeFlutuanteDe(ui::Flutuante::MenuEntradas).nome));
        QVERIFY(!m.descricao.isEmpty());

        QCOMPARE(j->List1->item(2)->text(), QString("/d/f2"));
        Abre(*j, [&] { QTest::keyClick(j->List1, Qt::Key_F10, Qt::ShiftModifier); },
             "Ordenar por nome");
        QCOMPARE(j->List1->item(2)->text(), QString("/d/f2"));
        QCOMPARE(j->List1->item(3)->text(), QString("/d/f3"));
        QCOMPARE(j->List1->item(11)->text(), QString("/d/f11"));
        QCOMPARE(j->Comportamento().Vista().ordem(), ui::Ordem::Nome);

        // A right-click: with a row selected, "Remover" removes it.
        j->List1->item(11)->setSelected(true);
        const QPoint p = j->List1->visualItemRect(j->List1->item(11)).center();
        const Menu r = Abre(
            *j,
            [&] {
                QContextMenuEvent e(QContextMenuEvent::Mouse, p,
                                    j->List1->viewport()->mapToGlobal(p));
                QApplication::sendEvent(j->List1->viewport(), &e);
            },
            "Remover");
        QCOMPARE(r.activos, (QList<bool>{false, true, true, true, true, true, true}));
        QCOMPARE(j->List1->count(), 11);
        QVERIFY(!Itens(j->List1).contains("/d/f11"));

        Abre(*j, [&] { QTest::keyClick(j->List1, Qt::Key_Menu); }, "Procurar...");
        QVERIFY(j->Procura->isVisible());
        QCOMPARE(j->ContagemProcura->text(), QString("11 de 11"));
    }
};

PACOTIM_TESTE_MAIN(ProcuraTest)
#include "procura_test.moc"
