#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QString>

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
        for (size_t row = 0; row < m_keys.size(); ++row) {
            if (m_keys[row] == key)
                return static_cast<int>(row);
        }
        return -1;
    }

    void setItems(std::vector<Item> next)
    {
        if (applyLocalChange(next))
            return;
        // Duplicate keys in the input would make rows ambiguous: the first one wins.
        std::vector<QString> nextKeys = dropDuplicateKeys(next);
        QSet<QString> nextSet;
        nextSet.reserve(static_cast<qsizetype>(nextKeys.size()));
        for (const QString& key : nextKeys)
            nextSet.insert(key);

        // 1. Remove the rows whose key is gone, from the bottom up so indexes stay valid; each
        //    run of neighbouring rows goes as one block.
        for (int row = static_cast<int>(m_items.size()) - 1; row >= 0; --row) {
            if (nextSet.contains(m_keys[static_cast<size_t>(row)]))
                continue;
            int first = row;
            while (first > 0 && !nextSet.contains(m_keys[static_cast<size_t>(first - 1)]))
                --first;
            beginRemoveRows(QModelIndex(), first, row);
            for (int gone = first; gone <= row; ++gone)
                m_keySet.remove(m_keys[static_cast<size_t>(gone)]);
            m_items.erase(m_items.begin() + first, m_items.begin() + row + 1);
            m_keys.erase(m_keys.begin() + first, m_keys.begin() + row + 1);
            endRemoveRows();
            row = first;
        }

        // 2. Walk the new order: keep, move up, or insert each row; then report changed records.
        //    Neighbouring new rows are inserted as one block (a page of older messages arrives
        //    at the top as one insertion).
        const QSet<QString>& present = m_keySet;
        for (size_t target = 0; target < next.size(); ++target) {
            const QString& key = nextKeys[target];
            if (target < m_items.size() && m_keys[target] == key) {
                replaceIfChanged(static_cast<int>(target), next[target]);
                continue;
            }
            if (!present.contains(key)) {
                size_t end = target + 1;
                while (end < next.size() && !present.contains(nextKeys[end]))
                    ++end;
                beginInsertRows(QModelIndex(), static_cast<int>(target), static_cast<int>(end - 1));
                const auto at = static_cast<std::ptrdiff_t>(target);
                m_items.insert(m_items.begin() + at, next.begin() + at, next.begin() + static_cast<std::ptrdiff_t>(end));
                m_keys.insert(m_keys.begin() + at, nextKeys.begin() + at,
                              nextKeys.begin() + static_cast<std::ptrdiff_t>(end));
                for (size_t added = target; added < end; ++added)
                    m_keySet.insert(nextKeys[added]);
                endInsertRows();
                target = end - 1;
                continue;
            }
            int found = -1;
            for (size_t row = target + 1; row < m_keys.size(); ++row) {
                if (m_keys[row] == key) {
                    found = static_cast<int>(row);
                    break;
                }
            }
            beginMoveRows(QModelIndex(), found, found, QModelIndex(), static_cast<int>(target));
            Item moved = std::move(m_items[static_cast<size_t>(found)]);
            m_items.erase(m_items.begin() + found);
            m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
            QString movedKey = std::move(m_keys[static_cast<size_t>(found)]);
            m_keys.erase(m_keys.begin() + found);
            m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(target), std::move(movedKey));
            endMoveRows();
            replaceIfChanged(static_cast<int>(target), next[target]);
        }
    }

    // A list part way from the current rows to `next`, for a reorder spread over several
    // updates: `next`'s first rows up to where setItems() would make more than `budget` moves or
    // insertions, then the other rows still in `next` in their current order (with `next`'s
    // records). Rows gone from `next` are left out; new ones past the cut come later. False, and
    // `slice` untouched, when setItems(next) needs no more than `budget` of them.
    bool sliceTowards(const std::vector<Item>& next, int budget, std::vector<Item>& slice) const
    {
        const int rows = static_cast<int>(m_keys.size());
        QHash<QString, int> rowOfKey;
        rowOfKey.reserve(rows);
        for (int row = 0; row < rows; ++row)
            rowOfKey.insert(m_keys[static_cast<size_t>(row)], row);
        // The rows that stay, in their order, as a list the walk unlinks placed rows from.
        QSet<QString> seen;
        seen.reserve(static_cast<qsizetype>(next.size()));
        std::vector<const Item*> nextRecord(static_cast<size_t>(rows), nullptr);
        std::vector<const Item*> kept;
        std::vector<int> keptRows;
        kept.reserve(next.size());
        keptRows.reserve(next.size());
        for (const Item& item : next) {
            if (!item)
                continue;
            QString key = m_key(*item);
            if (seen.contains(key))
                continue;
            const auto found = rowOfKey.constFind(key);
            seen.insert(std::move(key));
            kept.push_back(&item);
            const int row = found == rowOfKey.cend() ? -1 : *found;
            keptRows.push_back(row);
            if (row >= 0)
                nextRecord[static_cast<size_t>(row)] = &item;
        }
        std::vector<int> after(static_cast<size_t>(rows) + 1, rows), before(static_cast<size_t>(rows) + 1, rows);
        int head = rows; // `rows` ends the list
        int last = rows;
        for (int row = 0; row < rows; ++row) {
            if (!nextRecord[static_cast<size_t>(row)])
                continue;
            if (last == rows)
                head = row;
            else
                after[static_cast<size_t>(last)] = row;
            before[static_cast<size_t>(row)] = last;
            last = row;
        }
        auto unlink = [&](int row) {
            const int prev = before[static_cast<size_t>(row)];
            const int following = after[static_cast<size_t>(row)];
            if (prev == rows)
                head = following;
            else
                after[static_cast<size_t>(prev)] = following;
            if (following != rows)
                before[static_cast<size_t>(following)] = prev;
        };
        int changes = 0;
        size_t cut = kept.size();
        for (size_t target = 0; target < kept.size(); ++target) {
            const int row = keptRows[target];
            if (row >= 0 && row == head) {
                unlink(row);
                continue;
            }
            if (++changes > budget) {
                cut = target;
                break;
            }
            if (row >= 0)
                unlink(row);
        }
        if (cut == kept.size())
            return false;
        slice.clear();
        slice.reserve(kept.size());
        for (size_t target = 0; target < cut; ++target)
            slice.push_back(*kept[target]);
        for (int row = head; row != rows; row = after[static_cast<size_t>(row)])
            slice.push_back(*nextRecord[static_cast<size_t>(row)]);
        return true;
    }

