/*
 * Lets window tests run unattended: dialog calls are logged and answered from queues the test
 * fills beforehand, and archives are built from raw records. Records pass through Contentor, which
 * lays them out, then Envelope, which compresses the result, and Escreve puts it on disk; Entradas
 * reads such a file back through TrfBuilder, so the two directions check each other. CorreTestes
 * must wrap the run, because it redirects the environment before Qt starts.
 */
#include "apoio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "archive/TrfBuilder.h"

namespace pacotim::teste {
namespace {
// The next scripted answer of a file dialog; none left cancels it.
std::optional<QString> Proxima(std::deque<std::optional<QString>>& respostas) {
    // An empty queue and a queued nullopt both cancel, but only the latter is consumed, so a test
    // can script cancel first and a path next.
    if (respostas.empty()) return std::nullopt;
    // Not a copy of the optional itself: GCC 12 then warns of a QString that
    // may be uninitialised.
    const bool cancela = !respostas.front().has_value();
    const QString r = cancela ? QString() : *respostas.front();
    respostas.pop_front();
    if (cancela) return std::nullopt;
    return r;
}
}  // namespace

std::optional<QString> DialogosTeste::AbreFicheiro(QWidget*, const janela::DefinicoesAbrir& d) {
    pedidosAbrir.push_back(d);
    return Proxima(abrir);
}

std::optional<QString> DialogosTeste::GravaFicheiro(QWidget*, const janela::DefinicoesAbrir& d) {
    pedidosGravar.push_back(d);
    return Proxima(gravar);
}

// The request is recorded before the hook runs, and the queue is read after it, so the hook can
// inspect the request or still push the answer. An empty string means cancelled.
QString DialogosTeste::EscolhePasta(QWidget* dono, const QString& titulo,
                                    const QString& pastaInicial) {
    pedidosPasta.emplace_back(dono, titulo);
    pastasIniciais << pastaInicial;
    if (aoEscolherPasta) aoEscolherPasta();
    if (pastas.empty()) return {};
    QString r = pastas.front();
    pastas.pop_front();
    return r;
}

void DialogosTeste::Mensagem(QWidget*, const QString&, const QString& texto) {
    mensagens << texto;
}

int DialogosTeste::Pergunta(QWidget*, const janela::Pergunta& p) {
    perguntas.push_back(p);
    if (aoPerguntar) aoPerguntar();
    if (respostas.empty()) return p.defeito;
    const int r = respostas.front();
    respostas.pop_front();
    return r;
}

// The first step drops the last & of each run: "&Abrir" gives "Abrir" and "A && B" gives "A & B".
// The second halves what longer runs keep, so "&&&Sair" becomes "&&Sair", then "&Sair".
QString SemAtalho(QString texto) {
    texto.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return texto.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Names must stay within 255 bytes, since their length takes one byte. Nothing else is checked, so
// duplicate or empty names are written as given.
QByteArray Contentor(const std::vector<Registo>& registos) {
    QByteArray c("TRF\0\0\0\0", 7);
    for (const auto& r : registos) {
        c.append(static_cast<char>(r.nome.size()));
        c.append(r.nome);
        char n[4];
        qToLittleEndian<qint32>(static_cast<qint32>(r.dados.size()), n);
        c.append(n, 4);
        c.append(r.dados);
    }
    // The total counts the 7-byte header too: one record with name "a" and data "xyz" gives 7 + 1
    // + 1 + 4 + 3 = 16.
    qToLittleEndian<qint32>(static_cast<qint32>(c.size()), c.data() + 3);
    return c;
}

QByteArray Envelope(const QByteArray& contentor) {
    uLongf n = compressBound(static_cast<uLong>(contentor.size()));
    QByteArray z(static_cast<qsizetype>(n), '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &n,
                  reinterpret_cast<const Bytef*>(contentor.constData()),
                  static_cast<uLong>(contentor.size()), 9) != Z_OK)
        throw std::runtime_error("compress2");
    // compress2 replaced the capacity in n with the real length; the unused tail must go.
    z.resize(static_cast<qsizetype>(n));
    char cab[4];
    qToLittleEndian<qint32>(static_cast<qint32>(contentor.size()), cab);
    return QByteArray(cab, 4) + z;
}

void EscreveArquivo(const QString& caminho, const std::vector<Registo>& registos) {
    Escreve(caminho, Envelope(Contentor(registos)));
}

// A file that can't be opened reads the same as an empty one.
QByteArray Le(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void Escreve(const QString& caminho, const QByteArray& dados) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("escrita");
    f.write(dados);
}

std::vector<std::pair<std::string, int>> Entradas(const QString& arquivo) {
    TrfBuilder t;
    t.AbreTrf(arquivo.toStdString());
    std::vector<std::pair<std::string, int>> r;
    for (const auto& e : t.ficheiros()) r.emplace_back(e.nome, e.tamanho);
    return r;
}

PastaDeTeste::PastaDeTeste()
    : raiz_(QDir(dir_.path()).canonicalPath()), anterior_(QDir::currentPath()) {
    if (!dir_.isValid()) throw std::runtime_error("pasta temporária");
    QDir::setCurrent(raiz_);
}

// Runs before dir_ is destroyed, so the process has left the folder by the time it is deleted.
PastaDeTeste::~PastaDeTeste() {
    QDir::setCurrent(anterior_);
}

QString PastaDeTeste::Caminho(const QString& nome) const {
    return raiz_ + QLatin1Char('/') + nome;
}

int CorreTestes(int argc, char** argv, const std::function<int()>& testes) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the X's in place, hence a writable string.
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/pacotim-ui-XXXXXX";
    if (!::mkdtemp(modelo.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path pasta = modelo;
    for (const char* sub : {"casa", "config", "cache", "dados", "run", "tmp"})
        std::filesystem::create_directory(pasta / sub);
    ::chmod((pasta / "run").c_str(), 0700);
    const auto define = [&](const char* variavel, const char* sub) {
        ::setenv(variavel, (pasta / sub).c_str(), 1);
    };
    define("HOME", "casa");
    define("XDG_CONFIG_HOME", "config");
    define("XDG_CACHE_HOME", "cache");
    define("XDG_DATA_HOME", "dados");
    define("XDG_RUNTIME_DIR", "run");
    define("TMPDIR", "tmp");
    int r;
    {
        QApplication app(argc, argv);
        QApplication::setAttribute(Qt::AA_Use96Dpi, true);
        r = testes();
    }
    // With an error code, a failed removal neither throws nor alters the tests' result.
    std::error_code erro;
    std::filesystem::remove_all(pasta, erro);
    return r;
}

}  // namespace pacotim::teste
