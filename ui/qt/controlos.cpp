/*
 * Supplies the window's hand-made controls: a folder list laid out as a chain from the root, a
 * file list for one folder, a row painter and a status bar that cut long text to fit. Both lists
 * test a folder before they touch their rows, so a refused path leaves the old path and rows
 * standing. The folder list signals after a successful change of path; the file list does not, so
 * whoever owns both has to pass the path on. Shortening is left to the ui functions, which work on
 * UTF-8 and are handed a measuring function made from the Qt font.
 */
#include "ui/qt/controlos.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <string_view>

#include "ui/disposicao.h"
#include "ui/elisao.h"

namespace pacotim::janela {

namespace {
// Holds a row's full path, since its text is just the last name. It must differ from kPapelNivel,
// as both are set on the same item.
constexpr int kPapelPasta = Qt::UserRole + 1;

// Each folder's icon and name stand one step right of its parent's, as in
// a tree: the item is indented, not its text, within the row's width.
class DelegadoRecuo : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& opcao,
               const QModelIndex& indice) const override {
        QStyleOptionViewItem o(opcao);
        // The left edge stops at the right edge, so deep nesting cannot turn the rectangle inside
        // out: with a row from 0 to 99 and an indent of 120, left becomes 99.
        o.rect.setLeft(std::min(o.rect.right(), o.rect.left() + Recuo(indice)));
        QStyledItemDelegate::paint(p, o, indice);
    }
  private:
    static int Recuo(const QModelIndex& indice) {
        return indice.data(ListaDirectorias::kPapelNivel).toInt() * ui::Px(ui::kRecuoPasta);
    }
};

// On Unix the execute permission is what lets a process enter a folder; with read permission alone
// its names could be listed but the entries not reached.
bool Legivel(const QString& pasta) {
    const QFileInfo info(pasta);
    return info.isDir() && info.isReadable() && info.isExecutable() && QDir(pasta).isReadable();
}
}  // namespace

// Ranges come in the order the selection was built, not by row. Selecting row 5 and then rows 2 to
// 3 can collect 5, 2, 3; the sort makes it 2, 3, 5, and unique drops a row covered by two ranges.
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
    setItemDelegate(new DelegadoRecuo(this));
    // A name too long for the row is cut at its end, after its indent.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Copied out of the item first, because setPath refills the list and that deletes the
        // item.
        const QString pasta = item->data(kPapelPasta).toString();
        if (pasta != path_) setPath(pasta);
    });
}

// A row that does not exist, such as the -1 of currentRow() with nothing current, gives an empty
// string.
QString ListaDirectorias::Pasta(int i) const {
    const QListWidgetItem* it = item(i);
    return it ? it->data(kPapelPasta).toString() : QString();
}

// A relative path is resolved against the working directory. The signal goes out last, so a
// listener already finds the new path and rows; setting the same path again refills and signals
// too.
bool ListaDirectorias::setPath(const QString& pasta) {
    const QString limpa = QDir::cleanPath(QFileInfo(pasta).absoluteFilePath());
    if (!Legivel(limpa)) return false;
    path_ = limpa;
    Preenche();
    emit mudou();
    return true;
}

// For /usr/share the rows are "/" at level 0, "usr" at 1 and "share" at 2, then the subfolders of
// share, all at level 3. Hidden subfolders are not listed, though a hidden folder on the chain
// itself is.
void ListaDirectorias::Preenche() {
    clear();
    const QIcon aberta = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon fechada = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QStringList cadeia;
    for (QDir d(path_);;) {
        cadeia.prepend(d.absolutePath());
        // cdUp can fail below the root, and without that test the loop would never end.
        if (d.isRoot() || !d.cdUp()) break;
    }
    int nivel = 0;
    QListWidgetItem* actual = nullptr;
    for (const QString& p : cadeia) {
        // fileName() is empty for a root, so its whole path serves as the name.
        const QString nome = QDir(p).isRoot() ? p : QFileInfo(p).fileName();
        auto* it = new QListWidgetItem(aberta, nome, this);
        it->setData(kPapelPasta, p);
        it->setData(kPapelNivel, nivel);
        actual = it;
        ++nivel;
    }
    const QStringList filhas =
        QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& f : filhas) {
        auto* it = new QListWidgetItem(fechada, f, this);
        it->setData(kPapelPasta, QDir(path_).filePath(f));
        it->setData(kPapelNivel, nivel);
    }
    setCurrentItem(actual);
    scrollToItem(actual);
}

