#include "ui/qt/dialogos.h"

#include <QFileIconProvider>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/elisao.h"
#include "ui/textos.h"

namespace pacotim::janela {

Dialogos::~Dialogos() = default;

std::optional<QString> Dialogos::GravaFicheiro(QWidget*, const DefinicoesAbrir&) {
    return std::nullopt;
}

int Dialogos::Pergunta(QWidget*, const janela::Pergunta& p) {
    return p.escape;
}

QStringList FiltrosQt(const QString& filtro) {
    QStringList r;
    const QStringList partes = filtro.split(QLatin1Char('|'));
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

int LarguraDoTitulo(const QWidget& janela, const QString& titulo) {
    QFont fonte = janela.font();
    fonte.setBold(true);
    const int botao = janela.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &janela);
    // Five title bar heights stand for the icon and buttons: a title of 120 pixels with a bar of
    // 30 gives 270.
    return QFontMetrics(fonte).horizontalAdvance(titulo) + 5 * botao;
}

namespace {
// The warning and question pictures drawn at any size: a yellow triangle
// with "!", a blue disc with "?".
QPixmap Desenha(bool aviso, int lado, qreal dpr) {
    QPixmap p(QSize(lado, lado) * dpr);
    p.setDevicePixelRatio(dpr);
    p.fill(Qt::transparent);
    QPainter pintor(&p);
    pintor.setRenderHint(QPainter::Antialiasing);
    const qreal l = lado;
    const qreal traco = l / 16;
    QPen contorno(aviso ? QColor(0x8a, 0x6a, 0x00) : QColor(0x1c, 0x4a, 0x9c), traco);
    contorno.setJoinStyle(Qt::RoundJoin);
    pintor.setPen(contorno);
    QRectF dentro(traco, traco, l - 2 * traco, l - 2 * traco);
    if (aviso) {
        QPainterPath triangulo;
        triangulo.moveTo(l / 2, traco);
        triangulo.lineTo(l - traco, l - traco);
        triangulo.lineTo(traco, l - traco);
        triangulo.closeSubpath();
        pintor.setBrush(QColor(0xf5, 0xc2, 0x11));
        pintor.drawPath(triangulo);
        dentro.setTop(l * 0.3);
    } else {
        pintor.setBrush(QColor(0x2a, 0x6f, 0xdb));
        pintor.drawEllipse(dentro);
    }
    QFont fonte = pintor.font();
    fonte.setBold(true);
    fonte.setPixelSize(static_cast<int>(l * (aviso ? 0.55 : 0.7)));
    pintor.setFont(fonte);
    pintor.setPen(aviso ? Qt::black : Qt::white);
    pintor.drawText(dentro, Qt::AlignCenter, aviso ? QStringLiteral("!") : QStringLiteral("?"));
    return p;
}

// A message box sizes itself to its text and buttons alone, and a window
// manager cuts a title longer than that: the box is made wide enough.
void LargaParaOTitulo(QMessageBox& caixa) {
    // Relies on QMessageBox laying itself out in a grid; with another layout the box keeps its own
    // width. The spacer has no height and spans a new last row, so it only sets a minimum width.
    auto* grelha = qobject_cast<QGridLayout*>(caixa.layout());
    if (!grelha) return;
    grelha->addItem(new QSpacerItem(LarguraDoTitulo(caixa, caixa.windowTitle()), 0,
                                    QSizePolicy::Minimum, QSizePolicy::Fixed),
                    grelha->rowCount(), 0, 1, grelha->columnCount());
}

QString T(const char* texto) {
    return QString::fromUtf8(texto);
}

// The detail view's column titles in the program's words.
class Colunas : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int seccao, Qt::Orientation o, int papel) const override {
        if (o != Qt::Horizontal || papel != Qt::DisplayRole)
            return QIdentityProxyModel::headerData(seccao, o, papel);
        const ui::TextosDialogo t;
        switch (seccao) {
            case 0: return T(t.colunaNome);
            case 1: return T(t.colunaTamanho);
            case 2: return T(t.colunaTipo);
            case 3: return T(t.colunaData);
            default: return QIdentityProxyModel::headerData(seccao, o, papel);
        }
    }
};

// The type column: a folder, or a file of its suffix.
class Tipos : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        const ui::TextosDialogo t;
        if (info.isDir()) return T(t.tipoPasta);
        const QString sufixo = info.suffix();
        return sufixo.isEmpty() ? T(t.tipoFicheiro)
                                : T(t.tipoFicheiro) + QLatin1Char(' ') + sufixo;
    }
};

