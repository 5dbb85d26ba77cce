// Translated formats filled without complaint about arguments a language does not use.
#include "shell/texts.h"

#include <QCoreApplication>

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

QString ReasonText(const std::string& error) {
    const QString text = QString::fromStdString(error);
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    const QString kind = colon < 0 ? text : text.left(colon);
    const QString detail = colon < 0 ? QString() : text.mid(colon + 2);
    struct Kind {
        const char* core;
        const char* id;
    };
    // The ids below, with their English texts, are the kinds the core reports.
    static const Kind kinds[] = {
        //% "Damaged image"
        {"damaged image", QT_TRID_NOOP("ReasonDamaged")},
        //% "Image too large"
        {"image too large", QT_TRID_NOOP("ReasonImageTooLarge")},
        //% "Result too large"
        {"output too large", QT_TRID_NOOP("ReasonOutputTooLarge")},
        //% "Cannot read the file"
        {"cannot read source", QT_TRID_NOOP("ReasonCannotRead")},
        //% "Cannot read the file"
        {"cannot read", QT_TRID_NOOP("ReasonCannotRead")},
        //% "Cannot convert"
        {"cannot convert", QT_TRID_NOOP("ReasonCannotConvert")},
        //% "Cannot convert"
        {"conversion failed", QT_TRID_NOOP("ReasonCannotConvert")},
        //% "Cannot write the result"
        {"cannot put the result in place", QT_TRID_NOOP("ReasonCannotWrite")},
        //% "Cannot write the result"
        {"cannot write a temporary file", QT_TRID_NOOP("ReasonCannotWrite")},
        //% "Cannot write the result"
        {"cannot create a temporary file", QT_TRID_NOOP("ReasonCannotWrite")},
        //% "No temporary folder"
        {"no temporary folder", QT_TRID_NOOP("ReasonNoTemporaryFolder")},
        //% "Invalid file name"
        {"invalid file name", QT_TRID_NOOP("ReasonInvalidFileName")},
        //% "Nothing to draw"
        {"nothing to draw", QT_TRID_NOOP("ReasonNothingToDraw")},
        //% "Invalid size"
        {"invalid target size", QT_TRID_NOOP("ReasonInvalidSize")},
        //% "Invalid print size"
        {"invalid print size", QT_TRID_NOOP("ReasonInvalidPrintSize")},
        //% "Invalid resolution"
        {"invalid resolution", QT_TRID_NOOP("ReasonInvalidResolution")},
        //% "The result does not decode"
        {"the result does not decode", QT_TRID_NOOP("ReasonResultDoesNotDecode")},
        //% "Type not converted"
        {"excluded type", QT_TRID_NOOP("ReasonExcludedType")},
    };
    for (const Kind& k : kinds) {
        if (kind != QLatin1String(k.core)) continue;
        const QString ours = qtTrId(k.id);
        return detail.isEmpty() ? ours : ours + QStringLiteral(": ") + detail;
    }
    return text;
}

}  // namespace tamsel::gui