void ListaDirectorias::Refresca() {
    if (path_.isEmpty()) return;
    if (!Legivel(path_)) {
        for (QDir d(path_); d.cdUp();)
            if (setPath(d.absolutePath())) return;
        return;
    }
    // The choice is kept by path, since row numbers shift when folders come or go. If that folder
    // has vanished, the current row stays on the open folder, as Preenche left it. Refilling in
    // place emits no mudou.
    const QString escolhida = Pasta(currentRow());
    const int deslocamento = verticalScrollBar()->value();
    Preenche();
    for (int i = 0; i < count(); ++i)
        if (Pasta(i) == escolhida) setCurrentRow(i);
    // Last, because both Preenche and setCurrentRow may scroll.
    verticalScrollBar()->setValue(deslocamento);
}

// Keys typed within the system's interval join into one prefix, and the interval restarts at each
// key. "s" followed quickly by "h" looks for "sh" from the current row; after a pause "h" starts
// afresh from the row below. Without a match the current row stays.
void ListaDirectorias::keyboardSearch(const QString& texto) {
    if (texto.isEmpty() || count() == 0) return;
    const bool seguida =
        desdeTecla_.isValid() && desdeTecla_.elapsed() < QApplication::keyboardInputInterval();
    desdeTecla_.start();
    // A new search starts after the current row; a longer one may stay on it.
    const int inicio = currentRow() < 0 ? 0 : currentRow() + (seguida ? 0 : 1);
    procura_ = seguida ? procura_ + texto : texto;
    // The same letter typed again steps through the names that start with it.
    QString procura = procura_;
    int desde = inicio;
    // "ss" becomes "s" searched from the next row, so a repeated letter steps on instead of
    // looking for names beginning with "ss".
    if (procura.size() > 1 && procura.count(procura[0]) == procura.size()) {
        procura = procura.left(1);
        desde = currentRow() + 1;
    }
    for (int k = 0; k < count(); ++k) {
        // Wraps past the end: with 5 rows and row 4 current, a search from row 5 tries 0, 1, 2, 3
        // and then 4.
        const int i = (desde + k) % count();
        const QString nome = item(i)->text().trimmed();
        if (nome.startsWith(procura, Qt::CaseInsensitive)) {
            setCurrentRow(i);
            scrollToItem(item(i));
            return;
        }
    }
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

// Selection and current row are carried over by name, which is unique within a folder; names that
// are gone drop out. On false the old rows remain.
bool ListaFicheiros::Refresca() {
    if (!Legivel(path_)) return false;
    QSet<QString> escolhidos;
    for (int linha : Seleccionados()) escolhidos.insert(item(linha)->text());
    const QString actual = currentItem() ? currentItem()->text() : QString();
    const int deslocamento = verticalScrollBar()->value();
    // Silences the list's own signals while rows are cleared and reselected, so a listener to
    // itemSelectionChanged hears nothing even if a selected file has disappeared. The model is a
    // separate object and still updates the view.
    const QSignalBlocker bloqueio(this);
    clear();
    addItems(QDir(path_).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase));
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        // NoUpdate moves the current row without selecting it; otherwise a current but unselected
        // file would come back selected.
        if (it->text() == actual) setCurrentItem(it, QItemSelectionModel::NoUpdate);
        if (escolhidos.contains(it->text())) it->setSelected(true);
    }
    verticalScrollBar()->setValue(deslocamento);
    return true;
}

// Escaping comes first, or the added <br> would itself be escaped. A file called "a<b>.txt" thus
// shows literally, and the pre style keeps runs of spaces and stops wrapping.
QString DicaSimples(const QString& texto) {
    QString html = texto.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style='white-space:pre'>") + html + QStringLiteral("</p>");
}

DelegadoMeio::DelegadoMeio(QListView* lista) : QStyledItemDelegate(lista), lista_(lista) {}

