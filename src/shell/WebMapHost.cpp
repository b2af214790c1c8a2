/*
 * Sets up the embedded browser and serves its tile addresses. prepareWebEngine registers the tile
 * scheme before the browser starts. webMapProfile builds one shared profile on its first call; the
 * profile installs a TileSchemeHandler and injects the bridge script into every page. The handler
 * turns each tile address into the provider's own address and fetches it with its own network
 * manager, under a size cap. It then answers the page's job with the body, or fails the job.
 */
#include "shell/WebMapHost.h"

#include "platform/AppPaths.h"
#include "tiles/TileProviders.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace velm {

void prepareWebEngine()
{
    // Path syntax means the address has no host: in "velmtile:tile/2/1/3/5/7" the path is
    // "tile/2/1/3/5/7". SecureScheme lets secure pages load tiles without mixed-content blocking,
    // and ContentSecurityPolicyIgnored keeps a page's content policy from blocking them.
    QWebEngineUrlScheme scheme(TileSchemeHandler::kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
    // Chromium refuses to start its sandbox for the super-user (containers, CI).
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// ---------------------------------------------------------------- tiles

TileSchemeHandler::TileSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), m_network(new QNetworkAccessManager(this))
{
}

// For example, provider 2 and layer 1 give "velmtile:tile/2/1/{z}/{x}/{y}"; the page fills in the
// three placeholders, and providerAddress parses the result back.
QString TileSchemeHandler::layerTemplate(int provider, int layer)
{
    return QString("%1:tile/%2/%3/{z}/{x}/{y}").arg(kScheme).arg(provider).arg(layer);
}

QString TileSchemeHandler::providerAddress(const QUrl &url)
{
    // A leading slash would make an empty first part, so only the exact "tile/p/l/z/x/y" form
    // gives six parts.
    const QStringList parts = url.path().split('/');
    if (url.scheme() != kScheme || parts.size() != 6 || parts[0] != "tile")
        return {};
    // Provider, layer, zoom, x and y must all parse as non-negative whole numbers.
    long numbers[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        numbers[i] = parts[i + 1].toLong(&ok);
        if (!ok || numbers[i] < 0)
            return {};
    }
    const auto table = TileProviderTable();
    const long provider = numbers[0], layer = numbers[1], zoom = numbers[2], x = numbers[3], y = numbers[4];
    // Zoom is capped at 30 so that 1L << zoom stays within a long. A tile must lie inside the
    // 2^zoom × 2^zoom grid: zoom 3 allows x and y from 0 to 7.
    if (provider >= long(table.size()) || zoom > 30 || x >= (1L << zoom) || y >= (1L << zoom))
        return {};
    const CVelmTileProvider &p = *table[size_t(provider)];
    if (layer >= p.GetLayerCount())
        return {};
    return QString::fromStdString(p.FormatTileUrl(int(layer), int(zoom), x, y));
}

void TileSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QString address = providerAddress(job->requestUrl());
    if (address.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::UserAgentHeader, "Quenlar Map Designer");
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->get(request);
    capReplySize(reply, kMaxTileReplyBytes);
    // The page may drop the tile (panned away) before it arrives: the job is gone then.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);
    // `this` is the context, so the lambda is dropped together with the handler.
    connect(reply, &QNetworkReply::finished, this, [reply, pending]() {
        // The reply is released on every path, including an abandoned job.
        reply->deleteLater();
        if (!pending)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A size-cap abort also lands here, because the reply then finishes with an error.
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (type.isEmpty())
            type = "image/png";
        // The buffer is parented to the job, so it lives as long as the job reads from it.
        auto *body = new QBuffer(pending);
        body->setData(reply->readAll());
        // Parameters such as "; charset=..." are cut off, leaving only the media type.
        pending->reply(type.split(';').first().trimmed(), body);
    });
}

void capReplySize(QNetworkReply *reply, qint64 limit)
{
    // The reply buffers at most one byte more than the limit; reaching it stops the
    // transfer instead of letting it fill memory.
    reply->setReadBufferSize(limit + 1);
    // The announced Content-Length can stop an oversized reply before any body arrives.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            reply->abort();
    });
    // Both connections use the reply as context, so they end when the reply is deleted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] {
        if (reply->bytesAvailable() > limit)
            reply->abort();
    });
}

// ---------------------------------------------------------------- profile

namespace {

// Appends a shim to the web channel library. If that resource cannot be read, the function returns
// an empty script and pages get no window.velmBridge at all. Posts made before the channel opens
// are queued and then sent in order. Without a transport, the queueing stub stays in place.
QString bridgeScript()
{
    QFile channel(":/qtwebchannel/qwebchannel.js");
    if (!channel.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(channel.readAll()) + QStringLiteral(R"JS(
(function () {
  const queued = [];
  window.velmBridge = { post: (text) => queued.push(String(text)) };
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const host = channel.objects.velmBridge;
    window.velmBridge = { post: (text) => host.post(String(text)) };
    for (const text of queued.splice(0)) host.post(text);
  });
})();
)JS");
}

} // namespace

QWebEngineProfile *webMapProfile()
{
    // The profile is made once, on the first call, and is parented to the application. It must
    // therefore be created after the application object exists, and it lives until the application
    // ends.
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QStringLiteral("Velm"), QCoreApplication::instance());
        const QString folder = appDataFolder("Velm");
        // Without a data folder, the browser's default storage is used.
        if (!folder.isEmpty()) {
            p->setPersistentStoragePath(folder + "/WebEngine");
            p->setCachePath(folder + "/WebEngine/Cache");
        }
        p->installUrlSchemeHandler(TileSchemeHandler::kScheme, new TileSchemeHandler(p));
        QWebEngineScript bridge;
        bridge.setName("velmBridge");
        bridge.setSourceCode(bridgeScript());
        // Injecting at document creation in the main world means the page's own scripts can
        // already see velmBridge when they run; subframes never get it.
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bridge.setWorldId(QWebEngineScript::MainWorld);
        bridge.setRunsOnSubFrames(false);
        p->scripts()->insert(bridge);
        return p;
    }();
    return profile;
}

} // namespace velm
