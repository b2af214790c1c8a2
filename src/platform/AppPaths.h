#pragma once
// Per-user folders of the program. The data folder follows XDG (XDG_DATA_HOME,
// usually ~/.local/share), so tests can point it elsewhere.

#include <QString>

namespace velm {

// The per-user application-data folder with `subfolder` ("Velm", "Quenlar Maps")
// below it, created when missing. Empty when it cannot be determined or created.
QString appDataFolder(const QString &subfolder);

} // namespace velm
