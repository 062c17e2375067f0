// The commands behind the buttons and the busy indicator in the status bar.
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "apoio.h"
#include "platform/janela/controlos.h"
#include "ui/GUImain.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {
const QString F1 = "[|]-[|]-[|]";
const QString F2 = "[/]-[/]-[/]";
const QString F3 = "[-]-[-]-[-]";
const QString F4 = "[\\]-[\\]-[\\]";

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

    std::unique_ptr<GUImain> Janela() {
        ServicosJanela s;
        s.dialogos = &dialogos_;
        s.terminaPrograma = [this](const std::string& m) {
            terminacoes_ << QString::fromStdString(m);
        };
        return std::make_unique<GUImain>(s);
    }
    // A window on an archive of the given records.
    std::unique_ptr<GUImain> Aberta(const std::vector<Registo>& registos,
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
        QCOMPARE(j->trf1->ficheiros()[1].tamanho, 1);
        QCOMPARE(j->trf1->ficheiros()[2].tamanho, 3);

        // Again: the same paths become further entries.
        j->ButAdicionar->click();
        QCOMPARE(j->List1->count(), 5);

        // Nothing selected: nothing added, the list refilled all the same.
        j->File1->clearSelection();
        j->List1->item(1)->setSelected(true);
        j->ButAdicionar->click();
        QCOMPARE(j->List1->count(), 5);
        QVERIFY(j->List1->selectedItems().isEmpty());
        QVERIFY(dialogos_.mensagens.isEmpty());
    }

    void adicionarDaRaiz() {
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("n.trf")));
        QVERIFY(j->Dir1->setPath("/"));
        if (j->File1->count() == 0) QSKIP("a pasta / não tem ficheiros");
        const QString nome = j->File1->item(0)->text();
        Selecciona(j->File1, {0});
        j->ButAdicionar->click();
        if (!dialogos_.mensagens.isEmpty()) QSKIP("o primeiro ficheiro de / não se pode ler");
        QCOMPARE(Itens(j->List1), QStringList{"/" + nome});
    }

    // A file that can no longer be opened stops the loop there and says so.
    void adicionarFalha() {
        Fonte("src/1", "1");
        Fonte("src/2", "2");
        Fonte("src/3", "3");
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("n.trf")));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        QFile::remove(pasta_->Caminho("src/2"));
        j->ButAdicionar->click();
        QCOMPARE(Itens(j->List1), QStringList{pasta_->Caminho("src/1")});
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains(pasta_->Caminho("src/2")));
        QVERIFY(!QFile::exists(pasta_->Caminho("src/2")));
    }

    // ---- Remover

    void remover_data() {
        QTest::addColumn<QList<int>>("seleccao");
        QTest::addColumn<QStringList>("resta");
        QTest::newRow("primeiro") << QList<int>{0} << QStringList{"B", "C", "B", "D"};
        QTest::newRow("ultimo") << QList<int>{4} << QStringList{"A", "B", "C", "B"};
        QTest::newRow("varios") << QList<int>{0, 2} << QStringList{"B", "B", "D"};
        QTest::newRow("um nome repetido") << QList<int>{3} << QStringList{"A", "C", "D"};
        QTest::newRow("nenhum") << QList<int>{} << QStringList{"A", "B", "C", "B", "D"};
        QTest::newRow("todos") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
    }
    void remover() {
        QFETCH(QList<int>, seleccao);
        QFETCH(QStringList, resta);
        auto j = Aberta({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"B", "4"}, {"D", "5"}});
        QVERIFY(j);
        Selecciona(j->List1, seleccao);
        j->butRemover->click();
        QCOMPARE(Itens(j->List1), resta);
        QVERIFY(j->List1->selectedItems().isEmpty());
        QCOMPARE(j->trf1->nFicheiros(), resta.size());
        QVERIFY(dialogos_.mensagens.isEmpty());
    }

    void removerNaoDistingueSoPelaCaixa() {
        auto j = Aberta({{"a", "1"}, {"A", "2"}});
        QVERIFY(j);
        Selecciona(j->List1, {1});
        j->butRemover->click();
        QCOMPARE(Itens(j->List1), QStringList{"a"});
    }

    // ---- Extrair

    void extrairCancelado() {
        auto j = Aberta({{"/d/a.txt", "abc"}});
        QVERIFY(j);
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        Selecciona(j->List1, {0});
        dialogos_.pastas.push_back(QString());
        j->ButExtrair->click();
        QCOMPARE(dialogos_.pedidosPasta.size(), 1u);
        QCOMPARE(dialogos_.pedidosPasta[0].first, static_cast<QWidget*>(j.get()));
        QCOMPARE(dialogos_.pedidosPasta[0].second,
                 QString("Indique a directoria para extrair os ficheiros"));
        QVERIFY(!j->Timer1->isActive());
        QVERIFY(!j->Ocupado());
        // Started and stopped at once: only the two clears, panel 2 first.
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0][0].toInt(), 2);
        QCOMPARE(escritas[1][0].toInt(), 1);
        QCOMPARE(QDir(pasta_->raiz()).entryList(QDir::Files), QStringList{"arquivo.trf"});
        QVERIFY(dialogos_.mensagens.isEmpty());
    }

    void extrair_data() {
        QTest::addColumn<std::vector<Registo>>("registos");
        QTest::addColumn<QList<int>>("seleccao");
        QTest::addColumn<bool>("barraNoFim");       // the chosen folder ends in "/"
        QTest::addColumn<QStringList>("esperado");  // name=contents of each file written
        QTest::newRow("nada seleccionado")
            << std::vector<Registo>{{"/d/a.txt", "abc"}} << QList<int>{} << false << QStringList{};
        QTest::newRow("pasta com barra")
            << std::vector<Registo>{{"/d/a.txt", "abc"}, {"e", ""}} << QList<int>{0, 1} << true
            << QStringList{"a.txt=abc", "e="};
        QTest::newRow("mesmo ultimo componente, o ultimo ganha")
            << std::vector<Registo>{{"/x/n.txt", "primeiro"}, {"/y/n.txt", "segundo"}}
            << QList<int>{0, 1} << false << QStringList{"n.txt=segundo"};
        QTest::newRow("A B A: o ultimo registo com o nome")
            << std::vector<Registo>{{"A", "um"}, {"B", "dois"}, {"A", "tres"}} << QList<int>{0}
            << false << QStringList{"A=tres"};
        QTest::newRow("separadores do Windows")
            << std::vector<Registo>{{"C:\\dados\\carta.txt", "c"}} << QList<int>{0} << false
            << QStringList{"carta.txt=c"};
    }
    void extrair() {
        QFETCH(std::vector<Registo>, registos);
        QFETCH(QList<int>, seleccao);
        QFETCH(bool, barraNoFim);
        QFETCH(QStringList, esperado);
        auto j = Aberta(registos, "../arquivo.trf");
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        // An older, longer file of the same name is replaced whole.
        Escreve(destino + "/n.txt", "um conteudo bem mais comprido");
        Selecciona(j->List1, seleccao);
        dialogos_.pastas.push_back(barraNoFim ? destino + "/" : destino);
        j->ButExtrair->click();
        QStringList visto;
        for (const QString& f : QDir(destino).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (f == "n.txt" && !esperado.join(',').contains("n.txt")) continue;
            visto << f + "=" + QString::fromLatin1(Le(destino + "/" + f));
        }
        QCOMPARE(visto, esperado);
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        QVERIFY(dialogos_.mensagens.isEmpty());
        QVERIFY(j->ButExtrair->isEnabled());
    }

    // A name with no last component stops the command there and says so.
    void extrairParaNoNomeSemComponente_data() {
        QTest::addColumn<QByteArray>("nome");
        QTest::newRow("vazio") << QByteArray("");
        QTest::newRow("barra no fim") << QByteArray("/d/");
        QTest::newRow("ponto ponto") << QByteArray("/d/..");
    }
    void extrairParaNoNomeSemComponente() {
        QFETCH(QByteArray, nome);
        auto j = Aberta({{"antes", "1"}, {nome, "2"}, {"depois", "3"}});
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        j->List1->selectAll();
        dialogos_.pastas.push_back(pasta_->Caminho("destino"));
        j->ButExtrair->click();
        QCOMPARE(QDir(pasta_->Caminho("destino")).entryList(QDir::Files), QStringList{"antes"});
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains("«" + QString::fromLatin1(nome) + "»") ||
                dialogos_.mensagens[0].contains("\"" + QString::fromLatin1(nome) + "\""));
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        QVERIFY(!j->Ocupado());
    }

    void extrairParaPastaQueNaoExiste() {
        auto j = Aberta({{"a", "1"}});
        QVERIFY(j);
        j->List1->selectAll();
        dialogos_.pastas.push_back(pasta_->Caminho("nao/existe"));
        j->ButExtrair->click();
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains(pasta_->Caminho("nao/existe")));
        QVERIFY(!j->Timer1->isActive());
    }

    // Entries added in this run have no bytes in the stored archive yet.
    void extrairEntradaAindaNaoGravada() {
        const QString nova = Fonte("src/nova.txt", "n");
        auto j = Aberta({{"velha", "v"}});
        QVERIFY(j);
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        j->List1->selectAll();
        dialogos_.pastas.push_back(pasta_->Caminho("destino"));
        j->ButExtrair->click();
        QCOMPARE(QDir(pasta_->Caminho("destino")).entryList(QDir::Files), QStringList{"velha"});
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains(nova));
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
        QSignalSpy descarregada(j.get(), &GUImain::descarregada);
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

    void gravarNovoArquivo() {
        const QString f = Fonte("src/f.txt", "f");
        auto j = Janela();
        dialogos_.abrir.push_back(pasta_->Caminho("novo.trf"));
        QVERIFY(j->Carrega());
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        j->butGravarSair->click();
        QVERIFY(j->Descarregada());
        QCOMPARE(Entradas(pasta_->Caminho("novo.trf")),
                 (std::vector<std::pair<std::string, int>>{{f.toStdString(), 1}}));
    }

    // A failed save keeps the window open and the stored archive as it was.
    void gravarFalha() {
        const QString f = Fonte("src/f.txt", "f");
        auto j = Aberta({{"A", "um"}});
        QVERIFY(j);
        const QByteArray antes = Le(pasta_->Caminho("arquivo.trf"));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QFile::remove(f);
        j->butGravarSair->click();
        QVERIFY(!j->Descarregada());
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].contains(f));
        QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), antes);
        QCOMPARE(Itens(j->List1), (QStringList{"A", f}));
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QVERIFY(!j->Ocupado());
        // The user can still leave without writing.
        j->butCancelar->click();
        QVERIFY(j->Descarregada());
    }

    void fecharSemGravar_data() {
        QTest::addColumn<bool>("caixaDeFecho");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("caixa de fecho") << true;
    }
    void fecharSemGravar() {
        QFETCH(bool, caixaDeFecho);
        Fonte("src/f.txt", "f");
        auto j = Aberta({{"A", "um"}});
        QVERIFY(j);
        const QByteArray antes = Le(pasta_->Caminho("arquivo.trf"));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        j->show();
        if (caixaDeFecho)
            QVERIFY(j->close());
        else
            j->butCancelar->click();
        QVERIFY(j->Descarregada());
        QVERIFY(!j->isVisible());
        QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), antes);
    }

    void cancelarNovoArquivoNaoOCria() {
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("novo.trf")));
        j->butCancelar->click();
        QVERIFY(j->Descarregada());
        QVERIFY(!QFile::exists(pasta_->Caminho("novo.trf")));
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
            QVERIFY(j->Ocupado());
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

    void comandosRetidosDuranteAExtraccao() {
        auto j = Aberta({{"A", "um"}, {"B", "dois"}});
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        j->List1->selectAll();
        dialogos_.pastas.push_back(pasta_->Caminho("destino"));
        bool correu = false;
        bool fechou = true;
        dialogos_.aoEscolherPasta = [&] {
            QTimer::singleShot(0, j.get(), [&] {
                correu = true;
                j->ButExtrair->click();
                j->butRemover->click();
                j->butGravarSair->click();
                j->butCancelar->click();
                fechou = j->close();
            });
        };
        j->ButExtrair->click();
        QVERIFY(correu);
        QVERIFY(!fechou);
        QCOMPARE(dialogos_.pedidosPasta.size(), 1u);
        QCOMPARE(Itens(j->List1), (QStringList{"A", "B"}));
        QVERIFY(!j->Descarregada());
        QVERIFY(j->ButExtrair->isEnabled());
        QCOMPARE(QDir(pasta_->Caminho("destino")).entryList(QDir::Files), (QStringList{"A", "B"}));
        QVERIFY(!j->Ocupado());
        QVERIFY(j->close());
    }

    // ---- Busy indicator

    void animacao_data() {
        QTest::addColumn<QString>("antes");
        QTest::addColumn<QString>("painel2");
        QTest::addColumn<QString>("painel1");
        QTest::newRow("vazio") << "" << F1 << "A Processar";
        QTest::newRow("F1") << F1 << F2 << "A Processar.";
        QTest::newRow("F2") << F2 << F3 << "A Processar..";
        QTest::newRow("F3") << F3 << F4 << "A Processar...";
        QTest::newRow("F4") << F4 << F1 << "A Processar";
        QTest::newRow("F1 e espaco") << F1 + " " << F1 + " "
                                     << "sem mudanca";
        QTest::newRow("minusculas") << "x"
                                    << "x"
                                    << "sem mudanca";
    }
    void animacao() {
        QFETCH(QString, antes);
        QFETCH(QString, painel2);
        QFETCH(QString, painel1);
        auto j = Janela();
        j->StatusBar1->DefinePainel(1, "sem mudanca");
        j->StatusBar1->DefinePainel(2, antes);
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        j->Timer1_Timer();
        QCOMPARE(j->StatusBar1->Painel(2), painel2);
        QCOMPARE(j->StatusBar1->Painel(1), painel1);
        if (painel1 == "sem mudanca") {
            QCOMPARE(escritas.count(), 0);
        } else {
            QCOMPARE(escritas.count(), 2);
            QCOMPARE(escritas[0], (QList<QVariant>{2, painel2}));
            QCOMPARE(escritas[1], (QList<QVariant>{1, painel1}));
        }
    }

    void animacaoComOTemporizador() {
        auto j = Janela();
        // Started and stopped with no event in between: no frame at all.
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        j->IniciaProcesso();
        QVERIFY(j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        j->TerminaProcesso();
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0], (QList<QVariant>{2, QString()}));
        QCOMPARE(escritas[1], (QList<QVariant>{1, QString()}));
        QTest::qWait(150);
        QCOMPARE(escritas.count(), 2);

        // The real timer: F1 at the first event, F1 again at the fifth.
        escritas.clear();
        j->IniciaProcesso();
        QTRY_VERIFY_WITH_TIMEOUT(escritas.count() >= 10, 3000);
        j->TerminaProcesso();
        QCOMPARE(escritas[0][1].toString(), F1);
        QCOMPARE(escritas[1][1].toString(), QString("A Processar"));
        QCOMPARE(escritas[4][1].toString(), F3);
        QCOMPARE(escritas[8][1].toString(), F1);
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QCOMPARE(j->StatusBar1->Painel(2), QString());

        // Stopping at F3 and starting again begins at F1.
        j->StatusBar1->DefinePainel(2, F3);
        j->TerminaProcesso();
        j->IniciaProcesso();
        j->Timer1_Timer();
        QCOMPARE(j->StatusBar1->Painel(2), F1);
        QCOMPARE(j->StatusBar1->Painel(1), QString("A Processar"));
        j->TerminaProcesso();
    }

