// Toolkit controls with the behaviour the window relies on: a directory
// list, a file list and a status bar of text panels.
#pragma once

#include <QFrame>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;

namespace pacotim::janela {

// The chain of folders from the root down to the current folder, then the
// current folder's subfolders (hidden ones left out). Opening an entry
// (double-click or Enter) makes it current and raises mudou().
class ListaDirectorias : public QListWidget {
    Q_OBJECT
  public:
    explicit ListaDirectorias(QWidget* pai = nullptr);

    const QString& path() const { return path_; }
    // Shows pasta and raises mudou(). Returns false, changing nothing, when
    // pasta is not a folder that can be read.
    bool setPath(const QString& pasta);
    // Full path of the folder that item i stands for.
    QString Pasta(int i) const;

  signals:
    void mudou();

  private:
    QString path_;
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

  private:
    QString path_;
};

// A status bar of text panels numbered from 1, laid left to right.
class BarraEstado : public QFrame {
    Q_OBJECT
  public:
    // larguras: each panel's width in pixels.
    BarraEstado(const std::vector<int>& larguras, QWidget* pai = nullptr);

    QString Painel(int n) const;
    void DefinePainel(int n, const QString& texto);
    QLabel* Etiqueta(int n) const;

  protected:
    void resizeEvent(QResizeEvent* e) override;

  signals:
    // After each write to a panel, in the order of the writes.
    void painelEscrito(int n, const QString& texto);

  private:
    std::vector<QLabel*> paineis_;
};

// Rows of the selected items of a list, in increasing order.
std::vector<int> LinhasSeleccionadas(const QListWidget& lista);

}  // namespace pacotim::janela
