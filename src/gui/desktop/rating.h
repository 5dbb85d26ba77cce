// The rating button's helper: finds the application's store identifier once per run and opens
// its store page, where the user can rate it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include "desktop/lookup.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tamsel::gui {

/// True for an address the lookup may ask: https, or plain http on this machine (a local test
/// service).
bool IsLookupAddressAllowed(const QUrl& url);

/// Everything runs on the GUI thread; the lookup is asynchronous and never blocks it.
class MacAppStoreRating : public QObject {
    Q_OBJECT
  public:
    /// lookupService: asked with "country" and "bundleId"; storePage: the store's address, the
    /// application's page is storePage + "/app/id<identifier>".
    MacAppStoreRating(const QUrl& lookupService, const QUrl& storePage, QObject* parent = nullptr);
    ~MacAppStoreRating() override;

    /// 0 until a lookup found the identifier.
    quint64 appStoreID() const { return appStoreID_; }
    QString appStoreCountry() const { return appStoreCountry_; }
    void setAppStoreCountry(const QString& country) { appStoreCountry_ = country; }
    QString applicationBundleID() const { return applicationBundleID_; }
    void setApplicationBundleID(const QString& id) { applicationBundleID_ = id; }
    /// When set, opened instead of the store page.
    void setRatingsURL(const QUrl& url) { ratingsURL_ = url; }
    /// The set ratings URL, else the application's store page; empty while the identifier is
    /// unknown.
    QUrl ratingsURL() const;

    /// The application has started: the lookup begins.
    void applicationLaunched();
    /// Opens the ratings URL when the identifier is known; otherwise does nothing.
    void RateApplicationAction();
    bool isLookupRunning() const { return !reply_.isNull(); }

  signals:
    /// The lookup ended, found or not.
    void lookupFinished();

  private:
    void checkForConnectivityInBackground();
    void LookupReplied();

    QUrl lookupService_;
    QUrl storePage_;
    quint64 appStoreID_ = 0;
    QString appStoreCountry_;
    QString applicationBundleID_;
    std::optional<QUrl> ratingsURL_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
};

}  // namespace tamsel::gui
