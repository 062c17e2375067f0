#include "apoio.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <zlib.h>
#include <stdexcept>

#include "archive/TrfBuilder.h"

namespace pacotim::teste {

std::optional<QString> DialogosTeste::AbreFicheiro(QWidget*, const janela::DefinicoesAbrir& d) {
    pedidosAbrir.push_back(d);
    if (abrir.empty()) return std::nullopt;
    const bool cancela = !abrir.front().has_value();
    const QString r = cancela ? QString() : *abrir.front();
    abrir.pop_front();
    if (cancela) return std::nullopt;
    return r;
}

QString DialogosTeste::EscolhePasta(QWidget* dono, const QString& titulo) {
    pedidosPasta.emplace_back(dono, titulo);
    if (aoEscolherPasta) aoEscolherPasta();
    if (pastas.empty()) return {};
    QString r = pastas.front();
    pastas.pop_front();
    return r;
}

void DialogosTeste::Mensagem(QWidget*, const QString&, const QString& texto) {
    mensagens << texto;
}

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
    z.resize(static_cast<qsizetype>(n));
    char cab[4];
    qToLittleEndian<qint32>(static_cast<qint32>(contentor.size()), cab);
    return QByteArray(cab, 4) + z;
}

void EscreveArquivo(const QString& caminho, const std::vector<Registo>& registos) {
    Escreve(caminho, Envelope(Contentor(registos)));
}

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
    QDir(raiz_).mkpath(QStringLiteral("casa"));
    qputenv("HOME", Caminho(QStringLiteral("casa")).toUtf8());
    QDir::setCurrent(raiz_);
}

PastaDeTeste::~PastaDeTeste() {
    QDir::setCurrent(anterior_);
}

QString PastaDeTeste::Caminho(const QString& nome) const {
    return raiz_ + QLatin1Char('/') + nome;
}

}  // namespace pacotim::teste
