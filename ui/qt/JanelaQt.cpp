/*
 * Draws the main window with Qt widgets and carries calls both ways between them and the behaviour
 * object in comportamento_. Signals, filtered keys, drops and the close box go in to the
 * behaviour; it answers through the overridden methods, which turn std::string into QString and
 * control values into widgets. The order in the constructor matters: widgets and timers first,
 * then the behaviour, which calls back into this object while it is being built, then the signals
 * that need it. On the way out the behaviour is destroyed before the widgets.
 */
#include "ui/qt/JanelaQt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/montagens.h"
#include "ui/acessivel.h"
#include "ui/disposicao.h"
#include "ui/qt/controlos.h"

// Q_INIT_RESOURCE declares the function it calls, so it has to stand outside any namespace: inside
// pacotim::qt it would name a function that does not exist, and linking would fail. The explicit
// call matters when the resources come from a static library, where the linker may leave out their
// own initialiser.
static void IniciaRecursos() {
    Q_INIT_RESOURCE(recursos);
}

namespace pacotim::qt {

namespace {

using ui::Controlo;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

janela::DefinicoesAbrir DoQt(const ui::DefinicoesAbrir& d) {
    janela::DefinicoesAbrir r;
    r.titulo = Q(d.titulo);
    r.ficheiroInicial = Q(d.ficheiroInicial);
    r.filtro = Q(d.filtro);
    r.pastaInicial = Q(d.pastaInicial);
    r.flags = d.flags;
    return r;
}

// No value stays no value, so a cancelled dialog remains distinct from an empty name.
std::optional<std::string> Texto(const std::optional<QString>& s) {
    if (!s) return std::nullopt;
    return s->toStdString();
}

// The local files of a drag, by full path; none when it carries no file.
std::vector<std::string> FicheirosLocais(const QMimeData* dados) {
    std::vector<std::string> r;
    if (!dados || !dados->hasUrls()) return r;
    // A mixed drag gives just its files: one file URL and one web URL yield a single path.
    for (const QUrl& u : dados->urls())
        if (u.isLocalFile()) r.push_back(QDir::toNativeSeparators(u.toLocalFile()).toStdString());
    return r;
}

// Roles that plain widgets would not have: the window is a window, and
// its status bar is read out as one.
QAccessibleInterface* PapelProprio(const QString& classe, QObject* objecto) {
    // Qt asks with the name of the object's class and, while nobody answers, with those of its
    // base classes. Returning nullptr passes the question on, so other widgets keep Qt's usual
    // interface. The names compared are the qualified ones of the meta-objects: renaming or moving
    // either class without changing its string here silently loses the role.
    if (!objecto || !objecto->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(objecto);
    if (classe == QLatin1String("pacotim::janela::BarraEstado"))
        return new QAccessibleWidget(w, QAccessible::StatusBar);
    if (classe == QLatin1String("pacotim::qt::JanelaQt"))
        return new QAccessibleWidget(w, QAccessible::Window);
    return nullptr;
}

}  // namespace

QIcon IconePacotim() {
    // The ":/pacotim" paths below can be found only once the resources are registered.
    IniciaRecursos();
    // Every size drawn, so no scale or DPI has to enlarge a small one.
    QIcon icone;
    for (int lado : {16, 20, 24, 32, 40, 48, 64, 128, 256})
        icone.addFile(QStringLiteral(":/pacotim/pacotim-%1.png").arg(lado), QSize(lado, lado));
    return icone;
}

// CustomizeWindowHint turns off the default title bar buttons, so the window has just what is
// listed after it: a title, the system menu and a close button, with no minimise or maximise.
JanelaQt::JanelaQt(ServicosJanela servicos, QWidget* pai)
    : QWidget(pai, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint),
      servicos_(std::move(servicos)) {
    // The static initialiser runs once in the process, so the first window installs the factory
    // and later ones skip it.
    static const bool fabrica = [] {
        QAccessible::installFactory(&PapelProprio);
        return true;
    }();
    (void)fabrica;
    // The other methods go through dialogos_ alone. Dialogs passed in stay the caller's and must
    // outlive their use here; the default ones belong to dialogosProprios_.
    if (servicos_.dialogos) {
        dialogos_ = servicos_.dialogos;
    } else {
        dialogosProprios_ = std::make_unique<janela::DialogosQt>();
        dialogos_ = dialogosProprios_.get();
    }

    setObjectName(QStringLiteral("GUImain"));
    setWindowTitle(QStringLiteral("Pacotim"));
    setWindowIcon(IconePacotim());
    // At the default 96 dpi 15 units make a pixel, so 6060 x 4125 gives a client area of 404 x
    // 275.
    setFixedSize(ui::Px(ui::kLarguraCliente), ui::Px(ui::kAlturaCliente));

    Drive1 = new QComboBox(this);
    Dir1 = new janela::ListaDirectorias(this);
    File1 = new janela::ListaFicheiros(this);
    Frame1 = new QGroupBox(QString(), this);
    // Being a child of Frame1, List1 is placed in the frame's coordinates, and the frame has to be
    // made first.
    List1 = new QListWidget(Frame1);
    Image1 = new QLabel(this);
    StatusBar1 =
        new janela::BarraEstado({ui::Px(ui::kLarguraPainel1), ui::Px(ui::kLarguraPainel2)}, this);
    for (QPushButton** b : {&ButAdicionar, &ButExtrair, &butRemover, &butCancelar, &butGravarSair})
        *b = new QPushButton(this);

    // Every control where the layout puts it, in the Tab order it gives.
    std::vector<const ui::Colocacao*> ordem;
    // The loop needs all the widgets created above, as Controlo returns the member pointers just
    // as they are.
    for (const ui::Colocacao& c : ui::Disposicao()) {
        QWidget* w = Controlo(c.controlo);
        w->setObjectName(QString::fromLatin1(c.nome));
        w->setGeometry(ui::Px(c.esquerda), ui::Px(c.topo), ui::Px(c.largura), ui::Px(c.altura));
        if (!c.foco) w->setFocusPolicy(Qt::NoFocus);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            b->setText(QString::fromUtf8(c.legenda));
            // Enter presses the focused button only; there is no default button.
            b->setAutoDefault(true);
            b->setDefault(false);
        }
        if (c.foco && c.tab >= 0) ordem.push_back(&c);
    }
    std::sort(ordem.begin(), ordem.end(),
              [](const ui::Colocacao* a, const ui::Colocacao* b) { return a->tab < b->tab; });
    // setTabOrder links two widgets at a time: a sorted a, b, c takes the calls (a, b) and (b, c).
    // Writing i + 1 < size() also copes with an empty list, where size() - 1 would wrap round to a
    // huge number.
    for (std::size_t i = 0; i + 1 < ordem.size(); ++i)
        setTabOrder(Controlo(ordem[i]->controlo), Controlo(ordem[i + 1]->controlo));

