// The Qt face of the commands: its buttons, keys, close box, pump and timer
// reach the behaviour, and it draws what it is told. What the commands
// decide is tested without Qt (janela_*_test.cpp).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "apoio.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {
const QString F1 = "[|]-[|]-[|]";
constexpr int kMuitas = 5000;
const QString F3 = "[-]-[-]-[-]";

QStringList Itens(const QListWidget* l) {
    QStringList r;
    for (int i = 0; i < l->count(); ++i) r << l->item(i)->text();
    return r;
}

void Selecciona(QListWidget* l, const QList<int>& linhas) {
    l->clearSelection();
    for (int i : linhas) l->item(i)->setSelected(true);
}
}  // namespace

class ComandosTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PastaDeTeste> pasta_;
    DialogosTeste dialogos_;
    QStringList terminacoes_;

    std::unique_ptr<qt::JanelaQt> Janela() {
        qt::ServicosJanela s;
        s.dialogos = &dialogos_;
        s.terminaPrograma = [this](const std::string& m) {
            terminacoes_ << QString::fromStdString(m);
        };
        return std::make_unique<qt::JanelaQt>(s);
    }
    // A window on an archive of the given records.
    std::unique_ptr<qt::JanelaQt> Aberta(const std::vector<Registo>& registos,
                                         const QString& nome = "arquivo.trf") {
        EscreveArquivo(pasta_->Caminho(nome), registos);
        auto j = Janela();
        if (!j->Carrega(pasta_->Caminho(nome))) return nullptr;
        return j;
    }
    QString Fonte(const QString& nome, const QByteArray& dados) {
        const QString c = pasta_->Caminho(nome);
        QDir().mkpath(QFileInfo(c).path());
        Escreve(c, dados);
        return c;
    }

  private slots:
    void init() {
        pasta_ = std::make_unique<PastaDeTeste>();
        dialogos_ = DialogosTeste();
        terminacoes_.clear();
    }
    void cleanup() { pasta_.reset(); }

    // ---- Adicionar ->

    // The file list's selection reaches the command; the entry list is
    // drawn again, with no selection.
    void adicionarSeleccionados() {
        Fonte("src/a.txt", "aa");
        Fonte("src/.b", "b");
        Fonte("src/c.txt", "ccc");
        auto j = Aberta({{"/velho", "v"}});
        QVERIFY(j);
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        QCOMPARE(Itens(j->File1), (QStringList{".b", "a.txt", "c.txt"}));
        Selecciona(j->File1, {0, 2});
        j->List1->item(0)->setSelected(true);
        j->ButAdicionar->click();
        const QString s = pasta_->Caminho("src/");
        QCOMPARE(Itens(j->List1), (QStringList{"/velho", s + ".b", s + "c.txt"}));
        QVERIFY(j->List1->selectedItems().isEmpty());
    }

    // ---- Files dropped on the window

    // Local files dropped on the window are added by full path, a folder
    // skipped with its note; the entry list shows highlighted while they
    // hover. A drag with no local file is not taken. No control takes a
    // drop itself, so one anywhere on the window reaches it.
    void largarFicheiros() {
        const QString a = Fonte("src/a.txt", "aa");
        const QString b = Fonte("src/b.txt", "b");
        QVERIFY(QDir(pasta_->raiz()).mkpath("pasta"));
        auto j = Aberta({{"/velho", "v"}});
        QVERIFY(j);
        for (QWidget* w : j->findChildren<QWidget*>())
            QVERIFY2(!w->acceptDrops(), qPrintable(w->objectName()));
        QVERIFY(j->acceptDrops());

        QMimeData texto;
        texto.setText(a);
        texto.setUrls({QUrl("https://example.invalid/x.txt")});
        QDragEnterEvent recusado(QPoint(10, 10), Qt::CopyAction, &texto, Qt::LeftButton,
                                 Qt::NoModifier);
        QCoreApplication::sendEvent(j.get(), &recusado);
        QVERIFY(!recusado.isAccepted());

        QMimeData dados;
        dados.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(pasta_->Caminho("pasta")),
                       QUrl("https://example.invalid/y.txt"), QUrl::fromLocalFile(a)});
        const QColor antes = j->List1->palette().color(QPalette::Base);
        const QPoint sobreList1 = j->List1->mapTo(j.get(), QPoint(5, 5));
        // A source that would rather move is told it is a copy, and keeps its files.
        QDragEnterEvent entra(sobreList1, Qt::CopyAction | Qt::MoveAction, &dados, Qt::LeftButton,
                              Qt::NoModifier);
        entra.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(j.get(), &entra);
        QVERIFY(entra.isAccepted());
        QCOMPARE(entra.dropAction(), Qt::CopyAction);
        QVERIFY(j->List1->palette().color(QPalette::Base) != antes);
        QDropEvent larga(QPointF(sobreList1), Qt::CopyAction | Qt::MoveAction, &dados,
                         Qt::LeftButton, Qt::NoModifier);
        larga.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(j.get(), &larga);
        QVERIFY(larga.isAccepted());
        QCOMPARE(larga.dropAction(), Qt::CopyAction);
        QCOMPARE(j->List1->palette().color(QPalette::Base), antes);
        QTRY_COMPARE(Itens(j->List1), (QStringList{"/velho", b, a}));
        QCOMPARE(j->StatusBar1->Painel(1), QString("Pasta ignorada: só entram ficheiros."));
        QVERIFY(dialogos_.mensagens.isEmpty());

        // A drag that leaves takes its highlight with it.
        QDragEnterEvent volta(sobreList1, Qt::CopyAction, &dados, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(j.get(), &volta);
        QDragLeaveEvent sai;
        QCoreApplication::sendEvent(j.get(), &sai);
        QCOMPARE(j->List1->palette().color(QPalette::Base), antes);
    }

    // ---- Remover

    // Delete in the entry list removes the selected rows, as "Remover" does.
    void teclaDeleteRemove() {
        auto j = Aberta({{"A", "1"}, {"B", "2"}, {"C", "3"}});
        QVERIFY(j);
        Selecciona(j->List1, {0, 2});
        QTest::keyClick(j->List1, Qt::Key_Delete);
        QCOMPARE(Itens(j->List1), QStringList{"B"});
        // Elsewhere the key removes nothing.
        j->List1->item(0)->setSelected(true);
        QTest::keyClick(j->File1, Qt::Key_Delete);
        QCOMPARE(Itens(j->List1), QStringList{"B"});
    }

    // ---- Extrair

    void extrairCancelado() {
        auto j = Aberta({{"/d/a.txt", "abc"}});
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("sub"));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("sub")));
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        Selecciona(j->List1, {0});
        dialogos_.pastas.push_back(QString());
        j->ButExtrair->click();
        QCOMPARE(dialogos_.pedidosPasta.size(), 1u);
        // The chooser opens on the folder the lists show.
        QCOMPARE(dialogos_.pastasIniciais, QStringList{pasta_->Caminho("sub")});
        QCOMPARE(dialogos_.pedidosPasta[0].first, static_cast<QWidget*>(j.get()));
        QCOMPARE(dialogos_.pedidosPasta[0].second,
                 QString("Indique a directoria para extrair os ficheiros"));
        QVERIFY(!j->Timer1->isActive());
        QVERIFY(!j->EmCurso());
        // Started and stopped at once: only the two clears, panel 2 first.
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0][0].toInt(), 2);
        QCOMPARE(escritas[1][0].toInt(), 1);
        QCOMPARE(QDir(pasta_->raiz()).entryList(QDir::Files), QStringList{"arquivo.trf"});
        QVERIFY(dialogos_.mensagens.isEmpty());
    }

    // The question reaches the dialogs as captions with their access keys,
    // and Enter's and Esc's buttons by position; the default's answer
    // ("Não substituir") reaches the behaviour.
    void perguntaDeSubstituicao() {
        auto j = Aberta({{"/d/f0", "novo"}, {"/d/f1", "novo"}});
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        Escreve(destino + "/f0", "velho");
        j->List1->selectAll();
        dialogos_.pastas.push_back(destino);
        j->ButExtrair->click();
        QCOMPARE(dialogos_.perguntas.size(), 1u);
        const janela::Pergunta& p = dialogos_.perguntas[0];
        QCOMPARE(p.titulo, QString("Pacotim: substituir ficheiros"));
        QCOMPARE(p.botoes, (QStringList{"&Substituir", "&Não substituir", "&Cancelar"}));
        QCOMPARE(p.defeito, 1);
        QCOMPARE(p.escape, 2);
        QVERIFY(p.texto.contains("\"" + destino + "\""));
        QCOMPARE(Le(destino + "/f0"), QByteArray("velho"));
        QCOMPARE(Le(destino + "/f1"), QByteArray("novo"));
    }

    // ---- Gravar e Sair, Cancelar, close box

    void gravarESair() {
        const QString a = Fonte("src/a.txt", "conteudo de a");
        Fonte("src/b.bin", QByteArray(70000, 'b'));
        auto j = Aberta({{"A", "um"}, {"B", "dois"}});
        QVERIFY(j);
        Selecciona(j->List1, {0});
        j->butRemover->click();
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QSignalSpy descarregada(j.get(), &qt::JanelaQt::descarregada);
        j->butGravarSair->click();
        QCOMPARE(descarregada.count(), 1);
        QVERIFY(dialogos_.mensagens.isEmpty());
        QVERIFY(!j->Timer1->isActive());

        const auto e = Entradas(pasta_->Caminho("arquivo.trf"));
        QCOMPARE(e.size(), 3u);
        QCOMPARE(e[0], (std::pair<std::string, int>{"B", 4}));
        QCOMPARE(e[1], (std::pair<std::string, int>{a.toStdString(), 13}));
        QCOMPARE(e[2].second, 70000);
    }

    // Escape or the close box while a save or an extraction runs: asked
    // whether to stop. Sim stops it: the stored archive stays as it was, the
    // files already extracted stay. Meanwhile the buttons show disabled.
    void interromper_data() {
        QTest::addColumn<bool>("gravacao");
        QTest::addColumn<bool>("caixaDeFecho");
        QTest::addColumn<int>("resposta");
        QTest::newRow("gravação, Esc, sim") << true << false << 0;
        QTest::newRow("extracção, caixa de fecho, sim") << false << true << 0;
    }
    void interromper() {
        QFETCH(bool, gravacao);
        QFETCH(bool, caixaDeFecho);
        QFETCH(int, resposta);
        Fonte("src/f.txt", "f");
        // An extraction runs on several threads: enough entries that it is
        // still running when the user asks.
        std::vector<Registo> registos = {{"/d/a", "1"}, {"/d/b", "2"}, {"/d/c", "3"}};
        if (!gravacao) {
            registos.clear();
            for (int i = 0; i < kMuitas; ++i)
                registos.push_back({"/d/e" + QByteArray::number(i), QByteArray::number(i)});
        }
        auto j = Aberta(registos);
        QVERIFY(j);
        const QByteArray antes = Le(pasta_->Caminho("arquivo.trf"));
        j->show();
        QVERIFY(QTest::qWaitForWindowExposed(j.get()));
        j->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(j.get()));
        const QString destino = pasta_->Caminho("destino");
        QVERIFY(QDir().mkpath(destino));
        if (gravacao) {
            QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
            j->File1->selectAll();
            j->ButAdicionar->click();
        } else {
            j->List1->selectAll();
            dialogos_.pastas.push_back(destino);
        }
        // Once the first file is out (at once, for a save), the user asks.
        bool pediu = false;
        QList<bool> activos;
        QTimer vigia;
        vigia.setInterval(0);
        connect(&vigia, &QTimer::timeout, j.get(), [&] {
            if (pediu || !j->EmCurso()) return;
            if (!gravacao && QDir(destino).entryList(QDir::Files).isEmpty()) return;
            pediu = true;
            for (QPushButton* b :
                 {j->ButAdicionar, j->ButExtrair, j->butRemover, j->butCancelar, j->butGravarSair})
                activos << b->isEnabled();
            dialogos_.respostas.push_back(resposta);
            if (caixaDeFecho)
                j->close();
            else
                QTest::keyClick(j.get(), Qt::Key_Escape);
        });
        vigia.start();
        (gravacao ? j->butGravarSair : j->ButExtrair)->click();
        vigia.stop();
        QVERIFY(pediu);
        QCOMPARE(activos, (QList<bool>{false, false, false, false, false}));
        QVERIFY(!dialogos_.perguntas.empty());
        const janela::Pergunta& p = dialogos_.perguntas.back();
        QCOMPARE(p.texto, gravacao ? QString("Interromper a gravação?")
                                   : QString("Interromper a extracção?"));
        QCOMPARE(p.defeito, 1);
        QVERIFY(!j->EmCurso());
        QVERIFY(!j->Timer1->isActive());
        const QStringList extraidos = QDir(destino).entryList(QDir::Files);
        if (resposta == 1) {
            // Not stopped: the work went to its end.
            if (gravacao) {
                QVERIFY(j->Descarregada());
                QCOMPARE(Entradas(pasta_->Caminho("arquivo.trf")).size(), 4u);
            } else {
                QCOMPARE(extraidos.size(), kMuitas);
                QVERIFY(j->close());
            }
            return;
        }
        QVERIFY(!j->Descarregada());
        QVERIFY(dialogos_.mensagens.isEmpty());
        QVERIFY(j->butGravarSair->isEnabled());
        QVERIFY(j->ButExtrair->isEnabled());
        if (gravacao) {
            QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), antes);
            QCOMPARE(QDir(pasta_->raiz()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"arquivo.trf"});
            QCOMPARE(j->StatusBar1->Painel(1), QString("Gravação interrompida; arquivo intacto."));
            // A later save goes through.
            j->butGravarSair->click();
            QVERIFY(j->Descarregada());
            QCOMPARE(Entradas(pasta_->Caminho("arquivo.trf")).size(), 4u);
        } else {
            // Stopped part of the way: each file out is whole, and panel 1
            // counts them.
            QVERIFY(!extraidos.isEmpty());
            QVERIFY(extraidos.size() < kMuitas);
            for (const QString& f : extraidos) QCOMPARE(Le(destino + "/" + f), f.mid(1).toUtf8());
            QCOMPARE(
                j->StatusBar1->Painel(1),
                extraidos.size() == 1
                    ? QString("Extracção interrompida; 1 já extraído.")
                    : QString("Extracção interrompida; %1 já extraídos.").arg(extraidos.size()));
            QVERIFY(j->close());
        }
    }

    // The button that had the keyboard focus is disabled while its command
    // runs, and has the focus again afterwards.
    void focoVoltaAoBotaoDepoisDoTrabalho() {
        auto j = Aberta({{"/d/a", "1"}});
        QVERIFY(j);
        j->show();
        QVERIFY(QTest::qWaitForWindowExposed(j.get()));
        j->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(j.get()));
        const QString destino = pasta_->Caminho("destino");
        QVERIFY(QDir().mkpath(destino));
        j->List1->selectAll();
        j->ButExtrair->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(j->ButExtrair));
        QWidget* focoNoChooser = nullptr;
        dialogos_.aoEscolherPasta = [&] { focoNoChooser = QApplication::focusWidget(); };
        dialogos_.pastas.push_back(destino);
        QTest::keyClick(j->ButExtrair, Qt::Key_Space);
        QCOMPARE(QDir(destino).entryList(QDir::Files), QStringList{"a"});
        QVERIFY(focoNoChooser != j->ButExtrair);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(j->ButExtrair));
        QVERIFY(j->close());
    }

    // Closing asks first when the catalogue differs from what was opened.
    void fecharSemGravar_data() {
        QTest::addColumn<bool>("novo");          // a new archive rather than an opened one
        QTest::addColumn<QString>("mudanca");    // "", "adiciona", "adiciona e remove", "remove"
        QTest::addColumn<bool>("caixaDeFecho");  // the close box rather than Cancelar
        QTest::addColumn<bool>("pergunta");
        QTest::newRow("aberto sem mudancas") << false << "" << false << false;
        QTest::newRow("aberto, acrescentado, caixa de fecho")
            << false << "adiciona" << true << true;
    }
    void fecharSemGravar() {
        QFETCH(bool, novo);
        QFETCH(QString, mudanca);
        QFETCH(bool, caixaDeFecho);
        QFETCH(bool, pergunta);
        Fonte("src/f.txt", "f");
        std::unique_ptr<qt::JanelaQt> j;
        if (novo) {
            j = Janela();
            QVERIFY(j->Carrega(pasta_->Caminho("arquivo.trf")));
        } else {
            j = Aberta({{"A", "um"}});
        }
        QVERIFY(j);
        const QByteArray antes = Le(pasta_->Caminho("arquivo.trf"));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        if (mudanca.startsWith("adiciona")) {
            j->File1->selectAll();
            j->ButAdicionar->click();
        }
        if (mudanca.endsWith("remove")) {
            Selecciona(j->List1, {j->List1->count() - 1});
            j->butRemover->click();
        }
        j->show();
        const auto fecha = [&] {
            if (caixaDeFecho)
                j->close();
            else
                j->butCancelar->click();
        };
        if (pergunta) {
            // Não (also Enter's answer) keeps the window; Sim closes it.
            dialogos_.respostas = {1};
            fecha();
            QCOMPARE(dialogos_.perguntas.size(), 1u);
            const janela::Pergunta& p = dialogos_.perguntas[0];
            QCOMPARE(p.texto, QString("O arquivo foi alterado. Sair sem gravar as alterações?"));
            QCOMPARE(SemAtalho(p.botoes.join('|')), QString("Sim|Não"));
            QCOMPARE(p.defeito, 1);
            QCOMPARE(p.escape, 1);
            QVERIFY(!j->Descarregada());
            QVERIFY(j->isVisible());
            dialogos_.respostas = {0};
        }
        fecha();
        QCOMPARE(dialogos_.perguntas.size(), pergunta ? 2u : 0u);
        QVERIFY(j->Descarregada());
        QVERIFY(!j->isVisible());
        QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), antes);
        QCOMPARE(QFile::exists(pasta_->Caminho("arquivo.trf")), !novo);
    }

    // ---- Commands held off while a save or an extraction lets events run

    void comandosRetidosDuranteAGravacao() {
        const QString f = Fonte("src/f.txt", "f");
        auto j = Aberta({{"A", "um"}, {"B", "dois"}});
        QVERIFY(j);
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->List1->selectAll();
        bool correu = false;
        bool fechou = true;
        QStringList durante;
        QTimer::singleShot(0, j.get(), [&] {
            correu = true;
            QVERIFY(j->EmCurso());
            // The busy indicator was started before the save began.
            QVERIFY(j->Timer1->isActive());
            j->ButAdicionar->click();
            j->butRemover->click();
            j->ButExtrair->click();
            j->butCancelar->click();
            j->butGravarSair->click();
            fechou = j->close();
            durante = Itens(j->List1);
        });
        j->butGravarSair->click();
        QVERIFY(correu);
        QVERIFY(!fechou);
        QCOMPARE(durante, (QStringList{"A", "B"}));
        QVERIFY(dialogos_.pedidosPasta.empty());
        QVERIFY(j->Descarregada());
        QCOMPARE(Entradas(pasta_->Caminho("arquivo.trf")).size(), 2u);
    }

    // ---- Busy indicator

    void animacaoComOTemporizador() {
        auto j = Janela();
        // Started and stopped with no event in between: no frame at all.
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        j->Comportamento().IniciaProcesso();
        QVERIFY(j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        j->Comportamento().TerminaProcesso();
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0], (QList<QVariant>{2, QString()}));
        QCOMPARE(escritas[1], (QList<QVariant>{1, QString()}));
        QTest::qWait(150);
        QCOMPARE(escritas.count(), 2);

        // The real timer: F1 at the first event, F1 again at the fifth.
        escritas.clear();
        j->Comportamento().IniciaProcesso();
        QTRY_VERIFY_WITH_TIMEOUT(escritas.count() >= 10, 3000);
        j->Comportamento().TerminaProcesso();
        QCOMPARE(escritas[0][1].toString(), F1);
        QCOMPARE(escritas[1][1].toString(), QString("A Processar"));
        QCOMPARE(escritas[4][1].toString(), F3);
        QCOMPARE(escritas[8][1].toString(), F1);
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
    }
};

PACOTIM_TESTE_MAIN(ComandosTest)
#include "comandos_test.moc"
