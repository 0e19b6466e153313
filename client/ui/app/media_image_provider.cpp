#include "ui/app/media_image_provider.h"

#include "state/app_state.h"
#include "state/background_task.h"

#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <memory>

namespace tavelin {

namespace {

// What the download, the decoder and the response share. The engine may delete the response
// (the item went away) while the download runs on the UI thread or the picture is decoded on
// a worker; whoever finishes then finds no response and stops.
struct Delivery {
    QMutex mutex;
    class MediaImageResponse* response = nullptr;
};

class MediaImageResponse final : public QQuickImageResponse {
public:
    explicit MediaImageResponse(std::shared_ptr<Delivery> delivery) : m_delivery(std::move(delivery))
    {
        QMutexLocker lock(&m_delivery->mutex);
        m_delivery->response = this;
    }
    ~MediaImageResponse() override
    {
        QMutexLocker lock(&m_delivery->mutex);
        m_delivery->response = nullptr;
    }

    QQuickTextureFactory* textureFactory() const override
    {
        QMutexLocker lock(&m_mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_error;
    }

    // Called with the delivery's mutex held, from any thread.
    void deliver(QImage image, QString error)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_image = std::move(image);
            m_error = std::move(error);
        }
        Q_EMIT finished();
    }

private:
    std::shared_ptr<Delivery> m_delivery;
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
};

void deliver(const std::shared_ptr<Delivery>& delivery, QImage image, const QString& error)
{
    QMutexLocker lock(&delivery->mutex);
    if (delivery->response)
        delivery->response->deliver(std::move(image), error);
}

// Decodes on a worker, at the size the item draws it: avatars may be photos of 10 MiB.
void decodeLater(std::shared_ptr<Delivery> delivery, QByteArray bytes, QSize requestedSize)
{
    QThreadPool::globalInstance()->start([delivery = std::move(delivery), bytes = std::move(bytes), requestedSize] {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        if (requestedSize.isValid() && full.isValid()) {
            // Cover the requested box, as the cropped round avatars draw it.
            reader.setScaledSize(full.scaled(requestedSize, Qt::KeepAspectRatioByExpanding));
        }
        QImage image = reader.read();
        if (image.isNull())
            deliver(delivery, QImage(), QStringLiteral("Не удалось открыть изображение."));
        else
            deliver(delivery, std::move(image), QString());
    });
}

QCoro::Task<> download(QPointer<AppState> state, QString url, std::shared_ptr<Delivery> delivery, QSize requestedSize)
{
    if (!state) {
        deliver(delivery, QImage(), QStringLiteral("Не удалось загрузить изображение."));
        co_return;
    }
    QByteArray bytes;
    bool failed = false;
    try {
        auto downloading = state->downloadAttachmentBytes(url, std::nullopt, QString());
        bytes = co_await std::move(downloading);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The item falls back to the initials; the reason stays out of the screen.
        deliver(delivery, QImage(), QStringLiteral("Не удалось загрузить изображение."));
        co_return;
    }
    decodeLater(std::move(delivery), std::move(bytes), requestedSize);
}

} // namespace

MediaImageProvider::MediaImageProvider(AppState& state) : m_state(&state) {}

QUrl MediaImageProvider::sourceFor(const QString& url)
{
    if (url.isEmpty())
        return {};
    return QUrl(QStringLiteral("image://%1/").arg(QLatin1String(kId))
                + QString::fromLatin1(QUrl::toPercentEncoding(url)));
}

QQuickImageResponse* MediaImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto delivery = std::make_shared<Delivery>();
    auto* response = new MediaImageResponse(delivery);
    const QString url = QUrl::fromPercentEncoding(id.toLatin1());
    // The engine asks from its loader thread; AppState lives on the UI thread.
    QPointer<AppState> state = m_state;
    if (!state) {
        // Answered after the engine has the response and listens to it.
        QThreadPool::globalInstance()->start(
            [delivery] { deliver(delivery, QImage(), QStringLiteral("Не удалось загрузить изображение.")); });
        return response;
    }
    QMetaObject::invokeMethod(
        state.data(),
        [state, url, delivery, requestedSize] { startInBackground(download(state, url, delivery, requestedSize)); },
        Qt::QueuedConnection);
    return response;
}

} // namespace tavelin
