#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tavelin {

// Raised by a secure store that cannot do what was asked (locked, no service, I/O).
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's protected key-value store: refresh token, offline cache, drafts
// and encryption keys live here and nowhere else.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QCoro::Task<QHash<QString, QString>> readAll() = 0;
    // The entries whose keys start with the prefix. A store that can leave the other secrets
    // unread (a keyring that also holds the large offline cache) does so.
    virtual QCoro::Task<QHash<QString, QString>> readWithPrefix(QString prefix);
};

inline QCoro::Task<QHash<QString, QString>> SecureStore::readWithPrefix(QString prefix)
{
    auto reading = readAll();
    QHash<QString, QString> entries = co_await std::move(reading);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key().startsWith(prefix))
            ++it;
        else
            it = entries.erase(it);
    }
    co_return entries;
}

} // namespace tavelin
