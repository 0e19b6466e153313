#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <optional>

namespace tavelin {

// Decrypted attachment contents kept in memory under their URL, so that a file opened again
// is not downloaded and decrypted again. Bounded by the total of the bytes it holds: adding a
// file drops the least recently used ones until the rest fits, and a file larger than the
// whole bound is not kept at all.
class AttachmentMemory {
public:
    explicit AttachmentMemory(std::int64_t boundBytes) : m_bound(boundBytes) {}

    // The bytes held under the URL, which become the most recently used; none if not held.
    std::optional<QByteArray> take(const QString& url);
    void put(const QString& url, QByteArray bytes);
    void clear();

    bool contains(const QString& url) const { return m_index.contains(url); }
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return m_index.size(); }
    std::int64_t heldBytes() const { return m_held; }
    std::int64_t boundBytes() const { return m_bound; }
    // The URLs held, least recently used first.
    QStringList urls() const;

private:
    struct Entry {
        QString url;
        QByteArray bytes;
    };
    void drop(std::list<Entry>::iterator entry);

    std::int64_t m_bound;
    std::int64_t m_held = 0;
    std::list<Entry> m_entries; // least recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
};

} // namespace tavelin
