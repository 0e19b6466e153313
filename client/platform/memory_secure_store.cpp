#include "platform/memory_secure_store.h"

namespace tavelin {

void MemorySecureStore::throwIfFailing() const
{
    if (m_failing)
        throw SecureStoreError("the secure store is unavailable");
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    throwIfFailing();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    throwIfFailing();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    throwIfFailing();
    m_values.remove(key);
    co_return;
}

QCoro::Task<QHash<QString, QString>> MemorySecureStore::readAll()
{
    throwIfFailing();
    // An explicit copy: QCoro 0.8's co_return moves from a non-const lvalue, which would
    // empty the store.
    co_return QHash<QString, QString>(m_values);
}

} // namespace tavelin
