#pragma once

#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QUrl>

namespace tavelin {

class AppState;

// Pictures of the service for QML. They are fetched through AppState, which trusts the
// service's CA and sends the session's bearer token to the API's own origin only, and decoded
// on a worker at the size the item asks for (its sourceSize), so a 24-megapixel photo in a
// message becomes a texture of the bubble's size, never of the photo's.
//  - "image://media/<URL>": avatars and group pictures.
//  - "image://media/attachment/<chat id>/<message id>": the picture of a loaded message (both
//    percent-encoded). A plain picture is kept after its first download in a private folder
//    under the cache location and read from there afterwards; an end-to-end encrypted one is
//    never written to disk: it comes from AppState's memory of decrypted attachments or from
//    the service again, and the engine's pixmap cache holds it while it is shown.
class MediaImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kId = "media";
    // The most the folder of kept pictures may hold; the least recently written go first.
    static constexpr qint64 kDiskCacheBytes = qint64(256) * 1024 * 1024;

    // `diskCacheFolder` empty: the application's cache location + "/media".
    explicit MediaImageProvider(AppState& state, QString diskCacheFolder = {});

    // The image source that loads `url` through this provider, or an empty one for none.
    static QUrl sourceFor(const QString& url);
    // The image source of a message's picture.
    static QUrl attachmentSourceFor(const QString& chatId, const QString& messageId);
    // Where a plain picture with this address is kept.
    static QString diskCachePath(const QString& folder, const QString& url);
    QString diskCacheFolder() const { return m_diskCacheFolder; }

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    QPointer<AppState> m_state;
    QString m_diskCacheFolder;
};

} // namespace tavelin
