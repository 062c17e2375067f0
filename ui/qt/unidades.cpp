/*
 * Finds the mounted volumes to offer as drives and tells which of them holds a path. Volumes of
 * the system are dropped by file-system type or mount point, then those that cannot be entered and
 * listed.
 */
#include "ui/qt/unidades.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace pacotim::janela {
namespace {

bool Sistema(const QString& raiz, const QByteArray& tipo) {
    static const QByteArray pseudo[] = {
        "proc",     "sysfs",   "devtmpfs",    "devpts",   "cgroup", "cgroup2",    "mqueue",
        "debugfs",  "tracefs", "securityfs",  "pstore",   "bpf",    "autofs",     "hugetlbfs",
        "configfs", "fusectl", "binfmt_misc", "efivarfs", "nsfs",   "rpc_pipefs", "squashfs"};
    for (const auto& p : pseudo)
        if (tipo == p) return true;
    for (const char* prefixo : {"/proc", "/sys", "/dev", "/run", "/boot/efi", "/snap"}) {
        const QString p = QString::fromLatin1(prefixo);
        // The slash keeps whole names apart: "/dev/shm" is left out, "/device" is not.
        if (raiz == p || raiz.startsWith(p + QLatin1Char('/'))) {
            // Removable media are mounted under /run/media.
            if (raiz.startsWith(QStringLiteral("/run/media/"))) return false;
            return true;
        }
    }
    return false;
}

}  // namespace

QStringList Unidades() {
    QStringList r;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady()) continue;
        const QString raiz = v.rootPath();
        if (Sistema(raiz, v.fileSystemType())) continue;
        const QFileInfo info(raiz);
        if (!info.isDir() || !info.isReadable() || !info.isExecutable()) continue;
        if (!r.contains(raiz)) r << raiz;
    }
    // The root can be dropped above, for instance when it is a squashfs image; it is put back, so
    // the list is not empty.
    if (!r.contains(QStringLiteral("/"))) r << QStringLiteral("/");
    std::sort(r.begin(), r.end(), [](const QString& a, const QString& b) {
        // "/" compared with itself must give false, as std::sort requires.
        if (a == QLatin1String("/")) return b != QLatin1String("/");
        if (b == QLatin1String("/")) return false;
        return a < b;
    });
    return r;
}

QString UnidadeDe(const QString& caminho, const QStringList& unidades) {
    QString melhor;
    for (const QString& u : unidades) {
        // "/" already ends in a slash; a second one would match no ordinary path. For "/media/ab",
        // "/media/a" does not count and "/" does.
        const QString comBarra = u.endsWith(QLatin1Char('/')) ? u : u + QLatin1Char('/');
        const bool dentro = caminho == u || caminho.startsWith(comBarra);
        if (dentro && u.size() > melhor.size()) melhor = u;
    }
    return melhor;
}

}  // namespace pacotim::janela
