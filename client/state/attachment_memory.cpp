#include "state/attachment_memory.h"

namespace tavelin {

std::optional<QByteArray> AttachmentMemory::take(const QString& url)
{
    const auto found = m_index.constFind(url);
    if (found == m_index.cend())
        return std::nullopt;
    m_entries.splice(m_entries.end(), m_entries, *found);
    return (*found)->bytes;
}

void AttachmentMemory::put(const QString& url, QByteArray bytes)
{
    if (const auto found = m_index.constFind(url); found != m_index.cend())
        drop(*found);
    const std::int64_t size = bytes.size();
    if (size > m_bound)
        return;
    while (m_held + size > m_bound && !m_entries.empty())
        drop(m_entries.begin());
    m_entries.push_back(Entry{url, std::move(bytes)});
    m_index.insert(url, std::prev(m_entries.end()));
    m_held += size;
}

void AttachmentMemory::clear()
{
    m_index.clear();
    m_entries.clear();
    m_held = 0;
}

QStringList AttachmentMemory::urls() const
{
    QStringList urls;
    urls.reserve(static_cast<qsizetype>(m_entries.size()));
    for (const Entry& entry : m_entries)
        urls.push_back(entry.url);
    return urls;
}

void AttachmentMemory::drop(std::list<Entry>::iterator entry)
{
    m_held -= entry->bytes.size();
    m_index.remove(entry->url);
    m_entries.erase(entry);
}

} // namespace tavelin
