// The pacotim executable: loads the main window, optionally on an archive
// named on the command line.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/linha_comandos.h"
#include "ui/qt/JanelaQt.h"

namespace {

constexpr const char* kSemEcra =
    "pacotim: não há ecrã gráfico (DISPLAY não está definido ou o servidor X não responde); "
    "inicie-o numa sessão gráfica ou com xvfb-run.\n";

bool Definida(const char* variavel) {
    const char* v = std::getenv(variavel);
    return v != nullptr && v[0] != '\0';
}

bool Liga(int familia, const sockaddr* endereco, socklen_t tamanho) {
    const int s = ::socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const bool ok = ::connect(s, endereco, tamanho) == 0;
    ::close(s);
    return ok;
}

// Whether an X server accepts connections at display ("[host]:n[.screen]",
// "unix:n", or a socket path as launchd gives it).
bool ServidorXResponde(const std::string& display) {
    const auto doisPontos = display.rfind(':');
    if (doisPontos == std::string::npos) return false;
    std::string maquina = display.substr(0, doisPontos);
    std::string numero = display.substr(doisPontos + 1);
    numero = numero.substr(0, numero.find('.'));
    if (numero.empty() || numero.find_first_not_of("0123456789") != std::string::npos) return false;
    if (maquina.empty() || maquina == "unix" || maquina.front() == '/') {
        const std::string caminho = maquina.front() == '/'
                                        ? display.substr(0, display.find('.', doisPontos))
                                        : "/tmp/.X11-unix/X" + numero;
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        if (caminho.size() >= sizeof(u.sun_path)) return false;
        // The abstract name that the servers also listen on, then the file.
        std::memcpy(u.sun_path + 1, caminho.data(), caminho.size());
        const auto tamanho =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + caminho.size());
        if (Liga(AF_UNIX, reinterpret_cast<const sockaddr*>(&u), tamanho)) return true;
        std::memset(u.sun_path, 0, sizeof(u.sun_path));
        std::memcpy(u.sun_path, caminho.data(), caminho.size());
        return Liga(AF_UNIX, reinterpret_cast<const sockaddr*>(&u), sizeof(u));
    }
    if (maquina.size() > 2 && maquina.front() == '[' && maquina.back() == ']')
        maquina = maquina.substr(1, maquina.size() - 2);
    addrinfo pedido{};
    pedido.ai_socktype = SOCK_STREAM;
    addrinfo* r = nullptr;
    const std::string porta = std::to_string(6000 + std::stoi(numero));
    if (::getaddrinfo(maquina.c_str(), porta.c_str(), &pedido, &r) != 0) return false;
    bool ok = false;
    for (addrinfo* a = r; a && !ok; a = a->ai_next)
        ok = Liga(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(r);
    return ok;
}

// Whether Qt can find a display: a platform chosen by name, a Wayland
// session, or an X server that answers.
bool HaEcra() {
    if (Definida("QT_QPA_PLATFORM") || Definida("WAYLAND_DISPLAY")) return true;
    return Definida("DISPLAY") && ServidorXResponde(std::getenv("DISPLAY"));
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments are read before Qt sees them, so that a wrong call ends
    // with its usage line even without a display.
    using pacotim::app::PedidoJanela;
    const PedidoJanela pedido = pacotim::app::LeArgumentos(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), false);
    switch (pedido.accao) {
        case PedidoJanela::Accao::Ajuda:
            std::printf("%s\n", pacotim::app::kUso);
            return 0;
        case PedidoJanela::Accao::Versao:
            std::printf("%s\n", pacotim::app::LinhaVersao().c_str());
            return 0;
        case PedidoJanela::Accao::Uso:
            std::fprintf(stderr, "%s\n", pacotim::app::kUso);
            return 2;
        case PedidoJanela::Accao::Abre:
            break;
    }
    std::optional<QString> nome;
    if (pedido.arquivo)
        nome = QFileInfo(QString::fromLocal8Bit(pedido.arquivo->c_str())).absoluteFilePath();

    // Without a display Qt would abort; say so plainly instead.
    if (!HaEcra()) {
        std::fputs(kSemEcra, stderr);
        return 1;
    }

    int argcQt = 1;
    QApplication app(argcQt, argv);
    QApplication::setApplicationName(QStringLiteral("Pacotim"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.pacotim.Pacotim"));

    // Qt's own texts (dialog buttons and labels) in Portuguese, where the
    // system has the translations; European Portuguese before Brazilian.
    const QString traducoes = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator brasil;
    QTranslator portugal;
    if (brasil.load(QStringLiteral("qtbase_pt_BR"), traducoes))
        QApplication::installTranslator(&brasil);
    if (portugal.load(QStringLiteral("qt_pt_PT"), traducoes))
        QApplication::installTranslator(&portugal);

    // The window shows itself once its archive is open; a failure has been
    // shown to the user already, and is repeated on stderr.
    pacotim::qt::JanelaQt janela;
    std::optional<std::string> arquivo;
    if (nome) arquivo = nome->toStdString();
    const pacotim::ui::GUImain::Arranque arranque = janela.Comportamento().Carrega(arquivo);
    if (!arranque.mostrada) {
        const pacotim::ui::Desfecho& d = arranque.desfecho;
        if (d.estado != 0) std::fprintf(stderr, "pacotim: %s\n", d.mensagem.c_str());
        return d.estado;
    }
    return app.exec();
}
