// Filling translated formats whose translations may leave an argument out.
#pragma once

#include <QString>
#include <QStringList>

namespace tamsel::gui {

/// Replaces %1 … %9 in `format` with the arguments in one pass (a file name holding "%2" stays
/// as it is). Counted texts get the plural ending as an argument of its own; a language whose
/// plurals are not made by an ending leaves that placeholder out, and the argument goes unused.
QString FillFormat(const QString& format, const QStringList& args);

}  // namespace tamsel::gui
