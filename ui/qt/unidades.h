// The drive list's source: on Linux the root folders of the mounted volumes
// that hold real, readable file systems.
#pragma once

#include <QString>
#include <QStringList>

namespace pacotim::janela {

// Sorted, "/" first; never empty.
QStringList Unidades();

// The entry of unidades under which caminho lies (the longest prefix), or ""
// when there is none.
QString UnidadeDe(const QString& caminho, const QStringList& unidades);

}  // namespace pacotim::janela
