// Toolkit controls with the behaviour the window relies on: a directory
// list, a file list and a status bar of text panels.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

class QFontMetrics;
class QLabel;

namespace pacotim::janela {

// The chain of folders from the root down to the current folder, then the
// current folder's subfolders (hidden ones left out). Opening an entry
// (double-click or Enter) makes it current and raises mudou().
class ListaDirectorias : public QListWidget {
    Q_OBJECT
  public:
    explicit ListaDirectorias(QWidget* pai = nullptr);
    // The item's depth: 0 for the root, one more for each folder down.
    static constexpr int kPapelNivel = Qt::UserRole + 2;

    const QString& path() const { return path_; }
    // Shows pasta and raises mudou(). Returns false, changing nothing, when
    // pasta is not a folder that can be read.
    bool setPath(const QString& pasta);
    // Full path of the folder that item i stands for.
    QString Pasta(int i) const;
    // Shows the folder's contents again as they are on disk now; when the
    // folder has gone, moves up to the nearest one left (raising mudou()).
    void Refresca();
    // Typing jumps to the next folder whose name starts with the typed text,
    // whatever its indentation.
    void keyboardSearch(const QString& texto) override;

  signals:
    void mudou();

  private:
    void Preenche();

    QString path_;
    QString procura_;
    QElapsedTimer desdeTecla_;
};

// The bare names of every file of one folder, hidden files included,
// sorted, with extended selection.
class ListaFicheiros : public QListWidget {
    Q_OBJECT
  public:
    explicit ListaFicheiros(QWidget* pai = nullptr);

    const QString& path() const { return path_; }
    // Returns false, changing nothing, when pasta cannot be read.
    bool setPath(const QString& pasta);
    // Rows of the selected items, in increasing order.
    std::vector<int> Seleccionados() const;
    // Lists the folder again; the names still there stay selected. False
    // when the folder can no longer be read.
    bool Refresca();

  private:
    QString path_;
};

// Draws each row of a list cut to the list's visible width (ui::ElideCaminho),
// so a long path keeps its file name in view. Rows are no wider than the
// list, which so never scrolls sideways.
class DelegadoMeio : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit DelegadoMeio(QListView* lista);
    // The tooltip text of a row, shown as plain text; empty for none.
    std::function<QString(int linha)> dica;

    void paint(QPainter* p, const QStyleOptionViewItem& opcao,
               const QModelIndex& indice) const override;
    QSize sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
    bool helpEvent(QHelpEvent* evento, QAbstractItemView* vista, const QStyleOptionViewItem& opcao,
                   const QModelIndex& indice) override;

  private:
    QListView* lista_;
};

// A text cut to fit largura pixels of medida's font (ui::ElideCaminho for
// a path, ui::ElideTexto for a status line).
QString ElideCaminho(const QString& texto, const QFontMetrics& medida, int largura);
QString ElideTexto(const QString& texto, const QFontMetrics& medida, int largura);

// A text shown as plain text in a tooltip, whatever it holds.
QString DicaSimples(const QString& texto);

// A status bar of text panels numbered from 1, laid left to right.
class BarraEstado : public QFrame {
    Q_OBJECT
  public:
    // larguras: each panel's width in pixels.
    BarraEstado(const std::vector<int>& larguras, QWidget* pai = nullptr);

    // The text last set, whole.
    QString Painel(int n) const;
    void DefinePainel(int n, const QString& texto);
    QLabel* Etiqueta(int n) const;

  protected:
    void resizeEvent(QResizeEvent* e) override;

  signals:
    // After each write to a panel, in the order of the writes.
    void painelEscrito(int n, const QString& texto);

  private:
    // A text too long for its panel shows cut (ElideTexto), whole in the
    // panel's tooltip; Painel() gives it back whole.
    void Mostra(std::size_t i);

    std::vector<QLabel*> paineis_;
    std::vector<QString> textos_;
};

// Rows of the selected items of a list, in increasing order.
std::vector<int> LinhasSeleccionadas(const QListWidget& lista);

}  // namespace pacotim::janela
