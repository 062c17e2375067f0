// A drag source for the drop tests: a small window that, when pressed,
// drags the files named on its command line (as file URLs), as a file
// manager does.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

class Fonte : public QWidget {
  public:
    explicit Fonte(QList<QUrl> urls) : urls_(std::move(urls)) {}

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* arrasto = new QDrag(this);
        auto* dados = new QMimeData;
        dados->setUrls(urls_);
        arrasto->setMimeData(dados);
        arrasto->exec(Qt::CopyAction);
    }

  private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Fonte fonte(urls);
    fonte.setWindowTitle(QStringLiteral("arrasta"));
    fonte.setGeometry(0, 0, 120, 80);
    fonte.show();
    return app.exec();
}
