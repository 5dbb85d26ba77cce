// Translated formats filled without complaint about arguments a language does not use.
#include "shell/texts.h"

namespace tamsel::gui {

QString FillFormat(const QString& format, const QStringList& args) {
    QString text;
    text.reserve(format.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const int n = format[i + 1].digitValue();
            if (n >= 1 && n <= args.size()) {
                text += args[n - 1];
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

}  // namespace tamsel::gui
