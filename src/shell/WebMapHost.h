#pragma once
// What the embedded browser needs from the program besides its views: the page's
// channel back to the program, the "velmtile:" addresses through which the web map
// gets the tiles of every provider, and the browser profile that ties them together.

#include <QObject>
#include <QWebEngineUrlSchemeHandler>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineProfile;

namespace velm {

// Must run before the application object exists: the browser learns its schemes and
// its process settings at start-up.
void prepareWebEngine();

// The object a page reaches as window.velmBridge; every posted text arrives as
// `message`.
class WebPageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void post(const QString &text) { emit message(text); }
signals:
    void message(const QString &text);
};

// "velmtile:tile/<provider>/<layer>/<z>/<x>/<y>": one layer of one tile of a provider
// of the tile provider table, fetched from the address the provider gives it.
class TileSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char *kScheme = "velmtile";
    explicit TileSchemeHandler(QObject *parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob *job) override;
    // The provider's address for a tile address of this scheme; empty when the text
    // names no provider, layer or tile.
    static QString providerAddress(const QUrl &url);
    // The template handed to the page for a provider's layer.
    static QString layerTemplate(int provider, int layer);

private:
    QNetworkAccessManager *m_network;
};

// Tiles are small pictures: a tile reply larger than this is stopped rather than held
// in memory.
inline constexpr qint64 kMaxTileReplyBytes = qint64(16) << 20;
// Aborts `reply` (it then finishes with QNetworkReply::OperationCanceledError) as soon
// as it announces or delivers more than `limit` bytes.
void capReplySize(QNetworkReply *reply, qint64 limit);

// The profile of every web map page: its storage in the program's data folder, the
// tile scheme, and the bridge script that gives pages window.velmBridge (queueing
// what they post until the channel to the program is open).
QWebEngineProfile *webMapProfile();

} // namespace velm
