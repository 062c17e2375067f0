// Timings of the window's bulk commands on real widgets (offscreen):
// removing 32,767 selected entries, adding 10,000 selected files, and
// extracting 20,000 small files beside pacotim-cli extract of the same archive.
// Reports figures only; it never fails.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <string>

#include "archive/TrfBuilder.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"

namespace {

class SemDialogos : public pacotim::janela::Dialogos {
  public:
    std::optional<QString> AbreFicheiro(QWidget*,
                                        const pacotim::janela::DefinicoesAbrir&) override {
        return std::nullopt;
    }
    QString pasta;  // the folder chooser's answer
    QString EscolhePasta(QWidget*, const QString&, const QString&) override { return pasta; }
    void Mensagem(QWidget*, const QString&, const QString& texto) override {
        std::fprintf(stderr, "mensagem: %s\n", texto.toUtf8().constData());
    }
};

double Ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir pasta;
    SemDialogos dialogos;
    pacotim::qt::ServicosJanela servicos;
    servicos.dialogos = &dialogos;

    // Removing every one of 32,767 selected entries.
    {
        pacotim::qt::JanelaQt j(servicos);
        j.Carrega(pasta.filePath(QStringLiteral("remover.trf")));
        constexpr int n = pacotim::TrfBuilder::kMaxEntradas;
        for (int i = 0; i < n; ++i)
            j.Comportamento().trf1->AdicionaFicheiroEx(
                "/pasta/entrada_" + std::to_string(i) + ".txt", 1);
        QElapsedTimer t;
        t.start();
        j.Comportamento().ActualizaLista();
        const double encher = Ms(t);
        j.List1->selectAll();
        t.restart();
        j.butRemover->click();
        const double remover = Ms(t);
        std::printf(
            "Remover %d entradas seleccionadas: %.1f ms (a lista ficou com %d); "
            "encher a lista: %.1f ms\n",
            n, remover, j.List1->count(), encher);

        // The one-name-at-a-time way, for comparison: each removal refills
        // the list of the entries that remain. Measured on a few, then scaled.
        for (int i = 0; i < n; ++i)
            j.Comportamento().trf1->AdicionaFicheiroEx(
                "/pasta/entrada_" + std::to_string(i) + ".txt", 1);
        j.Comportamento().ActualizaLista();
        constexpr int amostra = 20;
        t.restart();
        for (int i = 0; i < amostra; ++i) {
            j.Comportamento().trf1->RemoveFicheiro("/pasta/entrada_" + std::to_string(i) + ".txt");
            j.Comportamento().ActualizaLista();
        }
        const double porNome = Ms(t) / amostra;
        std::printf(
            "  uma a uma com refill a cada nome: ~%.1f ms por nome, ~%.0f s para todas "
            "(%.0f vezes mais)\n",
            porNome, porNome * n / 2 / 1000, porNome * n / 2 / remover);
    }

    // Adding 10,000 selected files.
    {
        constexpr int n = 10000;
        const QString fontes = pasta.filePath(QStringLiteral("fontes"));
        QDir().mkpath(fontes);
        for (int i = 0; i < n; ++i) {
            QFile f(fontes + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
        pacotim::qt::JanelaQt j(servicos);
        j.Carrega(pasta.filePath(QStringLiteral("adicionar.trf")));
        QElapsedTimer t;
        t.start();
        j.Dir1->setPath(fontes);
        const double listar = Ms(t);
        j.File1->selectAll();
        t.restart();
        j.ButAdicionar->click();
        const double adicionar = Ms(t);
        std::printf(
            "Adicionar %d ficheiros seleccionados: %.1f ms (a lista ficou com %d); "
            "listar a pasta: %.1f ms\n",
            n, adicionar, j.List1->count(), listar);
    }

    // Extracting 20,000 small files: the window, then the tool on the same
    // archive into a folder of its own.
    {
        constexpr int n = 20000;
        const QString fontes = pasta.filePath(QStringLiteral("pequenos"));
        QDir().mkpath(fontes);
        const std::string arquivo = pasta.filePath(QStringLiteral("pequenos.trf")).toStdString();
        {
            pacotim::TrfBuilder t;
            t.CriaTrf(arquivo);
            for (int i = 0; i < n; ++i) {
                const QString nome =
                    fontes + QStringLiteral("/p%1.txt").arg(i, 5, 10, QLatin1Char('0'));
                QFile f(nome);
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray::number(i).repeated(1 + i % 40));
                f.close();
                t.AdicionaFicheiro(nome.toStdString());
            }
            t.GravaTrf();
        }
        const auto vazia = [&](const QString& nome) {
            const QString p = pasta.filePath(nome);
            QDir().mkpath(p);
            return p;
        };
        dialogos.pasta = vazia(QStringLiteral("saida-janela"));
        pacotim::qt::JanelaQt j(servicos);
        j.Carrega(QString::fromStdString(arquivo));
        j.List1->selectAll();
        QElapsedTimer t;
        t.start();
        j.ButExtrair->click();
        const double janela = Ms(t);
        const auto escritos = QDir(dialogos.pasta).entryList(QDir::Files).size();
        std::printf("Extrair %d ficheiros pequenos na janela: %.1f ms (%lld escritos)\n", n, janela,
                    static_cast<long long>(escritos));
#ifdef PACOTIM_CLI_EXE
        for (const char* threads : {"", "1"}) {
            const QString saida = vazia(QStringLiteral("saida-cli-%1").arg(QLatin1String(threads)));
            QStringList args{QStringLiteral("extract"), QString::fromStdString(arquivo),
                             QStringLiteral("-C"), saida};
            if (*threads) args << QStringLiteral("-j") << QLatin1String(threads);
            QProcess cli;
            t.restart();
            cli.start(QStringLiteral(PACOTIM_CLI_EXE), args);
            cli.waitForFinished(-1);
            const double ferramenta = Ms(t);
            std::printf("  pacotim-cli extract%s%s: %.1f ms; janela / ferramenta = %.2f\n",
                        *threads ? " -j " : "", threads, ferramenta, janela / ferramenta);
        }
#endif
    }
    return 0;
}
