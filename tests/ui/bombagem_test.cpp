// The window stays alive while a long save compresses: its events run
// between the compression's blocks, not only at the three points per entry.
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <set>

#include "apoio.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

using namespace pacotim;
using namespace pacotim::teste;

class BombagemTest : public QObject {
    Q_OBJECT

  private slots:
    void gravarBombeiaEnquantoComprime() {
        PastaDeTeste pasta;
        DialogosTeste dialogos;
        qt::ServicosJanela s;
        s.dialogos = &dialogos;
        qt::JanelaQt j(s);
        QVERIFY(j.Carrega(pasta.Caminho("grande.trf")));

        // One entry of 24 MB of varied text, compressed on one thread so
        // that it takes a while on any machine.
        QByteArray dados(24 * 1024 * 1024, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (auto& c : dados) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>('a' + x % 23);
        }
        Escreve(pasta.Caminho("grande.txt"), dados);
        j.Comportamento().trf1->AdicionaFicheiro(pasta.Caminho("grande.txt").toStdString());
        j.Comportamento().ActualizaLista();
        modCompression::Compressao umaThread;
        umaThread.threads = 1;
        j.Comportamento().trf1->DefineCompressao(umaThread);

        // A zero-interval timer runs once each time the save lets events in.
        int bombas = 0;
        bool outraThread = false;
        QTimer contador;
        contador.setInterval(0);
        connect(&contador, &QTimer::timeout, [&] {
            ++bombas;
            outraThread = outraThread || QThread::currentThread() != j.thread();
        });
        std::set<QString> quadros;
        connect(j.StatusBar1, &janela::BarraEstado::painelEscrito,
                [&](int n, const QString& texto) {
                    if (n == 2 && !texto.isEmpty()) quadros.insert(texto);
                });
        QTimer::singleShot(0, &j, [&] { contador.start(); });
        j.butGravarSair->click();
        contador.stop();

        QVERIFY(j.Descarregada());
        QCOMPARE(Entradas(pasta.Caminho("grande.trf")).size(), 1u);
        QVERIFY(!outraThread);
        // Far more than the three fixed points of the one entry, and the
        // busy indicator moved meanwhile.
        QVERIFY2(bombas > 6, qPrintable(QString::number(bombas)));
        QVERIFY(!quadros.empty());
    }
};

PACOTIM_TESTE_MAIN(BombagemTest)
#include "bombagem_test.moc"
