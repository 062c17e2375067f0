// The commands behind the buttons and the busy indicator in the status bar.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "apoio.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

using namespace pacotim;
using namespace pacotim::teste;

namespace {
const QString F1 = "[|]-[|]-[|]";
constexpr int kMuitas = 5000;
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
        QCOMPARE(j->Comportamento().trf1->ficheiros()[1].tamanho, 1);
        QCOMPARE(j->Comportamento().trf1->ficheiros()[2].tamanho, 3);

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
        QCOMPARE(j->StatusBar1->Painel(1), QString("Nenhum ficheiro seleccionado."));
    }

    // The archive itself (by any path to it) and a file that would take the
    // container past 2,126,221,421 bytes (the longest an envelope holds) are
    // refused when added, each named.
    void adicionarOArquivoOuDemasiado() {
        Fonte("src/pequeno", "p");
        auto j = Aberta({{"/velho", "v"}}, "src/arquivo.trf");
        QVERIFY(j);
        const QString grande = Fonte("src/grande", "");
        QVERIFY(QFile::resize(grande, 2126221421LL - 7 - 5 - 6));
        QVERIFY(QFile::link(pasta_->Caminho("src/arquivo.trf"), pasta_->Caminho("src/ligacao")));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QCOMPARE(Itens(j->List1), (QStringList{"/velho", pasta_->Caminho("src/pequeno")}));
        QCOMPARE(dialogos_.mensagens.size(), 1);
        const QStringList linhas = dialogos_.mensagens[0].split('\n');
        QCOMPARE(linhas.size(), 4);
        QCOMPARE(linhas[0], QString("3 ficheiros não foram acrescentados:"));
        QVERIFY(linhas[1].contains(pasta_->Caminho("src/arquivo.trf")) &&
                linhas[1].contains("próprio arquivo"));
        QVERIFY(linhas[2].contains(grande) && linhas[2].contains("2126221421"));
        QVERIFY(linhas[3].contains(pasta_->Caminho("src/ligacao")) &&
                linhas[3].contains("próprio arquivo"));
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

    // Adding goes on past every file that cannot be added, then lists each
    // one with its reason. Names the archive cannot hold (no Windows-1252
    // form, more than 255 bytes in it) are refused here, not at the save.
    void adicionarContinuaDepoisDeFalhas() {
        const QString src = pasta_->Caminho("src");
        // Full paths of exactly 255 and 256 bytes in the archive code page;
        // the 255 one is longer than that in UTF-8.
        const int resto = 255 - static_cast<int>(src.toUtf8().size()) - 1;
        QVERIFY(resto > 10);
        const QString cabe = QString("\u00e9") + QString(resto - 1, 'a');
        const QString longo = QString(resto + 1, 'b');
        Fonte("src/1", "1");
        Fonte("src/2", "2");
        Fonte("src/\u03a9mega.txt", "omega");
        Fonte("src/\u00e7\u20ac.txt", "euro");
        Fonte("src/" + cabe, "c");
        Fonte("src/" + longo, "l");
        Fonte("src/z", "z");
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("n.trf")));
        QVERIFY(j->Dir1->setPath(src));
        j->File1->selectAll();
        QFile::remove(pasta_->Caminho("src/2"));
        j->ButAdicionar->click();
        QStringList acrescentados = Itens(j->List1);
        acrescentados.sort();
        QCOMPARE(acrescentados, (QStringList{src + "/1", src + "/z", src + "/\u00e7\u20ac.txt",
                                             src + "/" + cabe}));
        QCOMPARE(dialogos_.mensagens.size(), 1);
        const QStringList linhas = dialogos_.mensagens[0].split('\n');
        QCOMPARE(linhas.size(), 4);
        QCOMPARE(linhas[0], QString("3 ficheiros não foram acrescentados:"));
        QVERIFY(linhas[1].contains(src + "/2"));
        QVERIFY(linhas[2].contains(src + "/" + longo) && linhas[2].contains("255"));
        QVERIFY(linhas[3].contains(src + "/\u03a9mega.txt") && linhas[3].contains("Windows-1252"));

        // What was added saves: no name fails the save afterwards.
        j->butGravarSair->click();
        QVERIFY(j->Descarregada());
        QCOMPARE(Entradas(pasta_->Caminho("n.trf")).size(), 4u);
    }

    // ---- Remover

    void remover_data() {
        QTest::addColumn<QList<int>>("seleccao");
        QTest::addColumn<QStringList>("resta");
        QTest::newRow("primeiro") << QList<int>{0} << QStringList{"B", "C", "B", "D"};
        QTest::newRow("ultimo") << QList<int>{4} << QStringList{"A", "B", "C", "B"};
        QTest::newRow("varios") << QList<int>{0, 2} << QStringList{"B", "B", "D"};
        QTest::newRow("segundo de dois iguais") << QList<int>{3} << QStringList{"A", "B", "C", "D"};
        QTest::newRow("primeiro de dois iguais")
            << QList<int>{1} << QStringList{"A", "C", "B", "D"};
        QTest::newRow("os dois iguais") << QList<int>{1, 3} << QStringList{"A", "C", "D"};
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
        QCOMPARE(j->Comportamento().trf1->nFicheiros(), resta.size());
        QVERIFY(dialogos_.mensagens.isEmpty());
        // The B left keeps its own bytes.
        if (resta.count("B") == 1) {
            j->List1->item(static_cast<int>(resta.indexOf("B")))->setSelected(true);
            dialogos_.pastas.push_back(pasta_->raiz());
            j->ButExtrair->click();
            QCOMPARE(Le(pasta_->Caminho("B")), QByteArray(seleccao == QList<int>{1} ? "4" : "2"));
        }
    }

    void removerSemSeleccao() {
        auto j = Aberta({{"A", "1"}});
        QVERIFY(j);
        j->butRemover->click();
        QCOMPARE(Itens(j->List1), QStringList{"A"});
        QCOMPARE(j->StatusBar1->Painel(1), QString("Nenhuma entrada seleccionada."));
    }

    // Control characters in a name show as the tool lists them; the row
    // still stands for the entry with the real name.
    void nomesComCaracteresDeControlo() {
        auto j = Aberta({{"/d/a\nb", "1"}, {"/d/c\td\x7f", "2"}});
        QVERIFY(j);
        QCOMPARE(Itens(j->List1), (QStringList{"/d/a?b", "/d/c?d?"}));
        Selecciona(j->List1, {0});
        j->butRemover->click();
        QCOMPARE(j->Comportamento().trf1->ficheiros().size(), 1u);
        QCOMPARE(j->Comportamento().trf1->ficheiros()[0].nome, std::string("/d/c\td\x7f"));
    }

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
        QVERIFY(!j->Ocupado());
        // Started and stopped at once: only the two clears, panel 2 first.
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0][0].toInt(), 2);
        QCOMPARE(escritas[1][0].toInt(), 1);
        QCOMPARE(QDir(pasta_->raiz()).entryList(QDir::Files), QStringList{"arquivo.trf"});
        QVERIFY(dialogos_.mensagens.isEmpty());
    }

    // Extraction into a folder that holds an older, longer n.txt. A
    // question comes only when a destination exists or two entries land on
    // one file; answer is the button pressed then.
    void extrair_data() {
        QTest::addColumn<std::vector<Registo>>("registos");
        QTest::addColumn<QList<int>>("seleccao");
        QTest::addColumn<bool>("barraNoFim");       // the chosen folder ends in "/"
        QTest::addColumn<int>("resposta");          // -1: no question expected
        QTest::addColumn<QStringList>("esperado");  // name=contents of each file there after
        QTest::addColumn<QString>("painel1");
        const QString velho = "n.txt=um conteudo bem mais comprido";
        QTest::newRow("pasta com barra")
            << std::vector<Registo>{{"/d/a.txt", "abc"}, {"e", ""}} << QList<int>{0, 1} << true
            << -1 << QStringList{"a.txt=abc", "e=", velho} << "2 ficheiros extraídos para";
        QTest::newRow("existe: Substituir")
            << std::vector<Registo>{{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}} << QList<int>{0, 1}
            << false << 0 << QStringList{"n.txt=novo", "o.txt=o"} << "2 ficheiros extraídos para";
        QTest::newRow("existe: Nao substituir extrai os outros")
            << std::vector<Registo>{{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}} << QList<int>{0, 1}
            << false << 1 << QStringList{velho, "o.txt=o"} << "1 ficheiro extraído para";
        QTest::newRow("existe: Cancelar")
            << std::vector<Registo>{{"/x/n.txt", "novo"}, {"/x/o.txt", "o"}} << QList<int>{0, 1}
            << false << 2 << QStringList{velho} << "Extracção cancelada";
        QTest::newRow("mesmo ultimo componente: Substituir, o ultimo ganha")
            << std::vector<Registo>{{"/x/m.txt", "primeiro"}, {"/y/m.txt", "segundo"}}
            << QList<int>{0, 1} << false << 0 << QStringList{"m.txt=segundo", velho}
            << "1 ficheiro extraído para";
        QTest::newRow("mesmo ultimo componente: Nao substituir, o primeiro fica")
            << std::vector<Registo>{{"/x/m.txt", "primeiro"}, {"/y/m.txt", "segundo"}}
            << QList<int>{0, 1} << false << 1 << QStringList{"m.txt=primeiro", velho}
            << "1 ficheiro extraído para";
        QTest::newRow("A B A: o ultimo registo com o nome")
            << std::vector<Registo>{{"A", "um"}, {"B", "dois"}, {"A", "tres"}} << QList<int>{0}
            << false << -1 << QStringList{"A=tres", velho} << "1 ficheiro extraído para";
        QTest::newRow("A B A: as duas linhas A sao um ficheiro, sem pergunta")
            << std::vector<Registo>{{"A", "um"}, {"B", "dois"}, {"A", "tres"}} << QList<int>{0, 2}
            << false << -1 << QStringList{"A=tres", velho} << "1 ficheiro extraído para";
        QTest::newRow("separadores do Windows")
            << std::vector<Registo>{{"C:\\dados\\carta.txt", "c"}} << QList<int>{0} << false << -1
            << QStringList{"carta.txt=c", velho} << "1 ficheiro extraído para";
    }
    void extrair() {
        QFETCH(std::vector<Registo>, registos);
        QFETCH(QList<int>, seleccao);
        QFETCH(bool, barraNoFim);
        QFETCH(int, resposta);
        QFETCH(QStringList, esperado);
        QFETCH(QString, painel1);
        auto j = Aberta(registos);
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        Escreve(destino + "/n.txt", "um conteudo bem mais comprido");
        QVERIFY(j->Dir1->setPath(destino));
        Selecciona(j->List1, seleccao);
        dialogos_.pastas.push_back(barraNoFim ? destino + "/" : destino);
        if (resposta >= 0) dialogos_.respostas.push_back(resposta);
        // Nothing is written before the question is answered.
        QStringList naPergunta;
        dialogos_.aoPerguntar = [&] { naPergunta = QDir(destino).entryList(QDir::Files); };
        j->ButExtrair->click();
        QCOMPARE(static_cast<int>(dialogos_.perguntas.size()), resposta >= 0 ? 1 : 0);
        if (resposta >= 0) QCOMPARE(naPergunta, QStringList{"n.txt"});
        QStringList visto;
        for (const QString& f : QDir(destino).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            visto << f + "=" + QString::fromLatin1(Le(destino + "/" + f));
        QCOMPARE(visto, esperado);
        // The file list, showing that folder, lists the new files at once.
        QCOMPARE(Itens(j->File1), QDir(destino).entryList(QDir::Files | QDir::Hidden,
                                                          QDir::Name | QDir::IgnoreCase));
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(2), QString());
        QVERIFY2(j->StatusBar1->Painel(1).startsWith(painel1),
                 qPrintable(j->StatusBar1->Painel(1)));
        if (resposta != 2)
            QVERIFY(j->StatusBar1->Painel(1).endsWith(
                "\"" + (barraNoFim ? destino + "/" : destino) + "\""));
        QVERIFY(dialogos_.mensagens.isEmpty());
        QVERIFY(j->ButExtrair->isEnabled());
    }

    // Nothing selected: no folder is asked for, and panel 1 says why.
    void extrairSemSeleccao() {
        auto j = Aberta({{"/d/a.txt", "abc"}});
        QVERIFY(j);
        j->ButExtrair->click();
        QVERIFY(dialogos_.pedidosPasta.empty());
        QCOMPARE(j->StatusBar1->Painel(1), QString("Nenhuma entrada seleccionada."));
        QVERIFY(!j->Timer1->isActive());
    }

    // The question lists the files that exist and the entries that share a
    // file name, each list cut at ten lines; its buttons, and Enter's.
    void perguntaDeSubstituicao() {
        std::vector<Registo> registos;
        for (int i = 0; i < 12; ++i)
            registos.push_back({QByteArray("/d/f") + QByteArray::number(i), "novo"});
        registos.push_back({"/a/<b>x", "1"});
        registos.push_back({"/b/<b>x", "2"});
        auto j = Aberta(registos);
        QVERIFY(j);
        QVERIFY(QDir(pasta_->raiz()).mkpath("destino"));
        const QString destino = pasta_->Caminho("destino");
        for (int i = 0; i < 12; ++i) Escreve(destino + "/f" + QString::number(i), "velho");
        j->List1->selectAll();
        dialogos_.pastas.push_back(destino);
        j->ButExtrair->click();
        QCOMPARE(dialogos_.perguntas.size(), 1u);
        const janela::Pergunta& p = dialogos_.perguntas[0];
        QStringList botoes;
        for (const QString& b : p.botoes) botoes << SemAtalho(b);
        QCOMPARE(botoes, (QStringList{"Substituir", "Não substituir", "Cancelar"}));
        QCOMPARE(p.defeito, 1);
        QCOMPARE(p.escape, 2);
        QVERIFY(p.texto.contains("\"" + destino + "\""));
        QVERIFY(p.texto.contains("\n  \"f9\"\n  e mais 2\n"));
        QVERIFY(!p.texto.contains("\"f10\""));
        QVERIFY(p.texto.contains("\"<b>x\": \"/a/<b>x\", \"/b/<b>x\""));
        // Enter gave "Não substituir": the old files stay, the new name is the first.
        QCOMPARE(Le(destino + "/f0"), QByteArray("velho"));
        QCOMPARE(Le(destino + "/<b>x"), QByteArray("1"));
    }

    // A name with no last component is not extracted; the entries after it
    // are, and the message names it.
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
        QCOMPARE(QDir(pasta_->Caminho("destino")).entryList(QDir::Files),
                 (QStringList{"antes", "depois"}));
        QCOMPARE(dialogos_.mensagens.size(), 1);
        QVERIFY(dialogos_.mensagens[0].startsWith("Uma entrada não foi extraída:"));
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

    // A failed save keeps the window open and the stored archive as it was,
    // and says whether a file existed there before.
    void gravarFalha_data() {
        QTest::addColumn<bool>("existia");
        QTest::newRow("arquivo aberto") << true;
        QTest::newRow("arquivo novo") << false;
    }
    void gravarFalha() {
        QFETCH(bool, existia);
        const QString f = Fonte("src/f.txt", "f");
        std::unique_ptr<qt::JanelaQt> j;
        if (existia) {
            j = Aberta({{"A", "um"}});
        } else {
            j = Janela();
            QVERIFY(j->Carrega(pasta_->Caminho("arquivo.trf")));
        }
        QVERIFY(j);
        const QByteArray antes = Le(pasta_->Caminho("arquivo.trf"));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QFile::remove(f);
        j->butGravarSair->click();
        QVERIFY(!j->Descarregada());
        QCOMPARE(dialogos_.perguntas.size(), 1u);
        const janela::Pergunta& p = dialogos_.perguntas[0];
        QVERIFY(p.texto.contains(f));
        QVERIFY(p.texto.startsWith(
            existia ? "O arquivo não foi gravado; o ficheiro no disco ficou como estava."
                    : "O arquivo não foi gravado; nenhum ficheiro foi criado."));
        // Another place would miss the same source file: not offered.
        QCOMPARE(p.botoes, QStringList{"OK"});
        QVERIFY(!p.texto.contains("noutro sítio"));
        QVERIFY(dialogos_.pedidosGravar.empty());
        QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), antes);
        QCOMPARE(QFile::exists(pasta_->Caminho("arquivo.trf")), existia);
        QCOMPARE(Itens(j->List1), (existia ? QStringList{"A", f} : QStringList{f}));
        QVERIFY(!j->Timer1->isActive());
        QCOMPARE(j->StatusBar1->Painel(1), QString());
        QVERIFY(!j->Ocupado());
        // The user can still leave without writing.
        dialogos_.respostas.push_back(0);
        j->butCancelar->click();
        QVERIFY(j->Descarregada());
    }

    // After a failed save the archive can go elsewhere: the save dialog
    // opens on the archive's name, the caption follows the new name, and a
    // failure there asks again.
    void gravarNoutroSitio() {
        const QString f = Fonte("src/f.txt", "conteudo");
        QVERIFY(QDir(pasta_->raiz()).mkpath("vai/sumir"));
        auto j = Janela();
        QVERIFY(j->Carrega(pasta_->Caminho("vai/sumir/a&b.trf")));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QVERIFY(QDir(pasta_->Caminho("vai")).removeRecursively());

        // Elsewhere, into a folder that does not exist either: asked again.
        dialogos_.respostas = {0, 0};
        dialogos_.gravar = {pasta_->Caminho("nada/x.trf"), pasta_->Caminho("c.trf")};
        j->butGravarSair->click();
        QCOMPARE(dialogos_.perguntas.size(), 2u);
        QCOMPARE(dialogos_.pedidosGravar.size(), 2u);
        QCOMPARE(dialogos_.pedidosGravar[0].ficheiroInicial, QString("a&b.trf"));
        QCOMPARE(dialogos_.pedidosGravar[0].filtro,
                 QString::fromStdString(j->Comportamento().CommonDialog1.filtro));
        QCOMPARE(dialogos_.pedidosGravar[0].pastaInicial, pasta_->raiz());
        QCOMPARE(dialogos_.pedidosGravar[1].ficheiroInicial, QString("x.trf"));
        QVERIFY(dialogos_.perguntas[1].texto.contains(pasta_->Caminho("nada/x.trf")));
        QVERIFY(j->Descarregada());
        QCOMPARE(j->Frame1->title(), QString("c.trf:"));
        QCOMPARE(Entradas(pasta_->Caminho("c.trf")),
                 (std::vector<std::pair<std::string, int>>{{f.toStdString(), 8}}));
        QVERIFY(!QFile::exists(pasta_->Caminho("nada")));
    }

    // Cancelled, or failed there too: the archive keeps its own place and
    // caption, and the next save goes there.
    void gravarNoutroSitioCanceladoOuFalhado_data() {
        QTest::addColumn<bool>("falha");
        QTest::newRow("cancelado") << false;
        QTest::newRow("falhou") << true;
    }
    void gravarNoutroSitioCanceladoOuFalhado() {
        QFETCH(bool, falha);
        Fonte("src/f.txt", "f");
        QVERIFY(QDir(pasta_->raiz()).mkpath("sub"));
        auto j = Janela();
        const QString arquivo = pasta_->Caminho("sub/a.trf");
        QVERIFY(j->Carrega(arquivo));
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        QVERIFY(QDir(pasta_->Caminho("sub")).removeRecursively());
        if (falha) {
            dialogos_.respostas = {0, 1};
            dialogos_.gravar = {pasta_->Caminho("nada/x.trf")};
        } else {
            dialogos_.respostas = {0};
            dialogos_.gravar = {std::nullopt};
        }
        j->butGravarSair->click();
        QCOMPARE(dialogos_.pedidosGravar.size(), 1u);
        QCOMPARE(dialogos_.perguntas.size(), falha ? 2u : 1u);
        QVERIFY(!j->Descarregada());
        QCOMPARE(j->Frame1->title(), QString("a.trf:"));
        QCOMPARE(j->Comportamento().trf1->nomeTrf(), arquivo.toStdString());
        QVERIFY(QDir(pasta_->raiz()).mkpath("sub"));
        j->butGravarSair->click();
        QVERIFY(j->Descarregada());
        QCOMPARE(Entradas(arquivo).size(), 1u);
    }

    // Another program replaced the stored archive after it was opened (or a
    // file appeared where a new one goes): asked first, "Não" the default.
    void arquivoAlteradoNoDisco_data() {
        QTest::addColumn<bool>("novo");
        QTest::addColumn<int>("resposta");  // -1: the default
        QTest::newRow("aberto, por omissão") << false << -1;
        QTest::newRow("aberto, sim") << false << 0;
        QTest::newRow("novo, por omissão") << true << -1;
        QTest::newRow("novo, sim") << true << 0;
    }
    void arquivoAlteradoNoDisco() {
        QFETCH(bool, novo);
        QFETCH(int, resposta);
        const QString f = Fonte("src/f.txt", "f");
        std::unique_ptr<qt::JanelaQt> j;
        if (novo) {
            j = Janela();
            QVERIFY(j->Carrega(pasta_->Caminho("arquivo.trf")));
        } else {
            j = Aberta({{"A", "um"}});
        }
        QVERIFY(j);
        QVERIFY(j->Dir1->setPath(pasta_->Caminho("src")));
        j->File1->selectAll();
        j->ButAdicionar->click();
        // The other program's archive, written as the tool writes: a new file.
        EscreveArquivo(pasta_->Caminho("outro.trf"), {{"outro", "xyz"}});
        QVERIFY(QFile::rename(pasta_->Caminho("outro.trf"), pasta_->Caminho("arquivo.trf")) ||
                (QFile::remove(pasta_->Caminho("arquivo.trf")) &&
                 QFile::rename(pasta_->Caminho("outro.trf"), pasta_->Caminho("arquivo.trf"))));
        const QByteArray outro = Le(pasta_->Caminho("arquivo.trf"));
        if (resposta >= 0) dialogos_.respostas.push_back(resposta);
        j->butGravarSair->click();
        QCOMPARE(dialogos_.perguntas.size(), 1u);
        const janela::Pergunta& p = dialogos_.perguntas[0];
        if (novo)
            QCOMPARE(p.texto,
                     "Outro programa criou o ficheiro \"" + pasta_->Caminho("arquivo.trf") +
                         "\" depois de o arquivo ter sido começado. Gravar por cima dele?");
        else
            QCOMPARE(p.texto, QString("O arquivo foi alterado no disco por outro programa depois "
                                      "de ter sido aberto. Gravar por cima dessas alterações?"));
        QCOMPARE(SemAtalho(p.botoes[0]), QString("Sim"));
        QCOMPARE(SemAtalho(p.botoes[1]), QString("Não"));
        QCOMPARE(p.defeito, 1);
        QCOMPARE(p.escape, 1);
        if (resposta != 0) {
            QVERIFY(!j->Descarregada());
            QCOMPARE(Le(pasta_->Caminho("arquivo.trf")), outro);
            QCOMPARE(j->StatusBar1->Painel(1), QString("O arquivo não foi gravado."));
            return;
        }
        QVERIFY(j->Descarregada());
        QCOMPARE(Entradas(pasta_->Caminho("arquivo.trf")).size(), novo ? 1u : 2u);
    }

    // Escape or the close box while a save or an extraction runs: asked
    // whether to stop. Sim stops it: the stored archive stays as it was, the
    // files already extracted stay. Meanwhile the buttons show disabled.
    void interromper_data() {
        QTest::addColumn<bool>("gravacao");
        QTest::addColumn<bool>("caixaDeFecho");
        QTest::addColumn<int>("resposta");
        QTest::newRow("gravação, Esc, sim") << true << false << 0;
        QTest::newRow("gravação, caixa de fecho, sim") << true << true << 0;
        QTest::newRow("gravação, Esc, não") << true << false << 1;
        QTest::newRow("extracção, Esc, sim") << false << false << 0;
        QTest::newRow("extracção, caixa de fecho, sim") << false << true << 0;
        QTest::newRow("extracção, Esc, não") << false << false << 1;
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
            if (pediu || !j->Ocupado()) return;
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
        QVERIFY(!j->Ocupado());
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

    // Extraction goes on past an entry that cannot be written (a folder of
    // that name is in the way), then names it with its reason; the question
    // said a folder was there.
    void extrairContinuaDepoisDeFalhas() {
        auto j = Aberta({{"/d/a.txt", "1"}, {"/d/b.txt", "2"}, {"/d/c.txt", "3"}});
        QVERIFY(j);
        const QString destino = pasta_->Caminho("destino");
        QVERIFY(QDir().mkpath(destino + "/b.txt"));
        Escreve(destino + "/c.txt", "velho");
        j->List1->selectAll();
        dialogos_.pastas.push_back(destino);
        dialogos_.respostas.push_back(0);
        j->ButExtrair->click();
        QCOMPARE(dialogos_.perguntas.size(), 1u);
        const QString& q = dialogos_.perguntas[0].texto;
        QVERIFY(q.startsWith("Já existem na pasta \"" + destino +
                             "\" estes nomes:\n"
                             "  \"b.txt\" (pasta)\n  \"c.txt\" (ficheiro)\n"));
        QVERIFY(q.contains("Uma pasta nunca é substituída"));
        QCOMPARE(Le(destino + "/a.txt"), QByteArray("1"));
        QCOMPARE(Le(destino + "/c.txt"), QByteArray("3"));
        QVERIFY(QFileInfo(destino + "/b.txt").isDir());
        QCOMPARE(dialogos_.mensagens.size(), 1);
        const QStringList linhas = dialogos_.mensagens[0].split('\n');
        QCOMPARE(linhas.size(), 2);
        QCOMPARE(linhas[0], QString("Uma entrada não foi extraída:"));
        QVERIFY(linhas[1].startsWith("  \"/d/b.txt\": "));
        QCOMPARE(j->StatusBar1->Painel(1), "2 ficheiros extraídos para \"" + destino + "\"");
    }

    // Closing asks first when the catalogue differs from what was opened.
    void fecharSemGravar_data() {
        QTest::addColumn<bool>("novo");          // a new archive rather than an opened one
        QTest::addColumn<QString>("mudanca");    // "", "adiciona", "adiciona e remove", "remove"
        QTest::addColumn<bool>("caixaDeFecho");  // the close box rather than Cancelar
        QTest::addColumn<bool>("pergunta");
        QTest::newRow("aberto sem mudancas") << false << "" << false << false;
        QTest::newRow("aberto, acrescentado") << false << "adiciona" << false << true;
        QTest::newRow("aberto, acrescentado, caixa de fecho")
            << false << "adiciona" << true << true;
        QTest::newRow("aberto, removido") << false << "remove" << true << true;
        QTest::newRow("aberto, acrescentado e removido de novo")
            << false << "adiciona e remove" << false << false;
        QTest::newRow("novo vazio") << true << "" << true << false;
        QTest::newRow("novo com entradas") << true << "adiciona" << false << true;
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
                QVERIFY(j->Ocupado());
                // The busy indicator was started before the extraction began.
                QVERIFY(j->Timer1->isActive());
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

    // Each tick moves both panels one frame on from the frame panel 2 shows;
    // the behaviour writes panel 2, then panel 1.
    void animacao_data() {
        QTest::addColumn<int>("antes");  // ticks from the empty panel
        QTest::addColumn<QString>("painel2");
        QTest::addColumn<QString>("painel1");
        QTest::newRow("vazio") << 0 << F1 << "A Processar";
        QTest::newRow("F1") << 1 << F2 << "A Processar.";
        QTest::newRow("F2") << 2 << F3 << "A Processar..";
        QTest::newRow("F3") << 3 << F4 << "A Processar...";
        QTest::newRow("F4") << 4 << F1 << "A Processar";
    }
    void animacao() {
        QFETCH(int, antes);
        QFETCH(QString, painel2);
        QFETCH(QString, painel1);
        auto j = Janela();
        for (int i = 0; i < antes; ++i) j->Comportamento().Timer1_Timer();
        QSignalSpy escritas(j->StatusBar1, &janela::BarraEstado::painelEscrito);
        j->Comportamento().Timer1_Timer();
        QCOMPARE(j->StatusBar1->Painel(2), painel2);
        QCOMPARE(j->StatusBar1->Painel(1), painel1);
        QCOMPARE(escritas.count(), 2);
        QCOMPARE(escritas[0], (QList<QVariant>{2, painel2}));
        QCOMPARE(escritas[1], (QList<QVariant>{1, painel1}));
    }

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

        // Stopping at F3 and starting again begins at F1.
        j->StatusBar1->DefinePainel(2, F3);
        j->Comportamento().TerminaProcesso();
        j->Comportamento().IniciaProcesso();
        j->Comportamento().Timer1_Timer();
        QCOMPARE(j->StatusBar1->Painel(2), F1);
        QCOMPARE(j->StatusBar1->Painel(1), QString("A Processar"));
        j->Comportamento().TerminaProcesso();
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

PACOTIM_TESTE_MAIN(ComandosTest)
#include "comandos_test.moc"
