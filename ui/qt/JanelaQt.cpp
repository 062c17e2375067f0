#include "ui/qt/JanelaQt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>

#include "archive/formato_trf.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "ui/qt/controlos.h"
#include "ui/qt/unidades.h"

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

QString QA(const std::string& s) {
    return Q(Aspas(s));
}

// Lists at most ten lines of a message, then how many more there are.
QString Enumera(const QStringList& linhas) {
    constexpr qsizetype kMax = 10;
    QString r;
    for (qsizetype i = 0; i < linhas.size() && i < kMax; ++i)
        r += QStringLiteral("\n  ") + linhas[i];
    if (linhas.size() > kMax) r += QStringLiteral("\n  e mais %1").arg(linhas.size() - kMax);
    return r;
}

// Appends a paragraph to a message.
void Junta(QString& texto, const QString& paragrafo) {
    if (!texto.isEmpty()) texto += QStringLiteral("\n\n");
    texto += paragrafo;
}

QString TextoBytes(std::int64_t n) {
    const QString numero = QLocale(QLocale::Portuguese, QLocale::Portugal).toString(n);
    return n == 1 ? QStringLiteral("1 byte") : numero + QStringLiteral(" bytes");
}

// Names the container cannot hold are refused when they are added, not when
// the whole archive is saved.
void VerificaNomeArquivavel(const std::string& caminho) {
    trf::NomeDoRegisto(caminho, "Não é possível acrescentar " + Aspas(caminho));
}

// A folder, or a new name in a folder that does not exist, cannot be an archive.
void VerificaCaminhoArranque(const QString& nome) {
    const QFileInfo info(nome);
    const std::string caminho = nome.toStdString();
    if (info.isDir())
        throw ErroFicheiro(caminho, "Não é possível abrir " + Aspas(caminho) +
                                        ": é uma pasta, não um arquivo trf");
    if (plataforma::ExisteFicheiro(caminho)) return;
    const QFileInfo pasta(info.absolutePath());
    if (!pasta.isDir())
        throw ErroFicheiro(caminho, "Não é possível criar " + Aspas(caminho) + ": a pasta " +
                                        Aspas(pasta.filePath().toStdString()) + " não existe");
}

bool Existe(const std::string& caminho) {
    const QFileInfo info(QString::fromStdString(caminho));
    return info.exists() || info.isSymLink();
}

// What is at a destination that already exists, for the overwrite question.
QString OQueExiste(const std::string& caminho) {
    const QFileInfo info(QString::fromStdString(caminho));
    if (info.isSymLink()) return QStringLiteral("ligação simbólica");
    if (info.isDir()) return QStringLiteral("pasta");
    if (info.isFile()) return QStringLiteral("ficheiro");
    return QStringLiteral("ficheiro especial");
}

plataforma::Identidade IdentidadeSegura(const std::string& caminho) {
    try {
        return plataforma::IdentidadeDe(caminho);
    } catch (const std::exception&) {
        return {};
    }
}

// Panel 1 after an interruption.
QString PainelGravacaoInterrompida(bool existia) {
    return existia ? QStringLiteral("Gravação interrompida; arquivo intacto.")
                   : QStringLiteral("Gravação interrompida; nada foi criado.");
}

QString PainelExtraccaoInterrompida(std::size_t extraidos) {
    if (extraidos == 0) return QStringLiteral("Extracção interrompida; nada extraído.");
    if (extraidos == 1) return QStringLiteral("Extracção interrompida; 1 já extraído.");
    return QStringLiteral("Extracção interrompida; %1 já extraídos.").arg(extraidos);
}

// Whether saving to another place can succeed where a save to alvo failed:
// only when the failure was alvo's own (its folder, its disk, its
// permissions, a change by another program), not the catalogue's (too
// large, a name the archive cannot hold, a source file gone).
bool OutroSitioPodeResolver(const std::exception& e, const std::string& alvo) {
    const auto* f = dynamic_cast<const ErroFicheiro*>(&e);
    return f != nullptr && f->caminho() == alvo;
}

}  // namespace

