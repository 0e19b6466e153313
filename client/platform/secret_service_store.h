#pragma once

#include "platform/secret_vault.h"
#include "platform/secure_store.h"

#include <QObject>
#include <QThreadPool>

#include <chrono>

#include <memory>

namespace tavelin {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret: one item per key,
// all under one schema, so read-all is a search of that schema. libsecret's calls block, so
// they run one at a time, in the order they were asked for, on a worker thread of their own.
// Large values live in encrypted files whose keys the items hold (SecretVault).
class SecretServiceStore final : public SecureStore {
public:
    // Null when no Secret Service answers on the session bus.
    static std::unique_ptr<SecretServiceStore> connect(QString vaultDirectory = SecretVault::defaultDirectory());
    ~SecretServiceStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QHash<QString, QString>> readAll() override;
    QCoro::Task<QHash<QString, QString>> readWithPrefix(QString prefix) override;

    // Opens the store without waiting for the service to answer, so that a start does not pay
    // for a bus round trip before its first frame. The first job on the worker asks the
    // service; if none answers, this store keeps secrets in memory for the rest of the
    // process, and one console line says so.
    // `serviceAnswers` is the question asked; tests replace it to see the fallback.
    //
    // `sweepAfter` later, the vault files that no item refers to any more (left by a crash
    // between writing a file and storing or deleting its item) are deleted on the worker: late
    // enough not to hold up the reads of a start, which queue on the same worker.
    using Probe = bool (*)();
    static bool serviceAnswers();
    static constexpr std::chrono::milliseconds kSweepDelay{5000};
    static std::unique_ptr<SecretServiceStore> openDeferred(Probe probe = &serviceAnswers,
                                                            QString vaultDirectory = SecretVault::defaultDirectory(),
                                                            std::chrono::milliseconds sweepAfter = kSweepDelay);

    // Deletes the vault files that no item of the keyring refers to (SecretVault::sweep), on
    // the worker, after every job queued before it. Sweeps nothing while an item stays locked
    // or when secrets are kept in memory. Returns how many files went.
    QCoro::Task<int> sweepVault();

private:
    explicit SecretServiceStore(QString vaultDirectory);

    static int _sweep(SecretServiceStore* self);

    // Owns the timer of the deferred sweep, so that a store closed before it fires cancels it.
    std::unique_ptr<QObject> m_context;
    QThreadPool m_worker;
    const SecretVault m_vault;
    // Both are touched only by jobs on the worker, which run one at a time in order.
    bool m_inMemory = false;
    QHash<QString, QString> m_memory;
};

// The secure store of this platform: the Secret Service where one answers; otherwise secrets
// stay in memory for this process, and one console line says so.
std::unique_ptr<SecureStore> openPlatformSecureStore();

} // namespace tavelin
