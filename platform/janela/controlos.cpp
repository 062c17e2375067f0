/*
 * Shows folders, files and status text with Qt list and label widgets. Both lists resolve the
 * requested folder to a clean absolute path and test it before touching anything, so a refused
 * folder leaves the old path and rows in place. Each row of the folder list carries its full path
 * as item data; activating a row feeds that path back into setPath, which rebuilds the rows and
 * then emits mudou. The status panels are reached by number through Etiqueta, which gives null for
 * a number out of range.
 */
#include "platform/janela/controlos.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

namespace pacotim::janela {

namespace {
constexpr int kPapelPasta = Qt::UserRole + 1;

// On Unix, execute permission is what lets a folder be entered, so one that can be listed but not
// entered is refused as well.
bool Legivel(const QString& pasta) {
    const QFileInfo info(pasta);
    return info.isDir() && info.isReadable() && info.isExecutable() && QDir(pasta).isReadable();
}
}  // namespace

// Ranges come in the order they were selected, not in row order: rows 5 to 6 picked before row 2
// arrive as 5, 6, 2 and leave as 2, 5, 6. The sort must come before unique, which drops only
// neighbouring duplicates.
std::vector<int> LinhasSeleccionadas(const QListWidget& lista) {
    std::vector<int> r;
    const QItemSelectionModel* modelo = lista.selectionModel();
    if (!modelo) return r;
    for (const QItemSelectionRange& faixa : modelo->selection())
        for (int linha = faixa.top(); linha <= faixa.bottom(); ++linha) r.push_back(linha);
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

ListaDirectorias::ListaDirectorias(QWidget* pai) : QListWidget(pai) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The path is copied out of the item because setPath clears the list, which deletes the
        // item.
        const QString pasta = item->data(kPapelPasta).toString();
        if (pasta != path_) setPath(pasta);
    });
}

QString ListaDirectorias::Pasta(int i) const {
    const QListWidgetItem* it = item(i);
    return it ? it->data(kPapelPasta).toString() : QString();
}

bool ListaDirectorias::setPath(const QString& pasta) {
    const QString limpa = QDir::cleanPath(QFileInfo(pasta).absoluteFilePath());
    if (!Legivel(limpa)) return false;
    path_ = limpa;

    clear();
    const QIcon aberta = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon fechada = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QStringList cadeia;
    // Climbs from the folder to the root, prepending, so /a/b gives "/", "/a", "/a/b". The chain
    // has at least one entry, so actual is not null after the next loop.
    for (QDir d(limpa);;) {
        cadeia.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp()) break;
    }
    int nivel = 0;
    QListWidgetItem* actual = nullptr;
    for (const QString& p : cadeia) {
        // A root has an empty file name, so its whole path is the label.
        const QString nome = QDir(p).isRoot() ? p : QFileInfo(p).fileName();
        // Two spaces per level: for /a/b the chain is indented by 0, 2 and 4, and the subfolders
        // below it by 6.
        auto* it = new QListWidgetItem(aberta, QString(nivel * 2, QLatin1Char(' ')) + nome, this);
        it->setData(kPapelPasta, p);
        actual = it;
        ++nivel;
    }
    const QStringList filhas =
        QDir(limpa).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& f : filhas) {
        auto* it = new QListWidgetItem(fechada, QString(nivel * 2, QLatin1Char(' ')) + f, this);
        it->setData(kPapelPasta, QDir(limpa).filePath(f));
    }
    setCurrentItem(actual);
    scrollToItem(actual);
    // Emitted last, so a slot that reads path() or the rows sees the new folder.
    emit mudou();
    return true;
}

ListaFicheiros::ListaFicheiros(QWidget* pai) : QListWidget(pai) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
}

bool ListaFicheiros::setPath(const QString& pasta) {
    const QString limpa = QDir::cleanPath(QFileInfo(pasta).absoluteFilePath());
    if (!Legivel(limpa)) return false;
    path_ = limpa;
    clear();
    // Regular files (and links to them), hidden ones too; sockets, pipes and
    // devices are left out because reading them could block.
    addItems(QDir(limpa).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase));
    return true;
}

std::vector<int> ListaFicheiros::Seleccionados() const {
    return LinhasSeleccionadas(*this);
}

BarraEstado::BarraEstado(const std::vector<int>& larguras, QWidget* pai) : QFrame(pai) {
    int x = 0;
    for (int largura : larguras) {
        auto* l = new QLabel(this);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setContentsMargins(2, 0, 2, 0);
        l->setTextFormat(Qt::PlainText);
        // Each label is 2 pixels narrower than its slot, which leaves a gap: widths 100 and 50
        // give labels at x 0 and 100, 98 and 48 wide.
        l->setGeometry(x, 2, largura - 2, 16);
        paineis_.push_back(l);
        x += largura;
    }
}

void BarraEstado::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // Only the height follows the bar; a bar under 2 pixels high gives 0, not a negative height.
    for (QLabel* l : paineis_) l->setGeometry(l->x(), 2, l->width(), std::max(0, height() - 2));
}

QLabel* BarraEstado::Etiqueta(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > paineis_.size()) return nullptr;
    return paineis_[static_cast<std::size_t>(n - 1)];
}

QString BarraEstado::Painel(int n) const {
    const QLabel* l = Etiqueta(n);
    return l ? l->text() : QString();
}

// An unknown panel is ignored without a signal, while writing the text already shown still emits
// one.
void BarraEstado::DefinePainel(int n, const QString& texto) {
    QLabel* l = Etiqueta(n);
    if (!l) return;
    l->setText(texto);
    emit painelEscrito(n, texto);
}

}  // namespace pacotim::janela
