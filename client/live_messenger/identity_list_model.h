#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tavelin {

// A list model over shared immutable records. setItems() turns the difference between the
// current rows and the new list into row removals, moves, insertions and changes, so views
// keep their scroll position and delegates. Rows are matched by key (the record's id); a row
// whose record is a different object than before counts as changed (records are immutable,
// so the same object means the same content).
template <typename Record>
class IdentityListModel : public QAbstractListModel {
public:
    using Item = std::shared_ptr<const Record>;
    using KeyFunction = std::function<QString(const Record&)>;

    explicit IdentityListModel(KeyFunction key, QObject* parent = nullptr)
        : QAbstractListModel(parent)
        , m_key(std::move(key))
    {
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }

    const std::vector<Item>& items() const { return m_items; }
    const Item& itemAt(int row) const { return m_items.at(static_cast<size_t>(row)); }

    int rowOf(const QString& key) const
    {
        for (size_t row = 0; row < m_items.size(); ++row) {
            if (m_key(*m_items[row]) == key)
                return static_cast<int>(row);
        }
        return -1;
    }

    void setItems(std::vector<Item> next)
    {
        // Duplicate keys in the input would make rows ambiguous: the first one wins.
        dropDuplicateKeys(next);

        // 1. Remove the rows whose key is gone, from the bottom up so indexes stay valid.
        std::vector<QString> nextKeys;
        nextKeys.reserve(next.size());
        for (const Item& item : next)
            nextKeys.push_back(m_key(*item));
        std::vector<QString> sortedNext = nextKeys;
        std::sort(sortedNext.begin(), sortedNext.end());
        for (int row = static_cast<int>(m_items.size()) - 1; row >= 0; --row) {
            const QString key = m_key(*m_items[static_cast<size_t>(row)]);
            if (!std::binary_search(sortedNext.begin(), sortedNext.end(), key)) {
                int first = row;
                while (first > 0
                       && !std::binary_search(sortedNext.begin(), sortedNext.end(),
                                              m_key(*m_items[static_cast<size_t>(first - 1)])))
                    --first;
                beginRemoveRows(QModelIndex(), first, row);
                m_items.erase(m_items.begin() + first, m_items.begin() + row + 1);
                endRemoveRows();
                row = first;
            }
        }

        // 2. Walk the new order: keep, move up, or insert each row; then report changed records.
        for (size_t target = 0; target < next.size(); ++target) {
            const QString& key = nextKeys[target];
            if (target < m_items.size() && m_key(*m_items[target]) == key) {
                replaceIfChanged(static_cast<int>(target), next[target]);
                continue;
            }
            int found = -1;
            for (size_t row = target + 1; row < m_items.size(); ++row) {
                if (m_key(*m_items[row]) == key) {
                    found = static_cast<int>(row);
                    break;
                }
            }
            if (found >= 0) {
                beginMoveRows(QModelIndex(), found, found, QModelIndex(), static_cast<int>(target));
                Item moved = std::move(m_items[static_cast<size_t>(found)]);
                m_items.erase(m_items.begin() + found);
                m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
                endMoveRows();
                replaceIfChanged(static_cast<int>(target), next[target]);
            } else {
                const int row = static_cast<int>(target);
                beginInsertRows(QModelIndex(), row, row);
                m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(target), next[target]);
                endInsertRows();
            }
        }
    }

protected:
    // Called after a row's record was replaced by a different object.
    virtual void rowChanged(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    void replaceIfChanged(int row, const Item& item)
    {
        Item& current = m_items[static_cast<size_t>(row)];
        if (current == item)
            return;
        current = item;
        rowChanged(row);
    }

    void dropDuplicateKeys(std::vector<Item>& items) const
    {
        QSet<QString> seen;
        seen.reserve(static_cast<qsizetype>(items.size()));
        std::erase_if(items, [&](const Item& item) {
            if (!item)
                return true;
            const QString key = m_key(*item);
            if (seen.contains(key))
                return true;
            seen.insert(key);
            return false;
        });
    }

    KeyFunction m_key;
    std::vector<Item> m_items;
};

} // namespace tavelin
