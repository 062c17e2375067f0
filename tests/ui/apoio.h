// Shared pieces of the window's tests: scripted dialogs, archives written
// byte by byte, and a temporary folder that is also the current folder.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/janela/dialogos.h"

namespace pacotim::teste {

// Dialogs that answer from queues and record what they were asked.
class DialogosTeste : public janela::Dialogos {
  public:
    std::deque<std::optional<QString>> abrir;  // answers of the file-open dialog
    std::deque<QString> pastas;                // answers of the folder chooser
    std::vector<janela::DefinicoesAbrir> pedidosAbrir;
    std::vector<std::pair<QWidget*, QString>> pedidosPasta;  // owner, title
    QStringList mensagens;
    std::function<void()> aoEscolherPasta;  // runs inside the chooser, before it answers

    std::optional<QString> AbreFicheiro(QWidget* dono, const janela::DefinicoesAbrir& d) override;
    QString EscolhePasta(QWidget* dono, const QString& titulo) override;
    void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) override;
};

// One record of an archive written byte by byte: raw name bytes and data.
struct Registo {
    QByteArray nome;
    QByteArray dados;
};
QByteArray Contentor(const std::vector<Registo>& registos);
// The stored form: the content length in 4 bytes, then its zlib stream.
QByteArray Envelope(const QByteArray& contentor);
void EscreveArquivo(const QString& caminho, const std::vector<Registo>& registos);

QByteArray Le(const QString& caminho);
void Escreve(const QString& caminho, const QByteArray& dados);

// Entries (name, length) of a stored archive, read through the core.
std::vector<std::pair<std::string, int>> Entradas(const QString& arquivo);

// A fresh folder that is the current folder while the object lives, and a
// HOME of its own below it.
class PastaDeTeste {
  public:
    PastaDeTeste();
    ~PastaDeTeste();
    QString Caminho(const QString& nome) const;
    const QString& raiz() const { return raiz_; }

  private:
    QTemporaryDir dir_;
    QString raiz_;
    QString anterior_;
};

}  // namespace pacotim::teste

Q_DECLARE_METATYPE(pacotim::teste::Registo)