    List1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List1->setSortingEnabled(false);
    List1->setUniformItemSizes(true);
    List1->setTextElideMode(Qt::ElideMiddle);
    // Rows are cut to the list's width: there is nothing to scroll sideways.
    List1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    delegado_ = new janela::DelegadoMeio(List1);
    // DicaEntrada needs comportamento_, which is still null here; the lambda puts the call off
    // until the tip of a row is wanted.
    delegado_->dica = [this](int linha) { return DicaEntrada(linha); };
    List1->setItemDelegate(delegado_);
    // Delete removes the selected entries, as "Remover" does; Ctrl+A, the
    // menu key, Shift+F10 and a right-click go to the behaviour.
    List1->installEventFilter(this);
    // Key presses arrive at the list itself but right-clicks at its viewport, so List1 is filtered
    // on both. File1 is filtered for Ctrl+A alone.
    List1->viewport()->installEventFilter(this);
    File1->installEventFilter(this);

    // The find field floats over List1's bottom edge, above it in Frame1;
    // it moves nothing and shows only while in use.
    Procura = new QLineEdit(Frame1);
    Procura->setObjectName(QStringLiteral("Procura"));
    // As a child of the field, the count shows and hides with it and is placed in the field's
    // coordinates.
    ContagemProcura = new QLabel(Procura);
    ContagemProcura->setObjectName(QStringLiteral("ContagemProcura"));
    ContagemProcura->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ContagemProcura->setForegroundRole(QPalette::PlaceholderText);
    QFont pequena = ContagemProcura->font();
    pequena.setPointSizeF(pequena.pointSizeF() * 0.85);
    ContagemProcura->setFont(pequena);
    for (const ui::NomeFlutuante& n : ui::NomesFlutuantes()) {
        QWidget* w = n.qual == ui::Flutuante::Procura           ? static_cast<QWidget*>(Procura)
                     : n.qual == ui::Flutuante::ContagemProcura ? ContagemProcura
                                                                : nullptr;
        // The menu has no widget at this point: MostraMenu makes one at each call and names it
        // there.
        if (!w) continue;
        w->setAccessibleName(QString::fromUtf8(n.nome));
        w->setAccessibleDescription(QString::fromUtf8(n.descricao));
    }
    // A line edit would otherwise take dropped text itself, and files dropped on it might not
    // reach the window's dropEvent.
    Procura->setAcceptDrops(false);
    Procura->installEventFilter(this);
    Procura->hide();
    // Every change, also one a screen reader makes; the behaviour takes no
    // notice of the texts it set itself.
    connect(Procura, &QLineEdit::textChanged, this,
            [this](const QString& t) { comportamento_->ProcuraMudou(t.toStdString()); });

