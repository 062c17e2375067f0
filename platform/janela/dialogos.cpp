/*
 * Runs the window's modal dialogs with Qt's file dialog and message box. For opening a file, the
 * pipe-separated filter is first turned into Qt name filters; a cancel or an empty selection then
 * becomes nullopt, where the folder chooser returns an empty string. The dialogs are local
 * objects, so they are destroyed when the method returns.
 */
#include "platform/janela/dialogos.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace pacotim::janela {

Dialogos::~Dialogos() = default;

// A description that already ends in parentheses is kept and its pattern half ignored; otherwise
// the patterns are appended, so "Dados|*.a;*.b" becomes "Dados (*.a *.b)".
QStringList FiltrosQt(const QString& filtro) {
    QStringList r;
    const QStringList partes = filtro.split(QLatin1Char('|'));
    // Takes the parts two at a time; a last part without a partner is dropped.
    for (qsizetype i = 0; i + 1 < partes.size(); i += 2) {
        const QString& descricao = partes[i];
        QString padroes = partes[i + 1];
        padroes.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt takes the patterns from the last parentheses of the text.
        if (descricao.endsWith(QLatin1Char(')')) && descricao.contains(QLatin1Char('(')))
            r << descricao;
        else
            r << descricao + QStringLiteral(" (") + padroes + QLatin1Char(')');
    }
    return r;
}

std::optional<QString> DialogosQt::AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) {
    QFileDialog dialogo(dono, d.titulo, d.pastaInicial);
    dialogo.setObjectName(QStringLiteral("CommonDialog1"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile would refuse a typed name that has no file yet.
    dialogo.setFileMode(QFileDialog::AnyFile);
    dialogo.setNameFilters(FiltrosQt(d.filtro));
    dialogo.selectFile(d.ficheiroInicial);
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList escolhidos = dialogo.selectedFiles();
    if (escolhidos.isEmpty()) return std::nullopt;
    return escolhidos.first();
}

QString DialogosQt::EscolhePasta(QWidget* dono, const QString& titulo) {
    QFileDialog dialogo(dono, titulo, QDir::homePath());
    dialogo.setObjectName(QStringLiteral("EscolhePasta"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    // Has an effect only together with the Directory mode set below.
    dialogo.setOption(QFileDialog::ShowDirsOnly);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setFileMode(QFileDialog::Directory);
    dialogo.setWindowModality(Qt::WindowModal);
    if (dialogo.exec() != QDialog::Accepted) return {};
    const QStringList escolhidos = dialogo.selectedFiles();
    if (escolhidos.isEmpty()) return {};
    return escolhidos.first();
}

void DialogosQt::Mensagem(QWidget* dono, const QString& titulo, const QString& texto) {
    QMessageBox caixa(QMessageBox::Warning, titulo, texto, QMessageBox::Ok, dono);
    caixa.exec();
}

}  // namespace pacotim::janela
