// The pacotim executable: loads the main window, optionally on an archive
// named on the command line.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <optional>

#include "ui/GUImain.h"

namespace {

constexpr const char* kUso = "uso: pacotim [ARQUIVO.trf]\n";

}  // namespace

int main(int argc, char** argv) {
    // The arguments are read before Qt sees them, so that a wrong call ends
    // with its usage line even without a display.
    std::optional<QString> nome;
    bool fimOpcoes = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!fimOpcoes && std::strcmp(a, "--") == 0) {
            fimOpcoes = true;
            continue;
        }
        if (!fimOpcoes && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            std::fputs(kUso, stdout);
            return 0;
        }
        if ((!fimOpcoes && a[0] == '-' && a[1] != '\0') || nome) {
            std::fputs(kUso, stderr);
            return 2;
        }
        nome = QFileInfo(QString::fromLocal8Bit(a)).absoluteFilePath();
    }

    int argcQt = 1;
    QApplication app(argcQt, argv);
    QApplication::setApplicationName(QStringLiteral("Pacotim"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.pacotim.Pacotim"));

    // Qt's own texts (dialog buttons and labels) in Portuguese, where the
    // system has the translations; European Portuguese before Brazilian.
    const QString traducoes = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator brasil;
    QTranslator portugal;
    if (brasil.load(QStringLiteral("qtbase_pt_BR"), traducoes))
        QApplication::installTranslator(&brasil);
    if (portugal.load(QStringLiteral("qt_pt_PT"), traducoes))
        QApplication::installTranslator(&portugal);

    pacotim::GUImain janela;
    if (!janela.Carrega(nome)) {
        if (janela.erroArranque().isEmpty()) return 0;
        std::fprintf(stderr, "pacotim: %s\n", janela.erroArranque().toUtf8().constData());
        return 1;
    }
    janela.show();
    return app.exec();
}
