#include "ui/GUImain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "archive/formato_trf.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "platform/janela/controlos.h"
#include "platform/janela/unidades.h"

static void IniciaRecursos() {
    Q_INIT_RESOURCE(recursos);
}

namespace pacotim {

namespace {

const QString kTitulo = QStringLiteral("Pacotim");

const QString kF1 = QStringLiteral("[|]-[|]-[|]");
const QString kF2 = QStringLiteral("[/]-[/]-[/]");
const QString kF3 = QStringLiteral("[-]-[-]-[-]");
const QString kF4 = QStringLiteral("[\\]-[\\]-[\\]");

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Lists at most a screenful of names for a message.
QString Enumera(const QStringList& nomes) {
    constexpr qsizetype kMax = 15;
    QString r;
    for (qsizetype i = 0; i < nomes.size() && i < kMax; ++i) r += QStringLiteral("\n  ") + nomes[i];
    if (nomes.size() > kMax) r += QStringLiteral("\n  ... e mais %1").arg(nomes.size() - kMax);
    return r;
}

}  // namespace

QIcon IconePacotim() {
    IniciaRecursos();
    return QIcon(QStringLiteral(":/pacotim/pacotim.png"));
}

int GUImain::Px(int unidades) {
    return (unidades + kUnidadesPorPixel / 2) / kUnidadesPorPixel;
}

// Marks a save or an extraction in progress.
class GUImain::Ocupacao {
  public:
    explicit Ocupacao(GUImain& j) : j_(j) { j_.ocupado_ = true; }
    ~Ocupacao() { j_.ocupado_ = false; }
    Ocupacao(const Ocupacao&) = delete;
    Ocupacao& operator=(const Ocupacao&) = delete;