// Every word of the dialog that Qt lets a program set, in its words: none
// is left to the toolkit's translations, which may be another language's.
void EmPortugues(QFileDialog& dialogo, const char* aceitar, bool pasta) {
    const ui::TextosDialogo t;
    dialogo.setLabelText(QFileDialog::LookIn, T(t.procurarEm));
    dialogo.setLabelText(QFileDialog::FileName, T(pasta ? t.nomePasta : t.nomeFicheiro));
    dialogo.setLabelText(QFileDialog::FileType, T(t.tipo));
    dialogo.setLabelText(QFileDialog::Accept, T(aceitar));
    dialogo.setLabelText(QFileDialog::Reject, T(t.cancelar));
    auto* colunas = new Colunas(&dialogo);
    dialogo.setProxyModel(colunas);
    static Tipos tipos;
    dialogo.setIconProvider(&tipos);
    const std::pair<const char*, const char*> botoes[] = {
        {"backButton", t.recuar},         {"forwardButton", t.avancar},
        {"toParentButton", t.acima},      {"newFolderButton", t.novaPasta},
        {"listModeButton", t.vistaLista}, {"detailModeButton", t.vistaDetalhe}};
    for (const auto& [nome, dica] : botoes)
        if (auto* b = dialogo.findChild<QToolButton*>(QString::fromLatin1(nome))) {
            b->setToolTip(T(dica));
            b->setAccessibleName(T(dica));
        }
}

// The text of a box, in lines that the box need not break again: Qt breaks
// the lines of a box wider than its limit (half the screen, 500 at most)
// where it likes, a path after its first "/" too. The window's own rule
// breaks them, to the room the text has in a box at that limit. Measured
// as the box is shown, once its fonts and margins are its own.
class EmLinhas : public QObject {
  public:
    EmLinhas(QMessageBox& caixa, QString texto)
        : QObject(&caixa), caixa_(caixa), texto_(std::move(texto)) {
        caixa_.setText(texto_);
        caixa_.installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == &caixa_ && e->type() == QEvent::Show) Quebra();
        return false;
    }

  private:
    void Quebra() {
        auto* rotulo = caixa_.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!rotulo || !caixa_.layout()) return;
        const QScreen* ecra = caixa_.screen();
        const int limite = std::min(ecra ? ecra->availableGeometry().width() / 2 : 500, 500);
        const auto largura = [&] {
            rotulo->setWordWrap(false);
            caixa_.layout()->invalidate();
            caixa_.layout()->activate();
            return caixa_.layout()->totalMinimumSize().width();
        };
        // Within the limit Qt breaks nothing.
        caixa_.setText(texto_);
        if (largura() <= limite) return;
        // What the box needs beside its text (icon, margins, spacing): its
        // width with a line wider than anything else in it, less that line.
        caixa_.setText(QString(400, QLatin1Char('x')));
        const int outros = largura() - rotulo->minimumSizeHint().width();
        const QFontMetrics medida(rotulo->font());
        const ui::Medida mede = [&medida](std::string_view t) {
            return medida.horizontalAdvance(
                QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
        };
        // Two letters to spare: the label's own sums (its margins, the
        // rounding of each line) are not all in sight from here.
        const int linha = std::max(limite - outros - 2 * medida.averageCharWidth(), 120);
        caixa_.setText(
            QString::fromStdString(ui::QuebraLinhas(texto_.toStdString(), mede, linha)));
    }

    QMessageBox& caixa_;
    QString texto_;
};

// Shows the dialog; the first name chosen, or nothing when cancelled.
std::optional<QString> Escolhido(QFileDialog& dialogo) {
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList escolhidos = dialogo.selectedFiles();
    if (escolhidos.isEmpty()) return std::nullopt;
    return escolhidos.first();
}
}  // namespace

QPixmap IconeDaCaixa(bool aviso, const QWidget& caixa) {
    QStyle* estilo = caixa.style();
    const int lado = estilo->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &caixa);
    const qreal dpr = caixa.devicePixelRatio();
    const QIcon icone = estilo->standardIcon(
        aviso ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion, nullptr, &caixa);
    // The style's picture where it has one large enough (or draws at any
    // size); otherwise it would be enlarged, and blurred.
    const int preciso = static_cast<int>(std::ceil(lado * dpr));
    const QList<QSize> tamanhos = icone.availableSizes();
    const bool basta = tamanhos.isEmpty() || std::any_of(tamanhos.begin(), tamanhos.end(),
                                                         [&](QSize t) { return t.width() >= preciso; });
    if (!icone.isNull() && basta) {
        QPixmap p = icone.pixmap(QSize(lado, lado), dpr);
        if (p.width() >= preciso) return p;
    }
    return Desenha(aviso, lado, dpr);
}