#ifdef PACOTIM_CLI_EXE
    // The window and pacotim-cli read and write the same archives.
    void arquivosTrocadosComAFerramenta() {
        auto cli = [](const QStringList& args) {
            QProcess p;
            p.start(PACOTIM_CLI_EXE, args);
            p.waitForFinished(30000);
            return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
        };
        const QString a = Fonte("src/a\u00e7.txt", "primeiro");
        const QString b = Fonte("src/b.bin", QByteArray("\0\1\2\3", 4));
        const QString arquivo = pasta_->Caminho("trocado.trf");
        QCOMPARE(cli({"create", arquivo, a, b}).first, 0);

        auto j = Janela();
        QVERIFY(j->Carrega(arquivo));
        QCOMPARE(Itens(j->List1), (QStringList{a, b}));
        QVERIFY(j->ButExtrair->isEnabled());
        const QString c = Fonte("src/c.txt", "terceiro");
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        Selecciona(j->File1, {static_cast<int>(Itens(j->File1).indexOf("c.txt"))});
        j->ButAdicionar->click();
        Selecciona(j->List1, {0});
        j->butRemover->click();
        QFile::remove(b);  // its bytes are in the archive
        j->butGravarSair->click();
        QVERIFY(dialogos_.mensagens.isEmpty());

        const auto [rc, lista] = cli({"list", arquivo});
        QCOMPARE(rc, 0);
        QCOMPARE(lista, QString("4\t%1\n8\t%2\n").arg(b, c));
        QCOMPARE(cli({"test", arquivo}).first, 0);
        QVERIFY(QDir().mkpath(pasta_->Caminho("saida")));
        QCOMPARE(cli({"extract", arquivo, "-C", pasta_->Caminho("saida")}).first, 0);
        QCOMPARE(Le(pasta_->Caminho("saida/b.bin")), QByteArray("\0\1\2\3", 4));
        QCOMPARE(Le(pasta_->Caminho("saida/c.txt")), QByteArray("terceiro"));
    }
#endif
};

QTEST_MAIN(ComandosTest)
#include "comandos_test.moc"