private:
    // The changes a store makes most (rows appended, a page put in front, one block removed,
    // records replaced under the same key) found by pointer identity alone, without a key
    // for every row: a long chat then costs what changed, not its length. False when the
    // change is of another kind (or holds a duplicate or a null), for the general path.
    bool applyLocalChange(const std::vector<Item>& next)
    {
        const size_t oldSize = m_items.size();
        const size_t newSize = next.size();
        size_t prefix = 0;
        while (prefix < oldSize && prefix < newSize && next[prefix] == m_items[prefix])
            ++prefix;
        size_t suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix
               && next[newSize - 1 - suffix] == m_items[oldSize - 1 - suffix])
            ++suffix;
        const size_t oldMiddle = oldSize - prefix - suffix;
        const size_t newMiddle = newSize - prefix - suffix;
        if (oldMiddle == 0 && newMiddle == 0)
            return true;
        if (oldMiddle == 0) {
            std::vector<QString> keys;
            keys.reserve(newMiddle);
            QSet<QString> added;
            for (size_t i = prefix; i < prefix + newMiddle; ++i) {
                if (!next[i])
                    return false;
                QString key = m_key(*next[i]);
                if (m_keySet.contains(key) || added.contains(key))
                    return false;
                added.insert(key);
                keys.push_back(std::move(key));
            }
            const auto at = static_cast<std::ptrdiff_t>(prefix);
            beginInsertRows(QModelIndex(), static_cast<int>(prefix), static_cast<int>(prefix + newMiddle - 1));
            m_items.insert(m_items.begin() + at, next.begin() + at, next.begin() + at + static_cast<std::ptrdiff_t>(newMiddle));
            m_keys.insert(m_keys.begin() + at, std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
            m_keySet.unite(added);
            endInsertRows();
            return true;
        }
        if (newMiddle == 0) {
            const auto at = static_cast<std::ptrdiff_t>(prefix);
            beginRemoveRows(QModelIndex(), static_cast<int>(prefix), static_cast<int>(prefix + oldMiddle - 1));
            for (size_t i = prefix; i < prefix + oldMiddle; ++i)
                m_keySet.remove(m_keys[i]);
            m_items.erase(m_items.begin() + at, m_items.begin() + at + static_cast<std::ptrdiff_t>(oldMiddle));
            m_keys.erase(m_keys.begin() + at, m_keys.begin() + at + static_cast<std::ptrdiff_t>(oldMiddle));
            endRemoveRows();
            return true;
        }
        if (oldMiddle != newMiddle)
            return false;
        for (size_t i = prefix; i < prefix + newMiddle; ++i) {
            if (!next[i] || m_key(*next[i]) != m_keys[i])
                return false;
        }
        for (size_t i = prefix; i < prefix + newMiddle; ++i)
            replaceIfChanged(static_cast<int>(i), next[i]);
        return true;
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

    // Drops null records and later duplicates; returns the keys of what is left, in order.
    std::vector<QString> dropDuplicateKeys(std::vector<Item>& items) const
    {
        std::vector<QString> keys;
        keys.reserve(items.size());
        QSet<QString> seen;
        seen.reserve(static_cast<qsizetype>(items.size()));
        std::erase_if(items, [&](const Item& item) {
            if (!item)
                return true;
            QString key = m_key(*item);
            if (seen.contains(key))
                return true;
            seen.insert(key);
            keys.push_back(std::move(key));
            return false;
        });
        return keys;
    }

    KeyFunction m_key;
    std::vector<Item> m_items;
    std::vector<QString> m_keys; // m_key of each row, kept beside it so a difference computes each key once
    QSet<QString> m_keySet;      // the same keys, to tell a new row from a moved one
};

} // namespace tavelin
