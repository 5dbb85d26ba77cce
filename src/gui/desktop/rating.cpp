// The store lookup over the network and the rating button's page.
#include "desktop/rating.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include "desktop/lookup.h"
#include "shell/help.h"
#include "tamsel/util/util.h"

namespace tamsel::gui {
namespace {

// A lookup answer is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxResponseBytes = 1 << 20;
constexpr int kLookupTimeoutMs = 30000;

}  // namespace

bool IsLookupAddressAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

MacAppStoreRating::MacAppStoreRating(const QUrl& lookupService, const QUrl& storePage,
                                     QObject* parent)
    : QObject(parent),
      lookupService_(lookupService),
      storePage_(storePage),
      appStoreCountry_(QLocale::territoryToCode(QLocale::system().territory())),
      applicationBundleID_(QString::fromLatin1(kBundleIdentifier)) {}

// The abort comes while the members still exist, because it can emit finished and so run
// LookupReplied.
MacAppStoreRating::~MacAppStoreRating() {
    if (reply_) reply_->abort();
}

QUrl MacAppStoreRating::ratingsURL() const {
    if (ratingsURL_) return *ratingsURL_;
    if (appStoreID_ == 0 || !storePage_.isValid()) return {};
    QUrl page = storePage_;
    QString path = page.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // With the trailing slashes cut, a store path of "/us/" and identifier 42 give "/us/app/id42",
    // without a double slash.
    page.setPath(path + QStringLiteral("/app/id%1").arg(appStoreID_));
    return page;
}

void MacAppStoreRating::applicationLaunched() {
    checkForConnectivityInBackground();
}

void MacAppStoreRating::checkForConnectivityInBackground() {
    // One lookup at a time, and none once the identifier is known; such a call returns without
    // lookupFinished.
    if (reply_ || appStoreID_ != 0) return;
    // Plain http would let anyone on the way choose the page the rating button opens.
    if (!IsLookupAddressAllowed(lookupService_)) {
        // Emitted before applicationLaunched returns, so a receiver must be connected by then.
        emit lookupFinished();
        return;
    }
    QUrl url = lookupService_;
    // Starts from the query the service address already has, so its own items are kept.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("country"), appStoreCountry_);
    if (appStoreID_ != 0) {
        query.addQueryItem(QStringLiteral("id"), QString::number(appStoreID_));
    } else {
        query.addQueryItem(QStringLiteral("bundleId"), applicationBundleID_);
    }
    url.setQuery(query);

    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kLookupTimeoutMs);
    reply_ = network_->get(request);
    // An abort here ends in finished too, so LookupReplied sees an oversized answer as an error.
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxResponseBytes && reply_) reply_->abort();
    });
    connect(reply_, &QNetworkReply::finished, this, &MacAppStoreRating::LookupReplied);
}

void MacAppStoreRating::LookupReplied() {
    QNetworkReply* reply = reply_;
    // Cleared before the signal below, so that isLookupRunning() is already false for its
    // receivers and they may start another lookup.
    reply_.clear();
    if (!reply) return;
    reply->deleteLater();
    // No network, an error status or a cut answer: the identifier stays unknown, silently.
    if (reply->error() == QNetworkReply::NoError && appStoreID_ == 0) {
        // One byte past the limit tells a full answer from an oversized one: 1048576 bytes are
        // parsed, 1048577 are dropped.
        const QByteArray body = reply->read(kMaxResponseBytes + 1);
        if (body.size() <= kMaxResponseBytes) {
            // Stays 0 when the answer does not match, which lets a later applicationLaunched ask
            // again.
            appStoreID_ = StoreIdentifierFromLookup(body, applicationBundleID_);
        }
    }
    emit lookupFinished();
}

void MacAppStoreRating::RateApplicationAction() {
    // Holds even when a ratings URL was set: without an identifier nothing opens.
    if (appStoreID_ == 0) return;
    const QUrl url = ratingsURL();
    if (url.isValid() && !url.isEmpty()) OpenUrl(url);
}

}  // namespace tamsel::gui
