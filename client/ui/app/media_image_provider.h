#pragma once

#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QUrl>

namespace tavelin {

class AppState;

// Pictures of the service (avatars, group pictures) for QML, as "image://media/<URL>". They
// are fetched through AppState, which trusts the service's CA and sends the session's bearer
// token to the API's own origin only, so that a picture that needs the session shows.
class MediaImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kId = "media";

    explicit MediaImageProvider(AppState& state);

    // The image source that loads `url` through this provider, or an empty one for none.
    static QUrl sourceFor(const QString& url);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    QPointer<AppState> m_state;
};

} // namespace tavelin