    // What a screen reader says of each control, the same on every face.
    for (const ui::NomeAcessivel& n : ui::NomesAcessiveis()) {
        QWidget* w = Controlo(n.controlo);
        // Frame1 is the row with the empty name. With none set, Qt reads out the group box's
        // title, which DefineLegenda keeps up to date.
        if (n.nome[0] != '\0') w->setAccessibleName(QString::fromUtf8(n.nome));
        w->setAccessibleDescription(QString::fromUtf8(n.descricao));
    }
    // On X11 Qt names a combo box by its current item and reads its label
    // beside it: the drive list gets a label of its own, never shown.
    auto* rotulo = new QLabel(QString::fromUtf8(ui::NomeAcessivelDe(Controlo::Drive1).nome), this);
    rotulo->setObjectName(QStringLiteral("Drive1Rotulo"));
    rotulo->setBuddy(Drive1);
    rotulo->hide();
    // Named now, so that a panel whose text has not been set yet already reads as "Mensagem" or
    // "Actividade".
    for (int n = 1; n <= 2; ++n)
        StatusBar1->Etiqueta(n)->setAccessibleName(Q(ui::NomePainel(n, std::string())));
    // Qt offers a drop to the widget under the cursor and then to its parents until one accepts
    // drops, so this also covers the controls that take none themselves.
    setAcceptDrops(true);

    // 32 x 32 at the screen's own pixel density.
    Image1->setPixmap(windowIcon().pixmap(QSize(32, 32), devicePixelRatio()));

    QFont fonte;
    // The families are tried in order; the style hint guides the choice when none of them is
    // installed.
    fonte.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    fonte.setStyleHint(QFont::TypeWriter);
    fonte.setPointSizeF(8.25);
    fonte.setWeight(QFont::Normal);
    StatusBar1->setFont(fonte);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // This sets the step alone: the timer stands still until DefineTemporizador starts it.
    Timer1->setInterval(ui::GUImain::kPassoMs);

    // Escape asks whether to stop the save, the extraction or the open that
    // runs; at other times the behaviour does nothing with it.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Fires whichever control has the focus while this window is active. The find field claims its
    // own Escape beforehand, in eventFilter.
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] { comportamento_->Escape(); });
    procurar_ = new QShortcut(QKeySequence::Find, this);
    procurar_->setContext(Qt::WindowShortcut);
    connect(procurar_, &QShortcut::activated, this, [this] { comportamento_->Procura(""); });

    // The shown folder is watched; the changes of 150 ms give one refresh,
    // also while the folder keeps changing.
    vigia_ = new QFileSystemWatcher(this);
    refresca_ = new QTimer(this);
    refresca_->setSingleShot(true);
    refresca_->setInterval(150);
    connect(vigia_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // Calling start() on a running timer would begin its 150 ms again, and changes coming
        // every 100 ms would put the refresh off for as long as they lasted. With the check,
        // changes at 0, 100 and 140 ms give one refresh at 150.
        if (!refresca_->isActive()) refresca_->start();
    });
    connect(refresca_, &QTimer::timeout, this, [this] { comportamento_->PastaMudou(); });

    // The behaviour sets Dir1 while it is built, before comportamento_ is
    // set: that change goes nowhere, and the behaviour fills File1 itself.
    connect(Dir1, &janela::ListaDirectorias::mudou, this, [this] {
        // Done even while comportamento_ is null, so the first folder shown is watched too.
        VigiaPasta();
        if (comportamento_) comportamento_->Dir1_Change();
    });
    // The GUImain constructor already calls methods of this object, so the widgets, the watcher
    // and the timers they use must exist by now. The connections below hold the plain pointer g,
    // good for as long as comportamento_ keeps the object.
    comportamento_ = std::make_unique<ui::GUImain>(*this);

    ui::GUImain* g = comportamento_.get();
    connect(ButAdicionar, &QPushButton::clicked, this, [g] { g->ButAdicionar_Click(); });
    connect(butRemover, &QPushButton::clicked, this, [g] { g->butRemover_Click(); });
    connect(ButExtrair, &QPushButton::clicked, this, [g] { g->ButExtrair_Click(); });
    connect(butGravarSair, &QPushButton::clicked, this, [g] { g->butGravarSair_Click(); });
    connect(butCancelar, &QPushButton::clicked, this, [g] { g->butCancelar_Click(); });
    connect(Drive1, &QComboBox::currentIndexChanged, this, [g](int i) { g->Drive1_Change(i); });
    connect(Timer1, &QTimer::timeout, this, [g] { g->Timer1_Timer(); });
}

