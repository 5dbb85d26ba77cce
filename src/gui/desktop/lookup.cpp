// Reading the store lookup service's answer with a real JSON parser: a member is found wherever
// it stands in its object, the last one included.
#include "desktop/lookup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tamsel::gui {

quint64 StoreIdentifierFromLookup(const QByteArray& response, const QString& bundleId) {
    if (bundleId.isEmpty()) return 0;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
    QJsonObject entry = document.object();
    // The service answers with a list of matches; a single object is taken as it is.
    if (entry.contains(QLatin1String("results"))) {
        const QJsonArray results = entry.value(QLatin1String("results")).toArray();
        if (results.isEmpty() || !results.first().isObject()) return 0;
        entry = results.first().toObject();
    }
    if (entry.value(QLatin1String("bundleId")).toString() != bundleId) return 0;
    const QJsonValue track = entry.value(QLatin1String("trackId"));
    qint64 id = 0;
    if (track.isDouble()) {
        id = track.toInteger(0);
    } else if (track.isString()) {
        bool ok = false;
        id = track.toString().trimmed().toLongLong(&ok);
        if (!ok) id = 0;
    }
    return id > 0 ? static_cast<quint64>(id) : 0;
}

}  // namespace tamsel::gui
