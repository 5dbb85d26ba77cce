// Direct save on X11: the drag's window carries the offered name in the XdndDirectSave0
// property; the drop target replaces it with the URI to save to and then asks for the
// XdndDirectSave0 data, which answers whether the save worked.
#include "desktop/xds.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostInfo>
#include <QUrl>

#include "tamsel/options/folderref.h"

#if defined(TAMSEL_HAVE_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>
#define TAMSEL_DIRECT_SAVE 1
#endif

namespace tamsel::gui {
namespace {

std::function<QByteArray()>& AnswerOverride() {
    static std::function<QByteArray()> answer;
    return answer;
}

#ifdef TAMSEL_DIRECT_SAVE

template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* Connection() {
    if (!DirectSaveAvailable()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window a drag speaks for owns the drag selection while the drag lasts; drop targets read
// the direct-save property from that window.
xcb_window_t DragWindow(xcb_connection_t* c) {
    XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, "XdndSelection")),
                                      nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_window_t& OfferWindow() {
    static xcb_window_t window = XCB_WINDOW_NONE;
    return window;
}

#endif

}  // namespace

bool DirectSaveAvailable() {
#ifdef TAMSEL_DIRECT_SAVE
    return QGuiApplication::platformName() == QLatin1String("xcb");
#else
    return false;
#endif
}

void BeginDirectSave(const QString& fileName) {
#ifdef TAMSEL_DIRECT_SAVE
    if (!Connection()) return;
    // The drag takes its selection once its loop runs; the offer goes on that window then.
    const QByteArray name = fileName.toUtf8();
    QTimer::singleShot(0, qGuiApp, [name] {
        xcb_connection_t* c = Connection();
        if (!c) return;
        const xcb_window_t window = DragWindow(c);
        if (window == XCB_WINDOW_NONE) return;
        OfferWindow() = window;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, kDirectSaveType),
                            Atom(c, "text/plain"), 8, static_cast<uint32_t>(name.size()),
                            name.constData());
        xcb_flush(c);
    });
#else
    (void)fileName;
#endif
}

QByteArray ReadDirectSaveAnswer() {
    if (AnswerOverride()) return AnswerOverride()();
#ifdef TAMSEL_DIRECT_SAVE
    xcb_connection_t* c = Connection();
    if (!c || OfferWindow() == XCB_WINDOW_NONE) return {};
    // A URI longer than this is no folder of ours.
    constexpr uint32_t kMaxWords = 4096 / 4;
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, OfferWindow(), Atom(c, kDirectSaveType),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxWords),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 8 || reply->bytes_after != 0) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
#else
    return {};
#endif
}

void EndDirectSave() {
#ifdef TAMSEL_DIRECT_SAVE
    xcb_connection_t* c = Connection();
    if (!c || OfferWindow() == XCB_WINDOW_NONE) return;
    xcb_delete_property(c, OfferWindow(), Atom(c, kDirectSaveType));
    xcb_flush(c);
    OfferWindow() = XCB_WINDOW_NONE;
#endif
}

std::optional<QString> DirectSaveFolder(const QByteArray& uri) {
    if (uri.isEmpty() || uri.contains('\0')) return std::nullopt;
    const QUrl url(QString::fromUtf8(uri), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
    // Another machine's file manager cannot name a folder here.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString file = url.path(QUrl::FullyDecoded);
    if (!file.startsWith(QLatin1Char('/'))) return std::nullopt;
    // The URI names the file to save; the run writes into its folder (a URI ending in "/" names
    // the folder itself).
    const QString cleaned = QDir::cleanPath(file);
    const QString folder = file.endsWith(QLatin1Char('/')) ? cleaned : QFileInfo(cleaned).path();
    const std::optional<PrefData> reference = MakeFolderReference(folder.toStdString());
    if (!reference) return std::nullopt;
    const std::optional<std::filesystem::path> resolved = ResolveFolderReference(*reference);
    if (!resolved) return std::nullopt;
    return QString::fromStdString(resolved->native());
}

void SetDirectSaveAnswerForTesting(std::function<QByteArray()> answer) {
    AnswerOverride() = std::move(answer);
}

}  // namespace tamsel::gui
