#pragma once

#include "platform/secure_store.h"

#include <QThreadPool>

#include <memory>

namespace tavelin {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret: one item per key,
// all under one schema, so read-all is a search of that schema. libsecret's calls block, so
// they run one at a time, in the order they were asked for, on a worker thread of their own.
class SecretServiceStore final : public SecureStore {
public:
    // Null when no Secret Service answers on the session bus.
    static std::unique_ptr<SecretServiceStore> connect();
    ~SecretServiceStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QHash<QString, QString>> readAll() override;
    QCoro::Task<QHash<QString, QString>> readWithPrefix(QString prefix) override;

private:
    SecretServiceStore();

    QThreadPool m_worker;
};

// The secure store of this platform: the Secret Service where one answers; otherwise secrets
// stay in memory for this process, and one console line says so.
std::unique_ptr<SecureStore> openPlatformSecureStore();

} // namespace tavelin