// The widgets are children, deleted later by QWidget's destructor, so they are still whole while
// the behaviour is torn down. Dir1 is disconnected before that because its lambda reads
// comportamento_ and must not run halfway through the reset.
JanelaQt::~JanelaQt() {
    // The behaviour goes first: nothing it calls may outlive the controls.
    disconnect(Dir1, nullptr, this, nullptr);
    comportamento_.reset();
}

// Inside the class this method hides the enum of the same name, so the parameter type is spelt
// ui::Controlo; before "::" the language looks up only types and namespaces, so Controlo::List1
// still means the enum. With no default case, a compiler can warn when a new control is missing
// from the switch.
QWidget* JanelaQt::Controlo(ui::Controlo c) const {
    switch (c) {
        case Controlo::Drive1:
            return Drive1;
        case Controlo::Dir1:
            return Dir1;
        case Controlo::File1:
            return File1;
        case Controlo::ButAdicionar:
            return ButAdicionar;
        case Controlo::Frame1:
            return Frame1;
        case Controlo::List1:
            return List1;
        case Controlo::ButExtrair:
            return ButExtrair;
        case Controlo::butRemover:
            return butRemover;
        case Controlo::Image1:
            return Image1;
        case Controlo::butCancelar:
            return butCancelar;
        case Controlo::butGravarSair:
            return butGravarSair;
        case Controlo::StatusBar1:
            return StatusBar1;
    }
    return nullptr;
}

// Null while the window is hidden, so that a message shown before Mostra does not hang from a
// window that is not on the screen.
QWidget* JanelaQt::Dono() {
    return isVisible() ? this : nullptr;
}

bool JanelaQt::Carrega(const std::optional<QString>& nomeArquivo) {
    const ui::GUImain::Arranque r = comportamento_->Carrega(Texto(nomeArquivo));
    // Stored before Descarrega, so that the outcome is already in place when a slot of
    // descarregada runs.
    desfecho_ = r.desfecho;
    if (!r.mostrada) Descarrega();
    return r.mostrada;
}

QString JanelaQt::DicaEntrada(int linha) const {
    return Q(comportamento_->DicaEntrada(linha));
}

void JanelaQt::VigiaPasta() {
    const QStringList vistas = vigia_->directories();
    // Nothing is done when Dir1's folder is the one already watched. The watcher forgets a folder
    // that is deleted from disk, so vistas can be empty even after an earlier addPath, and
    // removePaths complains about an empty list.
    if (vistas != QStringList{Dir1->path()}) {
        if (!vistas.isEmpty()) vigia_->removePaths(vistas);
        vigia_->addPath(Dir1->path());
    }
}

void JanelaQt::DefineItens(ui::Controlo lista, const std::vector<std::string>& itens, int actual,
                           bool manterDeslocamento) {
    QStringList textos;
    textos.reserve(static_cast<qsizetype>(itens.size()));
    for (const std::string& i : itens) textos << Q(i);
    if (lista == Controlo::Drive1) {
        // Without the blocker, clear and addItems would raise currentIndexChanged, and
        // Drive1_Change would run as if the user had picked a drive. The index is set even when it
        // is -1, because addItems on an empty box makes the first item current.
        const QSignalBlocker bloqueio(Drive1);
        Drive1->clear();
        Drive1->addItems(textos);
        Drive1->setCurrentIndex(actual);
        return;
    }
    if (lista != Controlo::List1) return;
    // Read before the rows go. setValue keeps to the scroll bar's range, so a position beyond it
    // is cut back.
    const int deslocamento = List1->verticalScrollBar()->value();
    List1->clear();
    List1->addItems(textos);
    // NoUpdate moves the current row without selecting it; the plain call would select it, and new
    // items must start with nothing selected.
    if (actual >= 0) List1->setCurrentRow(actual, QItemSelectionModel::NoUpdate);
    if (manterDeslocamento) List1->verticalScrollBar()->setValue(deslocamento);
}