  private:
    GUImain& j_;
};

GUImain::GUImain(ServicosJanela servicos, QWidget* pai)
    : QWidget(pai, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint),
      servicos_(std::move(servicos)) {
    if (servicos_.dialogos) {
        dialogos_ = servicos_.dialogos;
    } else {
        dialogosProprios_ = std::make_unique<janela::DialogosQt>();
        dialogos_ = dialogosProprios_.get();
    }

    setObjectName(QStringLiteral("GUImain"));
    setWindowTitle(kTitulo);
    setWindowIcon(IconePacotim());
    setFixedSize(Px(6060), Px(4125));

    auto poe = [](QWidget* w, const char* nome, int esquerda, int topo, int largura, int altura) {
        w->setObjectName(QString::fromLatin1(nome));
        w->setGeometry(Px(esquerda), Px(topo), Px(largura), Px(altura));
    };
    auto botao = [&](QPushButton*& b, const char* nome, const QString& texto, int esquerda,
                     int topo, int largura, int altura) {
        b = new QPushButton(texto, this);
        poe(b, nome, esquerda, topo, largura, altura);
        // Enter presses the focused button only; there is no default button.
        b->setAutoDefault(true);
        b->setDefault(false);
    };

    Drive1 = new QComboBox(this);
    poe(Drive1, "Drive1", 0, 90, 1950, 315);
    Dir1 = new janela::ListaDirectorias(this);
    poe(Dir1, "Dir1", 0, 435, 1950, 1440);
    File1 = new janela::ListaFicheiros(this);
    poe(File1, "File1", 0, 1890, 1965, 1455);
    botao(ButAdicionar, "ButAdicionar", QStringLiteral("Adicionar ->"), 0, 3360, 1965, 375);

    Frame1 = new QGroupBox(QString(), this);
    poe(Frame1, "Frame1", 2040, 0, 2415, 3735);
    List1 = new QListWidget(Frame1);
    poe(List1, "List1", 105, 225, 2205, 3375);
    List1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List1->setSortingEnabled(false);
    List1->setUniformItemSizes(true);

    botao(ButExtrair, "ButExtrair", QStringLiteral("Extrair"), 4560, 90, 1455, 375);
    botao(butRemover, "butRemover", QStringLiteral("Remover"), 4560, 570, 1455, 375);

    Image1 = new QLabel(this);
    poe(Image1, "Image1", 5025, 1620, 480, 480);
    Image1->setPixmap(windowIcon().pixmap(32, 32));

    botao(butCancelar, "butCancelar", QStringLiteral("Cancelar"), 4560, 2880, 1455, 375);
    botao(butGravarSair, "butGravarSair", QStringLiteral("Gravar e Sair"), 4560, 3360, 1455, 375);

    StatusBar1 = new janela::BarraEstado({Px(4600), Px(1440)}, this);
    poe(StatusBar1, "StatusBar1", 0, 3795, 6060, 330);
    QFont fonte;
    fonte.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    fonte.setStyleHint(QFont::TypeWriter);
    fonte.setPointSizeF(8.25);
    fonte.setWeight(QFont::Normal);
    StatusBar1->setFont(fonte);
    StatusBar1->setFocusPolicy(Qt::NoFocus);
    Frame1->setFocusPolicy(Qt::NoFocus);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    Timer1->stop();

    CommonDialog1.titulo = QStringLiteral("Seleccione o Ficheiro trf para Abrir/Criar");
    CommonDialog1.ficheiroInicial = QStringLiteral("Default.trf");
    CommonDialog1.filtro = QStringLiteral("Ficheiro trf (*.trf)|*.trf");
    CommonDialog1.pastaInicial = QDir::homePath();

    // Tab order: the "Tab" column of the layout, Status bar and frame take no focus.
    QWidget* ordem[] = {ButAdicionar, ButExtrair,    File1,       Drive1,    Dir1,
                        List1,        butGravarSair, butCancelar, butRemover};
    for (std::size_t i = 0; i + 1 < std::size(ordem); ++i) setTabOrder(ordem[i], ordem[i + 1]);

    connect(ButAdicionar, &QPushButton::clicked, this, &GUImain::ButAdicionar_Click);
    connect(butRemover, &QPushButton::clicked, this, &GUImain::butRemover_Click);
    connect(ButExtrair, &QPushButton::clicked, this, &GUImain::ButExtrair_Click);
    connect(butGravarSair, &QPushButton::clicked, this, &GUImain::butGravarSair_Click);
    connect(butCancelar, &QPushButton::clicked, this, &GUImain::butCancelar_Click);
    connect(Drive1, &QComboBox::currentIndexChanged, this, &GUImain::Drive1_Change);
    connect(Dir1, &janela::ListaDirectorias::mudou, this, &GUImain::Dir1_Change);
    connect(Timer1, &QTimer::timeout, this, &GUImain::Timer1_Timer);

    // The three navigation lists start at the process's current folder.
    unidades_ = servicos_.unidades ? servicos_.unidades() : janela::Unidades();
    const QString actual = QDir::currentPath();
    {
        const QSignalBlocker bloqueio(Drive1);
        Drive1->addItems(unidades_);
        Drive1->setCurrentIndex(
            static_cast<int>(unidades_.indexOf(janela::UnidadeDe(actual, unidades_))));
    }
    Dir1->setPath(actual);

    plataforma::DefineBombaEventos([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

GUImain::~GUImain() {
    plataforma::DefineBombaEventos({});
}

bool GUImain::Carrega(const std::optional<QString>& nomeArquivo) {
    try {
        CommonDialog1.flags = 12;
        QString nome;
        if (nomeArquivo) {
            nome = *nomeArquivo;
        } else {
            const std::optional<QString> escolhido =
                dialogos_->AbreFicheiro(nullptr, CommonDialog1);
            if (!escolhido) {
                descarregada_ = true;
                emit descarregada();
                return false;
            }
            nome = *escolhido;
        }
        const std::string caminho = nome.toStdString();
        Frame1->setTitle(Q(PacotimMain::NomeBase(caminho)) + QLatin1Char(':'));
        if (plataforma::ExisteFicheiro(caminho))
            AbreTrf(nome);
        else
            CriaTrf(nome);
    } catch (const ArquivoInvalido& e) {
        TerminaPrograma(e.what());
        erroArranque_ = QString::fromUtf8(e.what());
        descarregada_ = true;
        emit descarregada();
        return false;
    } catch (const std::exception& e) {
        erroArranque_ = QString::fromUtf8(e.what());
        descarregada_ = true;
        emit descarregada();
        return false;
    }
    if (QScreen* ecra = screen()) {
        const QRect area = ecra->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    ButAdicionar->setFocus();
    return true;
}

void GUImain::CriaTrf(const QString& FileName) {
    trf1 = std::make_unique<TrfBuilder>();
    ButExtrair->setEnabled(false);
    trf1->CriaTrf(FileName.toStdString());
}

void GUImain::AbreTrf(const QString& FileName) {
    trf1 = std::make_unique<TrfBuilder>();
    trf1->AbreTrf(FileName.toStdString());
    ActualizaLista();
}

void GUImain::ActualizaLista() {
    List1->clear();
    const std::int16_t n = trf1->nFicheiros();
    QStringList nomes;
    nomes.reserve(n);
    for (int i = 1; i <= n; ++i) nomes << Q(trf1->NomeFicheiro(static_cast<std::int16_t>(i)));
    List1->addItems(nomes);
}

void GUImain::IniciaProcesso() {
    Timer1->start();
}

void GUImain::TerminaProcesso() {
    Timer1->stop();
    StatusBar1->DefinePainel(2, QString());
    StatusBar1->DefinePainel(1, QString());
}

void GUImain::Timer1_Timer() {
    static const struct {
        QString antes, painel2, painel1;
    } tabela[] = {
        {QString(), kF1, QStringLiteral("A Processar")},
        {kF1, kF2, QStringLiteral("A Processar.")},
        {kF2, kF3, QStringLiteral("A Processar..")},
        {kF3, kF4, QStringLiteral("A Processar...")},
        {kF4, kF1, QStringLiteral("A Processar")},
    };
    const QString actual = StatusBar1->Painel(2);
    for (const auto& t : tabela) {
        if (actual == t.antes) {
            StatusBar1->DefinePainel(2, t.painel2);
            StatusBar1->DefinePainel(1, t.painel1);
            return;
        }
    }
}

QString GUImain::EscolheDirectoria() {
    return dialogos_->EscolhePasta(
        this, QStringLiteral("Indique a directoria para extrair os ficheiros"));
}

void GUImain::Avisa(const QString& texto) {
    dialogos_->Mensagem(this, kTitulo, texto);
}

void GUImain::TerminaPrograma(const std::string& mensagem) {
    if (servicos_.terminaPrograma) {
        servicos_.terminaPrograma(mensagem);
        return;
    }
    std::fprintf(stderr, "pacotim: %s\n", mensagem.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void GUImain::ButAdicionar_Click() {
    if (ocupado_) return;
    try {
        const std::string pasta = File1->path().toStdString();
        for (int linha : File1->Seleccionados()) {
            const std::string caminho =
                plataforma::JuntaCaminho(pasta, File1->item(linha)->text().toStdString());
            trf1->AdicionaFicheiro(caminho);
        }
    } catch (const std::exception& e) {
        Avisa(QStringLiteral("Não foi possível acrescentar todos os ficheiros seleccionados.\n\n") +
              QString::fromUtf8(e.what()));
    }
    try {
        ActualizaLista();
    } catch (const std::exception& e) {
        Avisa(QString::fromUtf8(e.what()));
    }
}

void GUImain::butRemover_Click() {
    if (ocupado_) return;
    std::vector<std::string> nomes;
    for (int linha : janela::LinhasSeleccionadas(*List1))
        nomes.push_back(List1->item(linha)->text().toStdString());
    if (nomes.empty()) return;
    try {
        // One pass and one refill: no event can run between the removals.
        trf1->RemoveFicheiros(nomes);
        ActualizaLista();
    } catch (const std::exception& e) {
        Avisa(QString::fromUtf8(e.what()));
    }
}

void GUImain::ButExtrair_Click() {
    if (ocupado_) return;
    QString falha;
    QStringList porGravar;
    {
        Ocupacao ocupacao(*this);
        std::string actual;
        try {
            const QString pasta = EscolheDirectoria();
            IniciaProcesso();
            if (!pasta.isEmpty()) {
                std::vector<std::string> nomes;
                for (int linha : janela::LinhasSeleccionadas(*List1))
                    nomes.push_back(List1->item(linha)->text().toStdString());
                const std::string destino = pasta.toStdString();
                for (const std::string& nome : nomes) {
                    actual = nome;
                    const std::string ficheiro = PacotimMain::CaminhoDestino(destino, nome);
                    if (!trf1->TemRegisto(nome)) {
                        porGravar << Q(nome);
                        continue;
                    }
                    trf1->ExtrairFicheiro(nome, ficheiro);
                }
            }
            TerminaProcesso();
        } catch (const ArquivoInvalido& e) {
            TerminaPrograma(e.what());
            TerminaProcesso();
            return;
        } catch (const std::exception& e) {
            TerminaProcesso();
            falha = QStringLiteral(
                        "A extracção parou na entrada %1; as entradas seguintes não foram "
                        "extraídas.\n\n%2")
                        .arg(Q(Aspas(actual)), QString::fromUtf8(e.what()));
        }
    }
    QString texto = falha;
    if (!porGravar.isEmpty()) {
        if (!texto.isEmpty()) texto += QStringLiteral("\n\n");
        texto += QStringLiteral(
                     "Não foram extraídas estas entradas, acrescentadas depois de o "
                     "arquivo ter sido aberto e ainda não gravadas nele:") +
                 Enumera(porGravar);
    }
    if (!texto.isEmpty()) Avisa(texto);
}

void GUImain::butGravarSair_Click() {
    if (ocupado_) return;
    QString falha;
    {
        Ocupacao ocupacao(*this);
        IniciaProcesso();
        try {
            trf1->GravaTrf();
        } catch (const std::exception& e) {
            falha = QString::fromUtf8(e.what());
        }
        TerminaProcesso();
    }
    if (!falha.isEmpty()) {
        Avisa(QStringLiteral(
                  "O arquivo não foi gravado; o ficheiro no disco ficou como estava.\n\n") +
              falha);
        try {
            ActualizaLista();
        } catch (const std::exception&) {
        }
        return;
    }
    close();
}

void GUImain::butCancelar_Click() {
    if (ocupado_) return;
    close();
}

void GUImain::Drive1_Change(int indice) {
    const QString raiz = Drive1->itemText(indice);
    if (Dir1->setPath(raiz)) return;
    {
        const QSignalBlocker bloqueio(Drive1);
        Drive1->setCurrentIndex(
            static_cast<int>(unidades_.indexOf(janela::UnidadeDe(Dir1->path(), unidades_))));
    }
    Avisa(QStringLiteral("Não é possível ler a unidade %1.").arg(raiz));
}

void GUImain::Dir1_Change() {
    if (!File1->setPath(Dir1->path()))
        Avisa(QStringLiteral("Não é possível ler a pasta %1.").arg(Dir1->path()));
}

void GUImain::closeEvent(QCloseEvent* e) {
    if (ocupado_) {
        e->ignore();
        return;
    }
    e->accept();
    if (!descarregada_) {
        descarregada_ = true;
        emit descarregada();
    }
}

}  // namespace pacotim
