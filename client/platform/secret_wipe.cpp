#include "platform/secret_wipe.h"

#include <openssl/crypto.h>

namespace tavelin {

void wipeSecret(QByteArray& secret)
{
    if (secret.isDetached() && secret.capacity() > 0) {
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
        secret.truncate(0);
    } else {
        secret = QByteArray();
    }
}

void wipeSecret(QString& secret)
{
    if (secret.isDetached() && secret.capacity() > 0) {
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()) * sizeof(QChar));
        secret.truncate(0);
    } else {
        secret = QString();
    }
}

} // namespace tavelin
