// Timings of the window's bulk commands on real widgets (offscreen):
// removing 32,767 selected entries, sorting them and finding among them
// in the find field, adding 10,000 selected files, and
// extracting 20,000 small files beside pacotim-cli extract of the same archive.
// Reports figures only; it never fails.
//
// With arguments it does one thing with given archives instead, for a parent
// that measures it from outside (bench_nucleo --grande):
//   bench_janela --abre ARQUIVO      open the archive in the window, then quit
//   bench_janela --grava ARQUIVO     open it, remove its middle entry, "Gravar e Sair"
//   bench_janela --ultima GRANDE PEQUENO [N]
//                                    open both, then time extracting each one's
//                                    last entry, alternating, N times (default 5)
// These exit with 1 when the window fails to do it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/TrfBuilder.h"
#include "envelope/escritor_envelope.h"
#include "ui/qt/JanelaQt.h"
#include "ui/qt/controlos.h"
#include "ui/vista.h"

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

// Opens arquivo in j and shows it with its list drawn; false, with the
// reason on stderr, when the window did not open it.
bool AbreNaJanela(pacotim::qt::JanelaQt& j, const QString& arquivo) {
    if (!j.Carrega(arquivo) || j.List1->count() == 0) {
        std::fprintf(stderr, "FALHA: a janela não abriu %s: %s\n", arquivo.toUtf8().constData(),
                     j.erroArranque().toUtf8().constData());
        return false;
    }
    j.show();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

void SoSeleccionada(pacotim::qt::JanelaQt& j, int linha) {
    j.List1->clearSelection();
    j.List1->item(linha)->setSelected(true);
}

int Abre(pacotim::qt::ServicosJanela& servicos, const QString& arquivo) {
    pacotim::qt::JanelaQt j(servicos);
    if (!AbreNaJanela(j, arquivo)) return 1;
    std::printf("aberto na janela: %d entradas\n", j.List1->count());
    return 0;
}

int Grava(pacotim::qt::ServicosJanela& servicos, const QString& arquivo) {
    pacotim::qt::JanelaQt j(servicos);
    if (!AbreNaJanela(j, arquivo)) return 1;
    const int n = j.List1->count();
    SoSeleccionada(j, n / 2);
    j.butRemover->click();
    j.butGravarSair->click();
    if (!j.Descarregada() || j.List1->count() != n - 1) {
        std::fprintf(stderr, "FALHA: a janela não gravou %s sem a entrada %d\n",
                     arquivo.toUtf8().constData(), n / 2);
        return 1;
    }
    std::printf("gravado pela janela: %d entradas\n", n - 1);
    return 0;
}

// Extracting the last entry of an archive opened in the window, timed from
// the click (the open is not timed), for two archives in alternating order.
int Ultima(pacotim::qt::ServicosJanela& servicos, SemDialogos& dialogos, const QString& grande,
           const QString& pequeno, int repeticoes) {
    QTemporaryDir saidas(QFileInfo(grande).absolutePath() + QStringLiteral("/ultima-XXXXXX"));
    if (!saidas.isValid()) {
        std::fprintf(stderr, "FALHA: não foi possível criar uma pasta junto de %s\n",
                     grande.toUtf8().constData());
        return 1;
    }
    pacotim::qt::JanelaQt jGrande(servicos), jPequeno(servicos);
    if (!AbreNaJanela(jGrande, grande) || !AbreNaJanela(jPequeno, pequeno)) return 1;
    int pastas = 0;
    bool falhou = false;
    const auto extrai = [&](pacotim::qt::JanelaQt& j) {
        dialogos.pasta = saidas.filePath(QString::number(++pastas));
        QDir().mkpath(dialogos.pasta);
        SoSeleccionada(j, j.List1->count() - 1);
        QElapsedTimer t;
        t.start();
        j.ButExtrair->click();
        const double ms = Ms(t);
        const QFileInfoList escritos = QDir(dialogos.pasta).entryInfoList(QDir::Files);
        if (escritos.size() != 1 || escritos[0].size() == 0) {
            std::fprintf(stderr, "FALHA: a janela escreveu %lld ficheiros em %s\n",
                         static_cast<long long>(escritos.size()),
                         dialogos.pasta.toUtf8().constData());
            falhou = true;
        }
        QDir(dialogos.pasta).removeRecursively();
        return ms;
    };
    std::vector<double> tGrande, tPequeno;
    for (int r = 0; r < repeticoes; ++r) {
        if (r % 2 == 0) {
            tGrande.push_back(extrai(jGrande));
            tPequeno.push_back(extrai(jPequeno));
        } else {
            tPequeno.push_back(extrai(jPequeno));
            tGrande.push_back(extrai(jGrande));
        }
    }
    const double mGrande = Mediana(tGrande), mPequeno = Mediana(tPequeno);
    std::printf(
        "Extrair a última entrada na janela aberta (%u threads, medianas de %d): "
        "%s %.1f ms, %s %.1f ms\n",
        pacotim::modCompression::ThreadsDaMaquina(), repeticoes,
        QFileInfo(grande).fileName().toUtf8().constData(), mGrande,
        QFileInfo(pequeno).fileName().toUtf8().constData(), mPequeno);
    std::printf("  ultima: grande / pequeno = %.3f (alvo <= 1.50)\n", mGrande / mPequeno);
    return falhou ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SemDialogos dialogos;
    pacotim::qt::ServicosJanela servicos;
    servicos.dialogos = &dialogos;

    const QStringList modo = QCoreApplication::arguments();
    if (modo.size() == 3 && modo[1] == QLatin1String("--abre")) return Abre(servicos, modo[2]);
    if (modo.size() == 3 && modo[1] == QLatin1String("--grava")) return Grava(servicos, modo[2]);
    if ((modo.size() == 4 || modo.size() == 5) && modo[1] == QLatin1String("--ultima"))
        return Ultima(servicos, dialogos, modo[2], modo[3],
                      modo.size() == 5 ? std::max(1, modo[4].toInt()) : 5);
    if (modo.size() > 1) {
        std::fprintf(stderr,
                     "uso: bench_janela [--abre ARQUIVO | --grava ARQUIVO |"
                     " --ultima GRANDE PEQUENO [N]]\n");
        return 0;
    }
    QTemporaryDir pasta;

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

    // Sorting 32,767 entries by either key, and each keystroke in the find
    // field, through the behaviour onto the real list (its refill included);
    // beside them, filling the list in the archive's order, and the view
    // alone. Two runs each.
    {
        pacotim::qt::JanelaQt j(servicos);
        j.Carrega(pasta.filePath(QStringLiteral("ordenar.trf")));
        constexpr int n = static_cast<int>(pacotim::trf::kMaxRegistos);
        std::uint32_t x = 12345;
        auto aleatorio = [&x] {
            x = x * 1664525u + 1013904223u;
            return x >> 8;
        };
        for (int i = 0; i < n; ++i)
            j.Comportamento().trf1->AdicionaFicheiroEx(
                "/pasta/sub" + std::to_string(aleatorio() % 100) + "/Relatório_" +
                    std::to_string(aleatorio() % 100000) + (i % 3 ? ".txt" : ".PDF"),
                static_cast<std::int32_t>(aleatorio() % 1000000));
        j.Comportamento().ActualizaLista();
        j.show();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const std::string texto = "relatório_12";
        for (int volta = 1; volta <= 2; ++volta) {
            QElapsedTimer t;
            t.start();
            j.Comportamento().Ordena(pacotim::ui::Ordem::Arquivo);
            const double arquivo = Ms(t);
            t.restart();
            j.Comportamento().Ordena(pacotim::ui::Ordem::Nome);
            const double nome = Ms(t);
            t.restart();
            j.Comportamento().Ordena(pacotim::ui::Ordem::Tamanho);
            const double tamanho = Ms(t);
            pacotim::ui::VistaEntradas vista;
            vista.Actualiza(j.Comportamento().trf1->ficheiros());
            t.restart();
            vista.DefineOrdem(pacotim::ui::Ordem::Nome);
            const double soNome = Ms(t);
            std::printf(
                "Ordenar %d entradas (volta %d): por nome %.1f ms, por tamanho %.1f ms "
                "(alvo <= 50); ordem do arquivo %.1f ms; nome / arquivo = %.2f, "
                "tamanho / arquivo = %.2f; só a ordem por nome, sem a lista: %.1f ms\n",
                n, volta, nome, tamanho, arquivo, nome / arquivo, tamanho / arquivo, soNome);

            // Each keystroke of texto typed in the find field, then Escape.
            j.Comportamento().Ordena(pacotim::ui::Ordem::Nome);
            j.Comportamento().Procura(texto.substr(0, 1));
            std::vector<double> teclas;
            for (std::size_t k = 2; k <= texto.size(); ++k) {
                // One character at a time; "ó" is two bytes of one key.
                if ((static_cast<unsigned char>(texto[k - 1]) & 0xC0) == 0x80 ||
                    (k < texto.size() && (static_cast<unsigned char>(texto[k]) & 0xC0) == 0x80))
                    continue;
                t.restart();
                j.Comportamento().ProcuraMudou(texto.substr(0, k));
                teclas.push_back(Ms(t));
            }
            const int achadas = j.List1->count();
            t.restart();
            j.Comportamento().FechaProcura();
            const double fecha = Ms(t);
            std::printf(
                "  procurar %s (volta %d): por tecla mediana %.1f ms, pior %.1f ms (alvo <= 30), "
                "%d achadas; fechar %.1f ms\n",
                texto.c_str(), volta, Mediana(teclas),
                *std::max_element(teclas.begin(), teclas.end()), achadas, fecha);
        }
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
