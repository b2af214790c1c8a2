#pragma once
// Per-user folders of the program. The data folder follows XDG (XDG_DATA_HOME,
// usually ~/.local/share), so tests can point it elsewhere.

#include <QString>

namespace velm {

// The per-user application-data folder with `subfolder` ("Velm", "Quenlar Maps",
// "Velm/Srtm3") below it, created when missing. Empty when it cannot be determined or
// created, or when a file stands where a folder of that path belongs; `error`, when
// given, then says which folder and why. Callers never fall back to another place:
// an empty result means the operation that needs the folder fails.
QString appDataFolder(const QString &subfolder, QString *error = nullptr);

} // namespace velm
