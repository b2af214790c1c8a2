#pragma once

#include <QIcon>

namespace velm {

// The program's icon: a mountain on blue with two tie-point marks. Drawn in code, so
// it needs no image plugin; the same design is installed as an SVG for launchers.
QIcon appIcon();

} // namespace velm
