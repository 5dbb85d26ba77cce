// Reading the store lookup service's answer. Only Qt Core: the fuzz targets build it too.
#pragma once

#include <QByteArray>
#include <QString>

namespace tamsel::gui {

/// The store identifier a lookup response gives for the bundle identifier: the "trackId" of the
/// object (or of the first entry of its "results") whose "bundleId" is bundleId; 0 when the
/// response is not JSON, names another application or has no positive whole "trackId".
quint64 StoreIdentifierFromLookup(const QByteArray& response, const QString& bundleId);

}  // namespace tamsel::gui