QIcon IconePacotim() {
    IniciaRecursos();
    return QIcon(QStringLiteral(":/pacotim/pacotim.png"));
}

int GUImain::Px(int unidades) {
    return (unidades + kUnidadesPorPixel / 2) / kUnidadesPorPixel;
}

// Marks a save or an extraction in progress; the buttons show disabled
// meanwhile and get their state back afterwards.
class GUImain::Ocupacao {
  public:
    explicit Ocupacao(GUImain& j) : j_(j), foco_(QApplication::focusWidget()) {
        j_.ocupado_ = true;
        j_.interromper_ = false;
        j_.escape_->setEnabled(true);
        for (QPushButton* b : j_.Botoes()) {
            activos_.push_back(b->isEnabled());
            b->setEnabled(false);
        }
    }
    ~Ocupacao() {
        const std::vector<QPushButton*> botoes = j_.Botoes();
        for (std::size_t i = 0; i < botoes.size(); ++i) botoes[i]->setEnabled(activos_[i]);
        if (foco_ && foco_->isEnabled() && j_.isAncestorOf(foco_)) foco_->setFocus();
        j_.escape_->setEnabled(false);
        j_.trabalho_ = Trabalho::Nenhum;
        j_.interromper_ = false;
        j_.ocupado_ = false;
    }
    Ocupacao(const Ocupacao&) = delete;
    Ocupacao& operator=(const Ocupacao&) = delete;

  private:
    GUImain& j_;
    QPointer<QWidget> foco_;
    std::vector<bool> activos_;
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
    List1->setTextElideMode(Qt::ElideMiddle);
    delegado_ = new janela::DelegadoMeio(List1);
    delegado_->dica = [this](int linha) { return DicaEntrada(linha); };
    List1->setItemDelegate(delegado_);
    // Delete removes the selected entries, as "Remover" does.
    List1->installEventFilter(this);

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
    // The current folder: the home folder when started from a desktop.
    CommonDialog1.pastaInicial = QDir::currentPath();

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

    // The shown folder is watched; the changes of 150 ms give one refresh,
    // also while the folder keeps changing.
    vigia_ = new QFileSystemWatcher(this);
    refresca_ = new QTimer(this);
    refresca_->setSingleShot(true);
    refresca_->setInterval(150);
    connect(vigia_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!refresca_->isActive()) refresca_->start();
    });
    connect(refresca_, &QTimer::timeout, this, &GUImain::RefrescaListas);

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

    // Escape asks whether to stop the save or the extraction that runs; at
    // other times it does nothing.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &GUImain::PedeInterrupcao);

    bomba_ = std::make_unique<plataforma::BombaActiva>([this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (interromper_) {
            interromper_ = false;
            throw plataforma::Interrupcao();
        }
    });
}

std::vector<QPushButton*> GUImain::Botoes() const {
    return {ButAdicionar, ButExtrair, butRemover, butCancelar, butGravarSair};
}

void GUImain::PedeInterrupcao() {
    if (trabalho_ == Trabalho::Nenhum || aPerguntar_ || interromper_) return;
    const bool sim = PerguntaSimNao(
        QStringLiteral("Pacotim: interromper"),
        trabalho_ == Trabalho::Gravacao ? QStringLiteral("Interromper a gravação?")
                                        : QStringLiteral("Interromper a extracção?"));
    // The work may have ended while the question was open.
    if (sim && trabalho_ != Trabalho::Nenhum) interromper_ = true;
}

bool GUImain::PerguntaSimNao(const QString& titulo, const QString& texto, bool aviso) {
    janela::Pergunta p;
    p.titulo = titulo;
    p.texto = texto;
    p.botoes = {QStringLiteral("&Sim"), QStringLiteral("&Não")};
    p.defeito = 1;
    p.escape = 1;
    if (aviso) p.icone = janela::Pergunta::Icone::Aviso;
    aPerguntar_ = true;
    const int resposta = dialogos_->Pergunta(this, p);
    aPerguntar_ = false;
    return resposta == 0;
}

