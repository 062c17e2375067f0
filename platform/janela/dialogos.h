// The dialogs the window shows, behind an interface so tests can script them.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace pacotim::janela {

// What the start-up file-open dialog is given.
struct DefinicoesAbrir {
    QString titulo;
    QString ficheiroInicial;  // name preset in the name box
    QString filtro;           // "description|pattern" pairs, as "Ficheiro trf (*.trf)|*.trf"
    QString pastaInicial;
    int flags = 0;  // 4: no read-only box; 8: keep the current folder (Qt never changes it)
};

// Turns a "description|pattern|..." filter into Qt's name filters.
QStringList FiltrosQt(const QString& filtro);

class Dialogos {
  public:
    virtual ~Dialogos();
    // Modal file-open dialog that accepts names that do not exist. The full
    // path chosen or typed, or nothing when the user cancels.
    virtual std::optional<QString> AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) = 0;
    // Modal folder chooser (folders only) owned by dono. The folder's path, or
    // "" when the user cancels.
    virtual QString EscolhePasta(QWidget* dono, const QString& titulo) = 0;
    // A modal message with one OK button.
    virtual void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) = 0;
};

// The real dialogs: Qt's own (non-native) file dialog and a message box.
class DialogosQt : public Dialogos {
  public:
    std::optional<QString> AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) override;
    QString EscolhePasta(QWidget* dono, const QString& titulo) override;
    void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) override;
};

}  // namespace pacotim::janela