std::optional<QString> DialogosQt::AbreFicheiro(QWidget* dono, const DefinicoesAbrir& d) {
    QFileDialog dialogo(dono, d.titulo, d.pastaInicial);
    dialogo.setObjectName(QStringLiteral("CommonDialog1"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setFileMode(QFileDialog::AnyFile);
    dialogo.setNameFilters(FiltrosQt(d.filtro));
    EmPortugues(dialogo, ui::TextosDialogo().abrir, false);
    dialogo.selectFile(d.ficheiroInicial);
    return Escolhido(dialogo);
}

std::optional<QString> DialogosQt::GravaFicheiro(QWidget* dono, const DefinicoesAbrir& d) {
    QFileDialog dialogo(dono, d.titulo, d.pastaInicial);
    dialogo.setObjectName(QStringLiteral("GravaComo"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setAcceptMode(QFileDialog::AcceptSave);
    dialogo.setFileMode(QFileDialog::AnyFile);
    dialogo.setNameFilters(FiltrosQt(d.filtro));
    dialogo.setDefaultSuffix(QStringLiteral("trf"));
    EmPortugues(dialogo, ui::TextosDialogo().gravar, false);
    dialogo.setWindowModality(Qt::WindowModal);
    dialogo.selectFile(d.ficheiroInicial);
    return Escolhido(dialogo);
}

QString DialogosQt::EscolhePasta(QWidget* dono, const QString& titulo,
                                 const QString& pastaInicial) {
    QFileDialog dialogo(dono, titulo, pastaInicial);
    dialogo.setObjectName(QStringLiteral("EscolhePasta"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setOption(QFileDialog::ShowDirsOnly);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setFileMode(QFileDialog::Directory);
    EmPortugues(dialogo, ui::TextosDialogo().escolher, true);
    dialogo.setWindowModality(Qt::WindowModal);
    if (dialogo.exec() != QDialog::Accepted) return {};
    const QStringList escolhidos = dialogo.selectedFiles();
    if (escolhidos.isEmpty()) return {};
    return escolhidos.first();
}

void DialogosQt::Mensagem(QWidget* dono, const QString& titulo, const QString& texto) {
    QMessageBox caixa(QMessageBox::Warning, titulo, texto, QMessageBox::Ok, dono);
    caixa.setTextFormat(Qt::PlainText);
    caixa.setIconPixmap(IconeDaCaixa(true, caixa));
    new EmLinhas(caixa, texto);
    LargaParaOTitulo(caixa);
    caixa.exec();
}

int DialogosQt::Pergunta(QWidget* dono, const janela::Pergunta& p) {
    QMessageBox caixa(
        p.icone == janela::Pergunta::Icone::Aviso ? QMessageBox::Warning : QMessageBox::Question,
        p.titulo, p.texto, QMessageBox::NoButton, dono);
    caixa.setObjectName(QStringLiteral("Pergunta"));
    caixa.setTextFormat(Qt::PlainText);
    caixa.setIconPixmap(IconeDaCaixa(p.icone == janela::Pergunta::Icone::Aviso, caixa));
    // One role for every button keeps them in the order given.
    std::vector<QPushButton*> botoes;
    for (const QString& b : p.botoes) botoes.push_back(caixa.addButton(b, QMessageBox::ActionRole));
    const auto indice = [&](int i) {
        return botoes[static_cast<std::size_t>(
            std::clamp(i, 0, static_cast<int>(botoes.size()) - 1))];
    };
    if (!botoes.empty()) {
        caixa.setDefaultButton(indice(p.defeito));
        caixa.setEscapeButton(indice(p.escape));
    }
    new EmLinhas(caixa, p.texto);
    LargaParaOTitulo(caixa);
    caixa.exec();
    for (std::size_t i = 0; i < botoes.size(); ++i)
        if (caixa.clickedButton() == botoes[i]) return static_cast<int>(i);
    return p.escape;
}

}  // namespace pacotim::janela