GUImain::~GUImain() = default;

bool GUImain::Carrega(const std::optional<QString>& nomeArquivo) {
    const auto descarrega = [this] {
        descarregada_ = true;
        emit descarregada();
    };
    try {
        CommonDialog1.flags = 12;
        QString nome;
        if (nomeArquivo) {
            nome = *nomeArquivo;
        } else {
            const std::optional<QString> escolhido =
                dialogos_->AbreFicheiro(nullptr, CommonDialog1);
            if (!escolhido) {
                descarrega();
                return false;
            }
            nome = *escolhido;
        }
        const std::string caminho = nome.toStdString();
        MostraNome(nome);
        VerificaCaminhoArranque(nome);
        if (plataforma::ExisteFicheiro(caminho))
            AbreTrf(nome);
        else
            CriaTrf(nome);
    } catch (const ArquivoInvalido& e) {
        erroArranque_ = QString::fromUtf8(e.what());
        descarrega();
        TerminaPrograma(e.what());
        return false;
    } catch (const std::exception& e) {
        erroArranque_ = QString::fromUtf8(e.what());
        dialogos_->Mensagem(nullptr, kTitulo, erroArranque_);
        descarrega();
        return false;
    }
    GuardaOriginal();
    if (QScreen* ecra = screen()) {
        const QRect area = ecra->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    ButAdicionar->setFocus();
    return true;
}

void GUImain::MostraNome(const QString& FileName) {
    // "&" would make the next letter a shortcut: the name shows as typed.
    QString titulo = Q(PacotimMain::NomeBase(FileName.toStdString())) + QLatin1Char(':');
    titulo.replace(QLatin1Char('&'), QStringLiteral("&&"));
    Frame1->setTitle(titulo);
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
    // Control characters in a name show escaped, as the tool lists them, so
    // that a line break cannot split a row.
    for (int i = 1; i <= n; ++i)
        nomes << Q(Visivel(trf1->NomeFicheiro(static_cast<std::int16_t>(i))));
    // Every row is as wide as the widest name, so that scrolled sideways
    // any name can show whole.
    delegado_->DefineLargura(janela::LarguraMaxima(nomes, QFontMetrics(List1->font())));
    List1->addItems(nomes);
}

void GUImain::GuardaOriginal() {
    original_ = trf1 ? trf1->ficheiros() : std::vector<trfFicheiro>{};
}

bool GUImain::Alterado() const {
    if (!trf1) return false;
    const auto& agora = trf1->ficheiros();
    return !std::equal(agora.begin(), agora.end(), original_.begin(), original_.end(),
                       [](const trfFicheiro& a, const trfFicheiro& b) {
                           return a.nome == b.nome && a.tamanho == b.tamanho &&
                                  a.registo == b.registo;
                       });
}

QString GUImain::DicaEntrada(int linha) const {
    if (!trf1 || linha < 0 || static_cast<std::size_t>(linha) >= trf1->ficheiros().size())
        return {};
    const trfFicheiro& e = trf1->ficheiros()[static_cast<std::size_t>(linha)];
    QString dica = Q(e.nome) + QLatin1Char('\n') + TextoBytes(e.tamanho);
    if (trf1->TemContentor() && e.registo == 0)
        dica += QStringLiteral("\nainda não gravada no arquivo");
    return dica;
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
        this, QStringLiteral("Indique a directoria para extrair os ficheiros"), Dir1->path());
}

void GUImain::Avisa(const QString& texto) {
    dialogos_->Mensagem(this, kTitulo, texto);
}

void GUImain::TerminaPrograma(const std::string& mensagem) {
    QWidget* dono = isVisible() ? this : nullptr;
    if (servicos_.terminaPrograma) {
        dialogos_->Mensagem(dono, kTitulo, QString::fromUtf8(mensagem));
        servicos_.terminaPrograma(mensagem);
        return;
    }
    std::fprintf(stderr, "pacotim: %s\n", mensagem.c_str());
    std::fflush(stderr);
    dialogos_->Mensagem(dono, kTitulo, QString::fromUtf8(mensagem));
    std::_Exit(1);
}

