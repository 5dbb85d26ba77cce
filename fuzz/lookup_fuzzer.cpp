// Fuzzes the reading of the store lookup service's answer: any bytes from the network give an
// identifier or 0, and an identifier only for an answer naming this application (spelt out, or
// through escapes, which the parser is lenient about).
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "desktop/lookup.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray response(reinterpret_cast<const char*>(data),
                              static_cast<qsizetype>(std::min(size, tamsel::fuzz::kMaxInputBytes)));
    const QString ours = QStringLiteral("org.tamsel.Tamsel");
    const quint64 id = tamsel::gui::StoreIdentifierFromLookup(response, ours);
    if (id != 0 && !response.contains("org.tamsel.Tamsel") && !response.contains('\\'))
        tamsel::fuzz::Violated("an identifier from an answer that does not name the application");
    if (tamsel::gui::StoreIdentifierFromLookup(response, QString()) != 0)
        tamsel::fuzz::Violated("an identifier for no application");
    return 0;
}
