#include "ui/app/media_image_provider.h"

#include "state/app_state.h"
#include "state/background_task.h"

#include <QCoro/QCoroFuture>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <optional>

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
        QSize full = reader.size();
        // The reader reports the stored size; a picture turned by its EXIF orientation covers
        // the box the other way round.
        if (full.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            full.transpose();
        if (requestedSize.isValid() && !requestedSize.isEmpty() && full.isValid()) {
            // Cover the requested box, as avatars and message pictures crop it; never larger
            // than the picture itself.
            const QSize scaled = full.scaled(requestedSize, Qt::KeepAspectRatioByExpanding);
            if (scaled.width() < full.width()) {
                const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
                reader.setScaledSize(turned ? scaled.transposed() : scaled);
            }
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

bool responseWanted(const std::shared_ptr<Delivery>& delivery)
{
    QMutexLocker lock(&delivery->mutex);
    return delivery->response != nullptr;
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Keeps a downloaded plain picture in the private folder, then trims the folder to its bound,
// oldest first. Runs on a worker.
void keepOnDisk(const QString& folder, const QString& path, const QByteArray& bytes)
{
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return;
    std::vector<QFileInfo> files;
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        files.push_back(it.fileInfo());
        total += files.back().size();
    }
    if (total <= MediaImageProvider::kDiskCacheBytes)
        return;
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo& info : files) {
        if (total <= MediaImageProvider::kDiskCacheBytes)
            break;
        if (info.absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            continue;
        total -= info.size();
        QFile::remove(info.absoluteFilePath());
    }
}

QCoro::Task<> loadAttachment(QPointer<AppState> state, QString chatId, QString messageId, QString folder,
                             std::shared_ptr<Delivery> delivery, QSize requestedSize)
{
    const QString unavailable = QStringLiteral("Не удалось загрузить изображение.");
    std::optional<MessageAttachment> attachment;
    if (state) {
        if (const AppState::MessageList* list = state->messagesOf(chatId)) {
            for (auto it = list->rbegin(); it != list->rend(); ++it) {
                if ((*it)->id == messageId) {
                    attachment = (*it)->attachment;
                    break;
                }
            }
        }
    }
    if (!attachment || attachment->url.isEmpty()) {
        deliver(delivery, QImage(), unavailable);
        co_return;
    }
    const QUrl address(attachment->url);
    const bool plain = !attachment->encryption.has_value();
    // A local file (a picture this device stored) or a kept copy is read on a worker.
    const QString keptPath = address.isLocalFile() ? address.toLocalFile()
        : plain                                     ? MediaImageProvider::diskCachePath(folder, attachment->url)
                                                    : QString();
    if (!keptPath.isEmpty()) {
        QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([keptPath] { return readFile(keptPath); });
        std::optional<QByteArray> kept = co_await reading;
        if (kept) {
            decodeLater(std::move(delivery), std::move(*kept), requestedSize);
            co_return;
        }
        if (address.isLocalFile()) {
            deliver(delivery, QImage(), unavailable);
            co_return;
        }
    }
    // Scrolled away meanwhile: nothing to fetch for.
    if (!state || !responseWanted(delivery)) {
        deliver(delivery, QImage(), unavailable);
        co_return;
    }
    QByteArray bytes;
    bool failed = false;
    try {
        auto downloading = state->downloadAttachmentBytes(attachment->url, attachment, chatId);
        bytes = co_await std::move(downloading);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        deliver(delivery, QImage(), unavailable);
        co_return;
    }
    if (plain && !keptPath.isEmpty()) {
        QThreadPool::globalInstance()->start([folder, keptPath, bytes] { keepOnDisk(folder, keptPath, bytes); });
    }
    decodeLater(std::move(delivery), std::move(bytes), requestedSize);
}

} // namespace

MediaImageProvider::MediaImageProvider(AppState& state, QString diskCacheFolder)
    : m_state(&state)
    , m_diskCacheFolder(diskCacheFolder.isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/media")
                            : std::move(diskCacheFolder))
{
}

QUrl MediaImageProvider::attachmentSourceFor(const QString& chatId, const QString& messageId)
{
    if (chatId.isEmpty() || messageId.isEmpty())
        return {};
    return QUrl(QStringLiteral("image://%1/attachment/").arg(QLatin1String(kId))
                + QString::fromLatin1(QUrl::toPercentEncoding(chatId)) + QLatin1Char('/')
                + QString::fromLatin1(QUrl::toPercentEncoding(messageId)));
}

QString MediaImageProvider::diskCachePath(const QString& folder, const QString& url)
{
    // Named by a digest: an address can hold anything, a file name cannot.
    return folder + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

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
    static const QString attachmentPrefix = QStringLiteral("attachment/");
    if (id.startsWith(attachmentPrefix)) {
        const QStringList parts = id.mid(attachmentPrefix.size()).split(QLatin1Char('/'));
        const QString chatId = parts.size() == 2 ? QUrl::fromPercentEncoding(parts[0].toLatin1()) : QString();
        const QString messageId = parts.size() == 2 ? QUrl::fromPercentEncoding(parts[1].toLatin1()) : QString();
        QPointer<AppState> state = m_state;
        const QString folder = m_diskCacheFolder;
        if (!state || chatId.isEmpty() || messageId.isEmpty()) {
            QThreadPool::globalInstance()->start(
                [delivery] { deliver(delivery, QImage(), QStringLiteral("Не удалось загрузить изображение.")); });
            return response;
        }
        QMetaObject::invokeMethod(
            state.data(),
            [state, chatId, messageId, folder, delivery, requestedSize] {
                startInBackground(loadAttachment(state, chatId, messageId, folder, delivery, requestedSize));
            },
            Qt::QueuedConnection);
        return response;
    }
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