void GUImain::ButAdicionar_Click() {
    if (ocupado_) return;
    // Every selected file is tried; the ones that cannot be added are
    // listed afterwards, each with its reason.
    QStringList falhas;
    const std::string pasta = File1->path().toStdString();
    const std::vector<int> seleccionados = File1->Seleccionados();
    if (seleccionados.empty())
        StatusBar1->DefinePainel(1, QStringLiteral("Nenhum ficheiro seleccionado."));
    for (int linha : seleccionados) {
        const std::string caminho =
            plataforma::JuntaCaminho(pasta, File1->item(linha)->text().toStdString());
        try {
            VerificaNomeArquivavel(caminho);
            trf1->AdicionaFicheiro(caminho);
        } catch (const std::exception& e) {
            falhas << QString::fromUtf8(e.what());
        }
    }
    try {
        ActualizaLista();
    } catch (const std::exception& e) {
        falhas << QString::fromUtf8(e.what());
    }
    if (!falhas.isEmpty())
        Avisa((falhas.size() == 1
                   ? QStringLiteral("Um ficheiro não foi acrescentado:")
                   : QStringLiteral("%1 ficheiros não foram acrescentados:").arg(falhas.size())) +
              Enumera(falhas));
}

void GUImain::butRemover_Click() {
    if (ocupado_) return;
    // Exactly the selected rows go, also when other rows share their names.
    std::vector<int> posicoes;
    for (int linha : janela::LinhasSeleccionadas(*List1)) posicoes.push_back(linha + 1);
    if (posicoes.empty()) {
        StatusBar1->DefinePainel(1, QStringLiteral("Nenhuma entrada seleccionada."));
        return;
    }
    const int deslocamento = List1->verticalScrollBar()->value();
    try {
        trf1->RemovePosicoes(posicoes);
        ActualizaLista();
        List1->verticalScrollBar()->setValue(deslocamento);
    } catch (const std::exception& e) {
        Avisa(QString::fromUtf8(e.what()));
    }
}