void JanelaQt::SeleccionaTodas(ui::Controlo lista) {
    if (lista == Controlo::File1) File1->selectAll();
    if (lista == Controlo::List1) List1->selectAll();
}

int JanelaQt::MostraMenu(ui::Controlo lista, const std::vector<ui::ItemMenu>& itens,
                         const std::optional<ui::PontoMenu>& onde) {
    QListWidget* l = lista == Controlo::List1 ? List1 : nullptr;
    if (!l) return -1;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MenuEntradas"));
    const ui::NomeFlutuante& n = ui::NomeFlutuanteDe(ui::Flutuante::MenuEntradas);
    menu.setAccessibleName(QString::fromUtf8(n.nome));
    menu.setAccessibleDescription(QString::fromUtf8(n.descricao));
    for (std::size_t i = 0; i < itens.size(); ++i) {
        if (itens[i].texto.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(Q(itens[i].texto));
        // The action carries its index in itens because separators take up places there: in
        // "Abrir", "", "Extrair" the last one answers 2, though it is the second action that can
        // be chosen.
        a->setData(static_cast<int>(i));
        a->setEnabled(itens[i].activo);
        if (itens[i].marcado) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
    QPoint ponto;
    if (onde) {
        ponto = l->viewport()->mapToGlobal(QPoint(onde->x, onde->y));
    } else {
        // From the keyboard: under the current row, where it shows.
        QRect r = l->currentItem() ? l->visualItemRect(l->currentItem()) : QRect();
        // With no current row, or one scrolled out of sight, a single pixel at the corner of the
        // list stands in for it, so the menu still opens over the list.
        if (!r.isValid() || !l->viewport()->rect().intersects(r)) r = QRect(0, 0, 1, 1);
        ponto = l->viewport()->mapToGlobal(r.bottomLeft());
    }
    // The menu lives on the stack and exec runs its own event loop until it closes. MenuAberto is
    // valid for that time alone and is cleared before the menu is destroyed. The chosen action
    // belongs to the menu, so its data has to be read before returning.
    MenuAberto = &menu;
    const QAction* escolhida = menu.exec(ponto);
    MenuAberto = nullptr;
    return escolhida ? escolhida->data().toInt() : -1;
}

void JanelaQt::ColocaProcura() {
    const int altura = Procura->sizeHint().height();
    const QRect g = List1->geometry();
    const int borda = List1->frameWidth();
    // The geometry of List1 serves unchanged because both are children of Frame1. QRect::bottom()
    // is the last row inside, hence the + 1: for a list at 20 and 100 high it is 119, and with a
    // border of 1 and a field 22 high the field starts at 97 and ends right above the border.
    Procura->setGeometry(g.left() + borda, g.bottom() + 1 - borda - altura,
                         List1->viewport()->width(), altura);
    // The count takes only its own width: the list is narrow, and the text
    // typed needs the rest.
    const int largura =
        ContagemProcura->fontMetrics().horizontalAdvance(ContagemProcura->text()) + 4;
    // A count 60 pixels wide gives a largura of 64: the label starts 68 pixels from the field's
    // right edge and the text margin is 68 as well, so what is typed stops before the count.
    ContagemProcura->setGeometry(Procura->width() - largura - 4, 0, largura, altura);
    Procura->setTextMargins(0, 0, largura + 4, 0);
}

void JanelaQt::DefineProcura(const ui::EstadoProcura& p) {
    if (!p.aberta) {
        // Asked before hide(), which takes the focus away. If the field held text, clear() raises
        // textChanged, so ProcuraMudou is called with an empty text before this method returns.
        const bool tinhaFoco = Procura->hasFocus();
        Procura->hide();
        Procura->clear();
        if (tinhaFoco || isActiveWindow()) List1->setFocus();
        return;
    }
    if (Procura->text() != Q(p.texto)) Procura->setText(Q(p.texto));
    ContagemProcura->setText(Q(p.contagem));
    ContagemProcura->setAccessibleName(Q(ui::NomeContagemProcura(p.contagem)));
    // Comes after the new count is set, as its width decides the field's margin.
    ColocaProcura();
    if (!Procura->isVisible()) {
        Procura->show();
        Procura->raise();
    }
    if (p.foco && !Procura->hasFocus()) {
        Procura->setFocus();
        // Puts the cursor after the text with nothing selected, so the second character typed
        // follows the one that opened the field instead of replacing it.
        Procura->end(false);
    }
}

std::vector<int> JanelaQt::Seleccionados(ui::Controlo lista) {
    if (lista == Controlo::File1) return File1->Seleccionados();
    if (lista == Controlo::List1) return janela::LinhasSeleccionadas(*List1);
    return {};
}

std::string JanelaQt::Item(ui::Controlo lista, int linha) {
    const QListWidget* l = lista == Controlo::File1   ? static_cast<QListWidget*>(File1)
                           : lista == Controlo::List1 ? List1
                                                      : nullptr;
    // A row out of range gives a null item, and so an empty text, as does a control other than the
    // two lists.
    const QListWidgetItem* i = l ? l->item(linha) : nullptr;
    return i ? i->text().toStdString() : std::string();
}

std::vector<ui::Unidade> JanelaQt::Unidades() {
    std::vector<ui::Unidade> r;
    // A function supplied in servicos_ takes the place of the machine's own mounts. In both cases
    // the root doubles as the text shown.
    if (servicos_.unidades) {
        for (const QString& raiz : servicos_.unidades())
            r.push_back({raiz.toStdString(), raiz.toStdString()});
    } else {
        for (const std::string& raiz : plataforma::UnidadesMontadasAqui())
            r.push_back({raiz, raiz});
    }
    return r;
}

std::string JanelaQt::Caminho(ui::Controlo lista) {
    if (lista == Controlo::Dir1) return Dir1->path().toStdString();
    if (lista == Controlo::File1) return File1->path().toStdString();
    return {};
}

bool JanelaQt::DefineCaminho(ui::Controlo lista, const std::string& pasta) {
    if (lista == Controlo::Dir1) return Dir1->setPath(Q(pasta));
    if (lista == Controlo::File1) return File1->setPath(Q(pasta));
    return false;
}

void JanelaQt::RefrescaListas() {
    // This refresh covers the changes the timer was waiting to report, so a pending one is
    // dropped.
    refresca_->stop();
    const QString antes = Dir1->path();
    Dir1->Refresca();
    // A folder that went away moved the lists up, which refilled them.
    if (Dir1->path() == antes) File1->Refresca();
}

void JanelaQt::DefineActivo(ui::Controlo botao, bool activo) {
    QWidget* w = Controlo(botao);
    if (!w) return;
    // Looked at before setEnabled, because disabling the focused widget moves the focus elsewhere.
    // A single widget is remembered; enabling any other leaves the focus alone.
    if (!activo && w->isEnabled() && QApplication::focusWidget() == w) focoGuardado_ = w;
    w->setEnabled(activo);
    if (activo && focoGuardado_ == w) {
        w->setFocus();
        focoGuardado_ = nullptr;
    }
}

void JanelaQt::DefineLegenda(const std::string& texto) {
    // "&" would make the next letter a shortcut: the name shows as typed.
    QString titulo = Q(texto);
    // "R&D.trf" becomes "R&&D.trf", which the group box draws as "R&D.trf".
    titulo.replace(QLatin1Char('&'), QStringLiteral("&&"));
    Frame1->setTitle(titulo);
}

void JanelaQt::DefinePainel(int n, const std::string& texto) {
    StatusBar1->DefinePainel(n, Q(texto));
    if (QLabel* painel = StatusBar1->Etiqueta(n)) {
        const QString nome = Q(ui::NomePainel(n, texto));
        // For panel 2 all non-empty texts give the same name, so going from one to another does
        // not announce a change of name to screen readers.
        if (painel->accessibleName() != nome) painel->setAccessibleName(nome);
    }
}

void JanelaQt::DefineTemporizador(int ms) {
    if (ms > 0)
        Timer1->start(ms);
    else
        Timer1->stop();
}

std::optional<std::string> JanelaQt::AbreFicheiro(const ui::DefinicoesAbrir& d) {
    return Texto(dialogos_->AbreFicheiro(nullptr, DoQt(d)));
}

std::optional<std::string> JanelaQt::GravaFicheiro(const ui::DefinicoesAbrir& d) {
    return Texto(dialogos_->GravaFicheiro(this, DoQt(d)));
}

std::string JanelaQt::EscolhePasta(const std::string& titulo, const std::string& pastaInicial) {
    return dialogos_->EscolhePasta(this, Q(titulo), Q(pastaInicial)).toStdString();
}

void JanelaQt::Mensagem(const std::string& titulo, const std::string& texto) {
    dialogos_->Mensagem(Dono(), Q(titulo), Q(texto));
}

ui::Resposta JanelaQt::Pergunta(const ui::Pergunta& p) {
    janela::Pergunta q;
    q.titulo = Q(p.titulo);
    q.texto = Q(p.texto);
    q.icone = p.icone == ui::Pergunta::Icone::Aviso ? janela::Pergunta::Icone::Aviso
                                                    : janela::Pergunta::Icone::Pergunta;
    // The dialog knows buttons by position, so the two special answers are turned into indexes:
    // with Sim, Nao, Cancelar and an escape of Cancelar, q.escape is 2. If two buttons carry the
    // same answer, the last one counts.
    for (std::size_t i = 0; i < p.botoes.size(); ++i) {
        q.botoes << Q(p.botoes[i].texto);
        if (p.botoes[i].resposta == p.defeito) q.defeito = static_cast<int>(i);
        if (p.botoes[i].resposta == p.escape) q.escape = static_cast<int>(i);
    }
    const int i = dialogos_->Pergunta(this, q);
    // An index outside the buttons, such as -1, counts as a box closed unanswered.
    if (i < 0 || static_cast<std::size_t>(i) >= p.botoes.size()) return p.escape;
    return p.botoes[static_cast<std::size_t>(i)].resposta;
}

void JanelaQt::CorreEventos() {
    // Clicks, timer steps and even a close can be handled inside this call, so whoever makes it
    // must be ready to be re-entered.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void JanelaQt::Mostra() {
    if (QScreen* ecra = screen()) {
        const QRect area = ecra->availableGeometry();
        // The available area leaves out task bars. On one of 1920 x 1040 at the origin, a window
        // of 404 x 275 goes to (959 - 202, 519 - 137), that is (757, 382).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // Shown during a long open, the buttons are disabled: the first one
    // takes the focus once it is enabled again.
    if (ButAdicionar->isEnabled())
        ButAdicionar->setFocus();
    else
        focoGuardado_ = ButAdicionar;
    show();
}

void JanelaQt::Descarrega() {
    // Carrega, Fecha and closeEvent all lead here, and one ending can pass through twice. The flag
    // is set before the signal, so it goes out once even if a slot closes the window again.
    if (avisouDescarga_) return;
    avisouDescarga_ = true;
    emit descarregada();
}

void JanelaQt::Fecha(const ui::Desfecho& d) {
    // A failure skips the normal close. _Exit runs no destructors or exit handlers and need not
    // flush streams, hence the fflush before it. When terminaPrograma is supplied it decides how
    // to end, and should it return, the window is left as it was.
    if (d.estado != 0) {
        if (servicos_.terminaPrograma) {
            servicos_.terminaPrograma(d.mensagem);
            return;
        }
        std::fprintf(stderr, "pacotim: %s\n", d.mensagem.c_str());
        std::fflush(stderr);
        std::_Exit(d.estado);
    }
    // Announced before close(), whose closeEvent asks PedeFecho and then finds the flag already
    // set.
    Descarrega();
    close();
}

// True means the key is used up and the list never sees it; false leaves it to the list's own
// handling, as with the arrows. Past Ctrl+A, File1 keeps all its keys.
bool JanelaQt::TeclaLista(QObject* lista, QKeyEvent* tecla) {
    if (tecla->matches(QKeySequence::SelectAll)) {
        comportamento_->SeleccionaTudo(lista == File1 ? Controlo::File1 : Controlo::List1);
        return true;
    }
    if (lista != List1) return false;
    // matches covers the platform's other bindings for deleting; the test of the key adds Delete
    // held with modifiers, such as Shift+Delete.
    if (tecla->matches(QKeySequence::Delete) || tecla->key() == Qt::Key_Delete) {
        comportamento_->butRemover_Click();
        return true;
    }
    const Qt::KeyboardModifiers mods = tecla->modifiers() & ~Qt::KeypadModifier;
    if (tecla->key() == Qt::Key_Menu ||
        (tecla->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        comportamento_->MenuEntradas(std::nullopt);
        return true;
    }
    // A printable character opens the find field with it.
    const QString t = tecla->text();
    // A modifier pressed alone has an empty text, and Space stays with the list, which uses it to
    // select. What passes never reaches the list's own search by typing.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && t.size() >= 1 &&
        t.at(0).isPrint() && !t.at(0).isSpace()) {
        comportamento_->Procura(t.toStdString());
        return true;
    }
    return false;
}

bool JanelaQt::eventFilter(QObject* objecto, QEvent* evento) {
    if ((objecto == List1 || objecto == File1) && evento->type() == QEvent::KeyPress)
        if (TeclaLista(objecto, static_cast<QKeyEvent*>(evento))) return true;
    if ((objecto == List1 || objecto == List1->viewport()) &&
        evento->type() == QEvent::ContextMenu) {
        const auto* c = static_cast<QContextMenuEvent*>(evento);
        std::optional<ui::PontoMenu> onde;
        if (c->reason() == QContextMenuEvent::Mouse) {
            // The event may come from the list or from its viewport, whose origins differ by the
            // frame, so the point is worked out from the screen position.
            const QPoint p = List1->viewport()->mapFromGlobal(c->globalPos());
            onde = ui::PontoMenu{p.x(), p.y()};
        }
        comportamento_->MenuEntradas(onde);
        return true;
    }
    if (objecto == Procura) {
        // Escape in the field closes it, before the window's shortcut asks
        // about the work; Enter and the arrows go on in the list.
        if (evento->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(evento)->key() == Qt::Key_Escape) {
            // Accepting the override tells Qt that the field wants the key: it then arrives as an
            // ordinary KeyPress, handled below, and the escape_ shortcut does not fire.
            evento->accept();
            return true;
        }
        if (evento->type() == QEvent::KeyPress) {
            const auto* tecla = static_cast<QKeyEvent*>(evento);
            switch (tecla->key()) {
                case Qt::Key_Escape:
                    comportamento_->FechaProcura();
                    return true;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Down:
                case Qt::Key_Up:
                case Qt::Key_PageDown:
                case Qt::Key_PageUp:
                    List1->setFocus();
                    // With no current row the keyboard would have no place to start from, so the
                    // first row becomes current; an empty list is left alone.
                    if (List1->count() > 0 && !List1->currentItem()) List1->setCurrentRow(0);
                    return tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter;
                default:
                    break;
            }
        }
    }
    return QWidget::eventFilter(objecto, evento);
}

void JanelaQt::RealcaList1(bool realce) {
    if (realce == realcada_) return;
    realcada_ = realce;
    QPalette p = List1->palette();
    if (realce) {
        QColor fundo = palette().color(QPalette::Highlight);
        // 60 out of 255 lets through about a quarter of the highlight colour, so the rows stay
        // readable.
        fundo.setAlpha(60);
        p.setColor(QPalette::Base, fundo);
        List1->setPalette(p);
    } else {
        // An empty palette removes the override, and List1 takes its colours from its surroundings
        // again.
        List1->setPalette(QPalette());
    }
}

namespace {
// A drop is always a copy: a source told "move" would delete its files.
bool AceitaCopia(QDropEvent* e) {
    if (!(e->possibleActions() & Qt::CopyAction)) return false;
    // acceptProposedAction would take whatever the source proposes, which can be a move.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    return true;
}
}  // namespace

void JanelaQt::dragEnterEvent(QDragEnterEvent* e) {
    // AceitaCopia changes the event, so it comes last, once the other tests have passed. After an
    // ignored enter Qt sends the window no moves for that drag.
    if (FicheirosLocais(e->mimeData()).empty() || !comportamento_->AceitaLargada() ||
        !AceitaCopia(e)) {
        e->ignore();
        return;
    }
    RealcaList1(true);
}

void JanelaQt::dragMoveEvent(QDragMoveEvent* e) {
    // Asked again at each move, as the answer can change while the drag hovers. The files are not
    // looked at again, since dragEnterEvent has turned away drags without any.
    if (!comportamento_->AceitaLargada() || !AceitaCopia(e)) {
        e->ignore();
        RealcaList1(false);
    }
}

void JanelaQt::dragLeaveEvent(QDragLeaveEvent* e) {
    RealcaList1(false);
    e->accept();
}

void JanelaQt::dropEvent(QDropEvent* e) {
    // No leave event follows a drop, so the highlight is taken off here, whether or not the files
    // are accepted.
    RealcaList1(false);
    std::vector<std::string> caminhos = FicheirosLocais(e->mimeData());
    if (caminhos.empty() || !comportamento_->AceitaLargada() || !AceitaCopia(e)) {
        e->ignore();
        return;
    }
    // After the drop has ended: a message about the files must not open
    // inside the drag and drop's own exchange.
    QTimer::singleShot(0, this, [this, caminhos = std::move(caminhos)] {
        comportamento_->FicheirosLargados(caminhos);
    });
}

void JanelaQt::closeEvent(QCloseEvent* e) {
    // Reached from the close box and from close() in Fecha alike. On a refusal the window stays
    // open and descarregada is not emitted here.
    if (!comportamento_->PedeFecho()) {
        e->ignore();
        return;
    }
    e->accept();
    Descarrega();
}

}  // namespace pacotim::qt
