#pragma once

#include "platform/secure_store.h"

namespace tavelin {

// Secrets held for the lifetime of the process only: the fallback when no Secret Service
// answers, and the store of unit tests. Never written anywhere.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QHash<QString, QString>> readAll() override;

    // Test hook: makes every following operation raise SecureStoreError.
    void setFailing(bool failing) { m_failing = failing; }

private:
    void throwIfFailing() const;

    QHash<QString, QString> m_values;
    bool m_failing = false;
};

} // namespace tavelin