void GUImain::ButExtrair_Click() {
    if (ocupado_) return;
    const std::vector<int> linhas = janela::LinhasSeleccionadas(*List1);
    if (linhas.empty()) {
        StatusBar1->DefinePainel(1, QStringLiteral("Nenhuma entrada seleccionada."));
        return;
    }
    QStringList falhas;  // each entry not extracted, with its reason
    QStringList porGravar;
    std::string destino;
    bool extraiu = false;
    bool interrompida = false;
    std::set<std::string> escritos;
    {
        Ocupacao ocupacao(*this);
        try {
            const QString pasta = EscolheDirectoria();
            if (pasta.isEmpty()) {
                IniciaProcesso();
                TerminaProcesso();
                return;
            }
            destino = pasta.toStdString();

            // Where each selected entry goes; an entry with no usable file
            // name is not extracted. The same entry name twice is one file.
            struct Alvo {
                std::string nome, ficheiro;
            };
            std::vector<Alvo> alvos;
            std::set<std::string> vistos;
            for (int linha : linhas) {
                const std::string& nome = trf1->ficheiros()[static_cast<std::size_t>(linha)].nome;
                if (!trf1->TemRegisto(nome)) {
                    porGravar << QA(nome);
                    continue;
                }
                if (!vistos.insert(nome).second) continue;
                try {
                    alvos.push_back({nome, PacotimMain::CaminhoDestino(destino, nome)});
                } catch (const Erro& e) {
                    falhas << QA(nome) + QStringLiteral(": ") + QString::fromUtf8(e.what());
                }
            }

            // One question, before anything is written, about names that
            // exist and about entries that would land on the same file.
            std::map<std::string, std::vector<std::string>> porFicheiro;
            std::vector<std::string> ordem;
            for (const Alvo& a : alvos) {
                auto& nomes = porFicheiro[a.ficheiro];
                if (nomes.empty()) ordem.push_back(a.ficheiro);
                nomes.push_back(a.nome);
            }
            QStringList existentes, repetidos;
            std::set<std::string> jaExistem;
            bool soFicheiros = true;
            for (const std::string& f : ordem) {
                if (Existe(f)) {
                    jaExistem.insert(f);
                    const QString tipo = OQueExiste(f);
                    soFicheiros = soFicheiros && tipo == QStringLiteral("ficheiro");
                    existentes << QA(PacotimMain::NomeBase(f)) + QStringLiteral(" (") + tipo +
                                      QStringLiteral(")");
                }
                const auto& nomes = porFicheiro[f];
                if (nomes.size() > 1) {
                    QStringList quais;
                    for (const std::string& n : nomes) quais << QA(n);
                    repetidos << QA(PacotimMain::NomeBase(f)) + QStringLiteral(": ") +
                                     quais.join(QStringLiteral(", "));
                }
            }
            // A list of plain files needs no word for each.
            if (soFicheiros)
                for (QString& e : existentes) e.chop(QStringLiteral(" (ficheiro)").size());
            if (!existentes.isEmpty() || !repetidos.isEmpty()) {
                QString texto;
                if (!existentes.isEmpty())
                    texto = (soFicheiros ? QStringLiteral("Já existem na pasta %1 estes ficheiros:")
                                         : QStringLiteral("Já existem na pasta %1 estes nomes:"))
                                .arg(QA(destino)) +
                            Enumera(existentes);
                if (!repetidos.isEmpty())
                    Junta(texto, QStringLiteral("Estas entradas seleccionadas têm o mesmo nome de "
                                                "ficheiro, e dariam um só ficheiro:") +
                                     Enumera(repetidos));
                if (repetidos.isEmpty())
                    Junta(texto, QStringLiteral("«Substituir» escreve por cima deles; «Não "
                                                "substituir» deixa-os como estão e extrai só as "
                                                "outras entradas."));
                else if (existentes.isEmpty())
                    Junta(texto, QStringLiteral("«Substituir» extrai todas, e de cada nome fica a "
                                                "última; «Não substituir» extrai só a primeira de "
                                                "cada nome."));
                else
                    Junta(texto, QStringLiteral(
                                     "«Substituir» escreve todas as entradas seleccionadas; das "
                                     "que têm o mesmo nome fica a última.\n«Não substituir» "
                                     "extrai só as outras: não toca em nenhum ficheiro que já "
                                     "exista e, das que têm o mesmo nome, extrai a primeira."));
                if (!soFicheiros)
                    Junta(texto, QStringLiteral("Uma pasta nunca é substituída: a entrada desse "
                                                "nome não é extraída."));
                janela::Pergunta p;
                p.titulo = QStringLiteral("Pacotim: substituir ficheiros");
                p.texto = texto;
                p.botoes = {QStringLiteral("&Substituir"), QStringLiteral("&Não substituir"),
                            QStringLiteral("&Cancelar")};
                p.defeito = 1;
                p.escape = 2;
                const int resposta = dialogos_->Pergunta(this, p);
                if (resposta == 2) {
                    StatusBar1->DefinePainel(1, QStringLiteral("Extracção cancelada."));
                    return;
                }
                if (resposta == 1) {
                    std::erase_if(alvos, [&](const Alvo& a) {
                        return jaExistem.contains(a.ficheiro) ||
                               porFicheiro[a.ficheiro].front() != a.nome;
                    });
                }
            }

            // Every entry is tried; one that fails does not stop the others.
            IniciaProcesso();
            trabalho_ = Trabalho::Extraccao;
            extraiu = true;
            for (const Alvo& a : alvos) {
                const plataforma::Identidade antes = IdentidadeSegura(a.ficheiro);
                try {
                    trf1->ExtrairFicheiro(a.nome, a.ficheiro);
                    escritos.insert(a.ficheiro);
                } catch (const ArquivoInvalido&) {
                    throw;
                } catch (const plataforma::Interrupcao&) {
                    // Stopped after its file was written, or before.
                    const plataforma::Identidade depois = IdentidadeSegura(a.ficheiro);
                    if (depois.existe && depois != antes) escritos.insert(a.ficheiro);
                    throw;
                } catch (const std::exception& e) {
                    falhas << QA(a.nome) + QStringLiteral(": ") + QString::fromUtf8(e.what());
                }
            }
            TerminaProcesso();
        } catch (const ArquivoInvalido& e) {
            TerminaPrograma(e.what());
            TerminaProcesso();
            return;
        } catch (const plataforma::Interrupcao&) {
            TerminaProcesso();
            interrompida = true;
        } catch (const std::exception& e) {
            TerminaProcesso();
            falhas << QString::fromUtf8(e.what());
        }
    }
    // Panel 1 says how many files were written, and where.
    if (interrompida)
        StatusBar1->DefinePainel(1, PainelExtraccaoInterrompida(escritos.size()));
    else if (extraiu)
        StatusBar1->DefinePainel(
            1, escritos.size() == 1 ? QStringLiteral("1 ficheiro extraído para %1").arg(QA(destino))
                                    : QStringLiteral("%1 ficheiros extraídos para %2")
                                          .arg(escritos.size())
                                          .arg(QA(destino)));
    RefrescaListas();
    QString texto;
    if (!falhas.isEmpty())
        texto = (falhas.size() == 1
                     ? QStringLiteral("Uma entrada não foi extraída:")
                     : QStringLiteral("%1 entradas não foram extraídas:").arg(falhas.size())) +
                Enumera(falhas);
    if (!porGravar.isEmpty())
        Junta(texto, QStringLiteral("Não foram extraídas estas entradas, acrescentadas depois de o "
                                    "arquivo ter sido aberto e ainda não gravadas nele:") +
                         Enumera(porGravar));
    if (!texto.isEmpty()) Avisa(texto);
}

