// Shared pieces of the window's tests: scripted dialogs, archives written
// byte by byte, a temporary folder that is also the current folder, and a
// main that keeps the whole run inside a folder of its own.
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

#include "ui/qt/dialogos.h"

namespace pacotim::teste {

// Dialogs that answer from queues and record what they were asked.
class DialogosTeste : public janela::Dialogos {
  public:
    std::deque<std::optional<QString>> abrir;   // answers of the file-open dialog
    std::deque<std::optional<QString>> gravar;  // answers of the file-save dialog
    std::deque<QString> pastas;                 // answers of the folder chooser
    std::deque<int> respostas;  // buttons chosen in questions; none left: the default
    std::vector<janela::DefinicoesAbrir> pedidosAbrir;
    std::vector<janela::DefinicoesAbrir> pedidosGravar;
    std::vector<std::pair<QWidget*, QString>> pedidosPasta;  // owner, title
    QStringList pastasIniciais;                              // where each chooser opened
    std::vector<janela::Pergunta> perguntas;
    QStringList mensagens;
    std::function<void()> aoEscolherPasta;  // runs inside the chooser, before it answers
    std::function<void()> aoPerguntar;      // runs inside a question, before it answers

    std::optional<QString> AbreFicheiro(QWidget* dono, const janela::DefinicoesAbrir& d) override;
    std::optional<QString> GravaFicheiro(QWidget* dono, const janela::DefinicoesAbrir& d) override;
    QString EscolhePasta(QWidget* dono, const QString& titulo,
                         const QString& pastaInicial) override;
    void Mensagem(QWidget* dono, const QString& titulo, const QString& texto) override;
    int Pergunta(QWidget* dono, const janela::Pergunta& p) override;
};

// A button caption without its shortcut marker.
QString SemAtalho(QString texto);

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

// A fresh folder that is the current folder while the object lives.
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

// Runs testes() under a QApplication with HOME, the XDG folders and TMPDIR
// inside one fresh folder (mkdtemp), which is removed once the application
// is gone, after Qt has written its last file.
int CorreTestes(int argc, char** argv, const std::function<int()>& testes);

}  // namespace pacotim::teste

// QTEST_MAIN, inside a folder of the run's own.
#define PACOTIM_TESTE_MAIN(Classe)                           \
    int main(int argc, char** argv) {                        \
        return pacotim::teste::CorreTestes(argc, argv, [&] { \
            Classe testes;                                   \
            return QTest::qExec(&testes, argc, argv);        \
        });                                                  \
    }

Q_DECLARE_METATYPE(pacotim::teste::Registo)
