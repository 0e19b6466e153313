#include "ui/registration/avatar_upload.h"

#include "state/api_failure.h"
#include "ui/registration/profile_rules.h"

#include <QFile>
#include <QFileInfo>

namespace tavelin {

QCoro::Task<QString> uploadAvatarFile(QPointer<SignInBackend> backend, QUrl file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QFileInfo info(path);
    if (info.size() > profile_rules::kMaxAvatarBytes)
        throw ApiFailure(profile_rules::kAvatarTooLarge);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw ApiFailure(QStringLiteral("Не удалось прочитать файл."));
    // Read at most one byte past the limit: the file may have grown since it was measured.
    QByteArray bytes = in.read(profile_rules::kMaxAvatarBytes + 1);
    if (bytes.size() > profile_rules::kMaxAvatarBytes)
        throw ApiFailure(profile_rules::kAvatarTooLarge);
    if (!backend)
        throw ApiFailure(QStringLiteral("Не удалось связаться с сервером. Проверьте подключение и адрес API."));
    const QString name = info.fileName();
    const QString mimeType = profile_rules::avatarMimeType(name);
    const QString url = co_await backend->uploadAttachment(std::move(bytes), mimeType, name);
    co_return url;
}

} // namespace tavelin