GUImain::Gravacao GUImain::Grava(const std::optional<std::string>& destino) {
    Ocupacao ocupacao(*this);
    IniciaProcesso();
    trabalho_ = Trabalho::Gravacao;
    Gravacao r;
    try {
        if (destino)
            trf1->GravaTrfEm(*destino);
        else
            trf1->GravaTrf();
    } catch (const plataforma::Interrupcao&) {
        r.interrompida = true;
    } catch (const std::exception& e) {
        r.falha = QString::fromUtf8(e.what());
        if (r.falha.isEmpty()) r.falha = QStringLiteral("erro desconhecido");
        r.noutroSitio = OutroSitioPodeResolver(e, destino ? *destino : trf1->nomeTrf());
    }
    TerminaProcesso();
    return r;
}

bool GUImain::ConfirmaAlvo() {
    if (!trf1->AlvoAlterado()) return true;
    const QString texto =
        trf1->TemContentor()
            ? QStringLiteral("O arquivo foi alterado no disco por outro programa depois de ter "
                             "sido aberto. Gravar por cima dessas alterações?")
            : QStringLiteral("Outro programa criou o ficheiro %1 depois de o arquivo ter sido "
                             "começado. Gravar por cima dele?")
                  .arg(QA(trf1->nomeTrf()));
    if (!PerguntaSimNao(QStringLiteral("Pacotim: arquivo alterado"), texto, true)) {
        StatusBar1->DefinePainel(1, QStringLiteral("O arquivo não foi gravado."));
        return false;
    }
    try {
        trf1->AceitaAlvoActual();
    } catch (const std::exception&) {
        // The save meets the same fault and reports it.
    }
    return true;
}