namespace {
// The callable holds a reference to the metrics and must not outlive them; both callers use it
// within one expression. The length is passed because a string_view need not end in a null.
ui::Medida MedidaQt(const QFontMetrics& medida) {
    return [&medida](std::string_view t) {
        return medida.horizontalAdvance(
            QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
    };
}
}  // namespace

QString ElideCaminho(const QString& texto, const QFontMetrics& medida, int largura) {
    return QString::fromStdString(ui::ElideCaminho(texto.toStdString(), MedidaQt(medida), largura));
}

QString ElideTexto(const QString& texto, const QFontMetrics& medida, int largura) {
    return QString::fromStdString(ui::ElideTexto(texto.toStdString(), MedidaQt(medida), largura));
}

void DelegadoMeio::paint(QPainter* p, const QStyleOptionViewItem& opcao,
                         const QModelIndex& indice) const {
    QStyleOptionViewItem o(opcao);
    // The row ends at the visible edge: what does not fit there is elided.
    const int direita = lista_->viewport()->width() - 1;
    if (o.rect.right() > direita) o.rect.setRight(std::max(o.rect.left(), direita));
    initStyleOption(&o, indice);
    QStyle* estilo = lista_->style();
    // Cut here to the room the style gives the text, which it then draws as
    // it is: an elision of its own would add a second "…".
    const QRect texto = estilo->subElementRect(QStyle::SE_ItemViewItemText, &o, lista_);
    // The style insets the text by this margin on both sides. With a margin of 3, a text area 100
    // wide leaves 94 for the cut.
    const int margem = estilo->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lista_) + 1;
    o.text = ElideCaminho(o.text, o.fontMetrics, texto.width() - 2 * margem);
    o.textElideMode = Qt::ElideNone;
    // Drawn through the style directly: the base class paint would fill the option from the model
    // again and bring back the uncut text.
    estilo->drawControl(QStyle::CE_ItemViewItem, &o, p, lista_);
}

QSize DelegadoMeio::sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const {
    // No width of its own: the list gives each row its visible width, and
    // the text is cut to that.
    QSize s = QStyledItemDelegate::sizeHint(opcao, indice);
    s.setWidth(1);
    return s;
}

// An empty hint hides a tip left from another row and still counts as handled. Passing the row's
// rectangle makes the tip close once the pointer leaves that row.
bool DelegadoMeio::helpEvent(QHelpEvent* evento, QAbstractItemView* vista,
                             const QStyleOptionViewItem& opcao, const QModelIndex& indice) {
    if (evento->type() != QEvent::ToolTip || !dica || !indice.isValid())
        return QStyledItemDelegate::helpEvent(evento, vista, opcao, indice);
    const QString texto = dica(indice.row());
    if (texto.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(evento->globalPos(), DicaSimples(texto), vista->viewport(),
                           vista->visualRect(indice));
    }
    return true;
}

// Widths 100 and 60 give labels at x 0 and 100, 98 and 58 wide, with 2 pixels between. paineis_
// and textos_ grow together, so one index serves both.
BarraEstado::BarraEstado(const std::vector<int>& larguras, QWidget* pai) : QFrame(pai) {
    int x = 0;
    for (int largura : larguras) {
        auto* l = new QLabel(this);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setContentsMargins(2, 0, 2, 0);
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(x, 2, largura - 2, 16);
        paineis_.push_back(l);
        textos_.emplace_back();
        x += largura;
    }
}

void BarraEstado::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // Panels follow the bar's height but keep their x and width.
    for (std::size_t i = 0; i < paineis_.size(); ++i) {
        QLabel* l = paineis_[i];
        l->setGeometry(l->x(), 2, l->width(), std::max(0, height() - 2));
        Mostra(i);
    }
}

// Cuts from the whole line kept in textos_, never from the label's text, which may already be
// shortened.
void BarraEstado::Mostra(std::size_t i) {
    QLabel* l = paineis_[i];
    const QString& texto = textos_[i];
    const QString visto = ElideTexto(texto, l->fontMetrics(), l->contentsRect().width());
    l->setText(visto);
    l->setToolTip(visto == texto ? QString() : DicaSimples(texto));
    // A screen reader would take the tooltip, markup and all: it gets the
    // whole line as plain text.
    l->setAccessibleDescription(visto == texto ? QString() : texto);
}

// Panels count from 1. Testing n < 1 first keeps a negative number from reaching the unsigned
// cast.
QLabel* BarraEstado::Etiqueta(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > paineis_.size()) return nullptr;
    return paineis_[static_cast<std::size_t>(n - 1)];
}

// Gives the whole line, even where the label shows it cut.
QString BarraEstado::Painel(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > textos_.size()) return QString();
    return textos_[static_cast<std::size_t>(n - 1)];
}

// A number out of range is ignored without a signal; otherwise painelEscrito follows the redraw,
// even for unchanged text.
void BarraEstado::DefinePainel(int n, const QString& texto) {
    if (n < 1 || static_cast<std::size_t>(n) > paineis_.size()) return;
    textos_[static_cast<std::size_t>(n - 1)] = texto;
    Mostra(static_cast<std::size_t>(n - 1));
    emit painelEscrito(n, texto);
}

}  // namespace pacotim::janela
