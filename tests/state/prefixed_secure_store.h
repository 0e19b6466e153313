#pragma once

#include "platform/secure_store.h"

#include <memory>

namespace tavelin::testsupport {

// Gives one test its own corner of a shared store (the session keyring is shared by every
// test process): keys are prefixed on the way in and stripped on the way out. Several
// AppStates in a row (a "restart") share the inner store.
class PrefixedSecureStore final : public SecureStore {
public:
    PrefixedSecureStore(std::shared_ptr<SecureStore> inner, QString prefix)
        : m_inner(std::move(inner)), m_prefix(std::move(prefix))
    {
    }

    QCoro::Task<std::optional<QString>> read(QString key) override { return m_inner->read(m_prefix + key); }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(m_prefix + key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(m_prefix + key); }
    QCoro::Task<QHash<QString, QString>> readAll() override { return readWithPrefix(QString()); }
    // Passed on, so that the inner store leaves the other secrets unread as it does for the app.
    QCoro::Task<QHash<QString, QString>> readWithPrefix(QString prefix) override
    {
        auto reading = m_inner->readWithPrefix(m_prefix + prefix);
        const QHash<QString, QString> found = co_await std::move(reading);
        QHash<QString, QString> mine;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (it.key().startsWith(m_prefix))
                mine.insert(it.key().mid(m_prefix.size()), it.value());
        }
        co_return mine;
    }

private:
    std::shared_ptr<SecureStore> m_inner;
    QString m_prefix;
};

} // namespace tavelin::testsupport