void GUImain::butGravarSair_Click() {
    if (ocupado_) return;
    if (!ConfirmaAlvo()) return;
    // Another place, once the user chose one; the archive keeps its own
    // path and caption until a save there has succeeded.
    std::optional<std::string> destino;
    for (;;) {
        const std::string alvo = destino ? *destino : trf1->nomeTrf();
        const bool existia = Existe(alvo);
        const Gravacao r = Grava(destino);
        if (r.interrompida) {
            StatusBar1->DefinePainel(1, PainelGravacaoInterrompida(existia));
            return;
        }
        if (r.falha.isEmpty()) {
            if (destino) MostraNome(Q(*destino));
            GuardaOriginal();
            close();
            return;
        }
        try {
            ActualizaLista();
        } catch (const std::exception&) {
        }
        janela::Pergunta p;
        p.titulo = QStringLiteral("Pacotim: arquivo não gravado");
        p.texto =
            (existia ? QStringLiteral("O arquivo não foi gravado; o ficheiro no disco ficou como "
                                      "estava.")
                     : QStringLiteral("O arquivo não foi gravado; nenhum ficheiro foi "
                                      "criado.")) +
            QStringLiteral("\n\n") + r.falha;
        p.icone = janela::Pergunta::Icone::Aviso;
        // The way out, where another place can help: the same archive,
        // written there.
        if (r.noutroSitio) {
            p.texto += QStringLiteral("\n\nPode gravá-lo noutro sítio.");
            p.botoes = {QStringLiteral("&Gravar noutro sítio..."), QStringLiteral("OK")};
            p.defeito = 1;
            p.escape = 1;
        } else {
            p.botoes = {QStringLiteral("OK")};
        }
        if (dialogos_->Pergunta(this, p) != 0 || !r.noutroSitio) return;

        const QFileInfo actual(Q(alvo));
        janela::DefinicoesAbrir d;
        d.titulo = QStringLiteral("Gravar o arquivo como");
        d.ficheiroInicial = actual.fileName();
        d.filtro = CommonDialog1.filtro;
        d.pastaInicial =
            QFileInfo(actual.absolutePath()).isDir() ? actual.absolutePath() : QDir::currentPath();
        const std::optional<QString> novo = dialogos_->GravaFicheiro(this, d);
        if (!novo || novo->isEmpty()) return;
        destino = novo->toStdString();
    }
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
    Avisa(QStringLiteral("Não é possível ler a unidade %1.").arg(QA(raiz.toStdString())));
}

void GUImain::Dir1_Change() {
    if (!File1->setPath(Dir1->path()))
        Avisa(QStringLiteral("Não é possível ler a pasta %1.").arg(QA(Dir1->path().toStdString())));
    const QStringList vistas = vigia_->directories();
    if (vistas != QStringList{Dir1->path()}) {
        if (!vistas.isEmpty()) vigia_->removePaths(vistas);
        vigia_->addPath(Dir1->path());
    }
}

void GUImain::RefrescaListas() {
    if (ocupado_) {
        refresca_->start();
        return;
    }
    refresca_->stop();
    const QString antes = Dir1->path();
    Dir1->Refresca();
    // A folder that went away moved the lists up, which refilled them.
    if (Dir1->path() == antes) File1->Refresca();
}

bool GUImain::eventFilter(QObject* objecto, QEvent* evento) {
    if (objecto == List1 && evento->type() == QEvent::KeyPress) {
        const auto* tecla = static_cast<QKeyEvent*>(evento);
        if (tecla->matches(QKeySequence::Delete) || tecla->key() == Qt::Key_Delete) {
            butRemover_Click();
            return true;
        }
    }
    return QWidget::eventFilter(objecto, evento);
}

void GUImain::closeEvent(QCloseEvent* e) {
    if (ocupado_ || aPerguntar_) {
        e->ignore();
        PedeInterrupcao();
        return;
    }
    if (!descarregada_ && Alterado()) {
        if (!PerguntaSimNao(QStringLiteral("Pacotim: sair sem gravar"),
                            QStringLiteral("O arquivo foi alterado. Sair sem gravar as "
                                           "alterações?"))) {
            e->ignore();
            return;
        }
    }
    e->accept();
    if (!descarregada_) {
        descarregada_ = true;
        emit descarregada();
    }
}

}  // namespace pacotim
