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

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "envelope/escritor_envelope.h"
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

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
        constexpr int n = static_cast<int>(pacotim::trf::kMaxRegistos);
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

    // Extracting 20,000 small files: the window's "Extrair" (every entry
    // selected, the folder chooser answering a new empty folder) against
    // pacotim-cli extract of the same archive into a new empty folder beside
    // it, on the same threads; runs alternate in order, and the medians are
    // compared. One thread of the tool is a reference.
    {
        constexpr int n = 20000;
        constexpr int repeticoes = 5;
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
        QDir(fontes).removeRecursively();
        int pastas = 0;
        const auto vazia = [&] {
            const QString p = pasta.filePath(QStringLiteral("saida-%1").arg(++pastas));
            QDir().mkpath(p);
            return p;
        };
        // Each run's time, with its folder checked and removed afterwards.
        const auto conta = [&](const QString& saida, const char* quem) {
            const auto escritos = QDir(saida).entryList(QDir::Files | QDir::Hidden).size();
            if (escritos != n)
                std::printf("  FALHA: %s escreveu %lld de %d ficheiros\n", quem,
                            static_cast<long long>(escritos), n);
            QDir(saida).removeRecursively();
        };
        pacotim::qt::JanelaQt j(servicos);
        j.Carrega(QString::fromStdString(arquivo));
        const auto janela = [&] {
            dialogos.pasta = vazia();
            j.List1->selectAll();
            QElapsedTimer t;
            t.start();
            j.ButExtrair->click();
            const double ms = Ms(t);
            conta(dialogos.pasta, "a janela");
            return ms;
        };
#ifdef PACOTIM_CLI_EXE
        const auto ferramenta = [&](const char* threads) {
            const QString saida = vazia();
            QStringList args{QStringLiteral("extract"), QString::fromStdString(arquivo),
                             QStringLiteral("-C"), saida};
            if (*threads) args << QStringLiteral("-j") << QLatin1String(threads);
            QProcess cli;
            QElapsedTimer t;
            t.start();
            cli.start(QStringLiteral(PACOTIM_CLI_EXE), args);
            cli.waitForFinished(-1);
            const double ms = Ms(t);
            if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
                std::printf("  FALHA: pacotim-cli extract terminou com %d: %s\n", cli.exitCode(),
                            cli.readAllStandardError().constData());
            conta(saida, "pacotim-cli extract");
            return ms;
        };
        std::vector<double> tJanela, tFerramenta, tUma;
        for (int r = 0; r < repeticoes; ++r) {
            if (r % 2 == 0) {
                tJanela.push_back(janela());
                tFerramenta.push_back(ferramenta(""));
            } else {
                tFerramenta.push_back(ferramenta(""));
                tJanela.push_back(janela());
            }
            tUma.push_back(ferramenta("1"));
        }
        const double mJanela = Mediana(tJanela), mFerramenta = Mediana(tFerramenta);
        std::printf(
            "Extrair %d ficheiros pequenos (%u threads, medianas de %d): janela %.1f ms, "
            "pacotim-cli extract %.1f ms, com -j 1 %.1f ms\n",
            n, pacotim::modCompression::ThreadsDaMaquina(), repeticoes, mJanela, mFerramenta,
            Mediana(tUma));
        std::printf("  janela / pacotim-cli extract = %.2f (alvo <= 1.10)\n", mJanela / mFerramenta);
#else
        std::printf("Extrair %d ficheiros pequenos na janela: %.1f ms (sem pacotim-cli ao lado)\n",
                    n, janela());
#endif
    }
    return 0;
}
