// The dialogs the window shows, behind an interface so tests can script them.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace pacotim::janela {

// What a file dialog (open or save) is given.
struct DefinicoesAbrir {
    QString titulo;
    QString ficheiroInicial;  // name preset in the name box
    QString filtro;           // "description|pattern" pairs, as "Ficheiro trf (*.trf)|*.trf"
    QString pastaInicial;
    int flags = 0;  // 4: no read-only box; 8: keep the current folder (Qt never changes it)
};

// Turns a "description|pattern|..." filter into Qt's name filters.
QStringList FiltrosQt(const QString& filtro);

// A question: its texts are shown as plain text, never as markup.
struct Pergunta {
    enum class Icone { Pergunta, Aviso };
    QString titulo;
    QString texto;
    QStringList botoes;  // captions, left to right
    int defeito = 0;     // the button Enter presses
    int escape = 0;      // the answer when the box is closed with Esc or its close box
    Icone icone = Icone::Pergunta;
};

class Dialogos {
  public:
    virtual ~Dialogos();
    // Modal file-open dialog that accepts names that do not exist. The full
    // path chosen or typed, or nothing when the user cancels.
    virtual std::optional<QString> AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) = 0;
    // Modal file-save dialog that asks before replacing an existing file.
    // The full path, or nothing when the user cancels (the default).
    virtual std::optional<QString> GravaFicheiro(QWidget* dono, const DefinicoesAbrir& d);
    // Modal folder chooser (folders only) owned by dono, opened on
    // pastaInicial. The folder's path, or "" when the user cancels.
    virtual QString EscolhePasta(QWidget* dono, const QString& titulo,
                                 const QString& pastaInicial) = 0;
    // A modal message with one OK button, as plain text.
    virtual void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) = 0;
    // A modal question; the index of the button chosen (by default, the
    // answer of a box closed unanswered).
    virtual int Pergunta(QWidget* dono, const janela::Pergunta& p);
};

// The width a window needs for the window manager to show title whole: the
// title in a bold face of the window's font, with room for the icon and the
// buttons of the title bar.
int LarguraDoTitulo(const QWidget& janela, const QString& titulo);

// The warning (or question) picture of a box at the box's own pixel
// density: the style's where it is sharp there, else one drawn to size.
QPixmap IconeDaCaixa(bool aviso, const QWidget& caixa);

// The real dialogs: Qt's own (non-native) file dialogs and message boxes.
class DialogosQt : public Dialogos {
  public:
    std::optional<QString> AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) override;
    std::optional<QString> GravaFicheiro(QWidget* dono, const DefinicoesAbrir& d) override;
    QString EscolhePasta(QWidget* dono, const QString& titulo,
                         const QString& pastaInicial) override;
    void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) override;
    int Pergunta(QWidget* dono, const janela::Pergunta& p) override;
};

}  // namespace pacotim::janela
