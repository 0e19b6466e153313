#include "live_messenger/identity_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <random>

namespace tavelin {
namespace {

struct Row {
    QString id;
    int version = 0;
};

using Item = std::shared_ptr<const Row>;

Item row(const QString& id, int version = 0) { return std::make_shared<const Row>(Row{id, version}); }

class RowModel final : public IdentityListModel<Row> {
public:
    RowModel() : IdentityListModel<Row>([](const Row& r) { return r.id; }) {}
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return itemAt(index.row())->id;
    }
};

QStringList ids(const std::vector<Item>& items)
{
    QStringList out;
    for (const auto& item : items)
        out << item->id;
    return out;
}

TEST(IdentityListModel, RandomEditsKeepTheModelConsistentAndEqualToTheInput)
{
    RowModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::mt19937 random(20261215);
    std::vector<Item> current;
    int nextId = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<Item> next = current;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const auto size = next.size();
            switch (random() % 4) {
            case 0: // insert somewhere
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(size ? random() % (size + 1) : 0),
                            row(QString::number(nextId++)));
                break;
            case 1: // remove
                if (size)
                    next.erase(next.begin() + static_cast<std::ptrdiff_t>(random() % size));
                break;
            case 2: // move
                if (size > 1) {
                    auto item = next[random() % size];
                    std::erase(next, item);
                    next.insert(next.begin() + static_cast<std::ptrdiff_t>(random() % next.size()), item);
                }
                break;
            case 3: // replace the record by a newer one
                if (size) {
                    auto& item = next[random() % size];
                    item = row(item->id, item->version + 1);
                }
                break;
            }
        }
        model.setItems(next);
        ASSERT_EQ(ids(model.items()), ids(next)) << "round " << round;
        for (size_t i = 0; i < next.size(); ++i)
            ASSERT_EQ(model.items()[i], next[i]) << "round " << round << " row " << i;
        current = next;
    }
}

TEST(IdentityListModel, OneChangedRecordIsOneRowChangeNeverAReset)
{
    RowModel model;
    model.setItems({row("a"), row("b"), row("c")});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);

    auto items = model.items();
    items[1] = row("b", 1);
    model.setItems(items);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().at(0).toModelIndex().row(), 1);

    items.push_back(row("d"));
    model.setItems(items); // unchanged rows keep their records: no change signals for them
    EXPECT_EQ(changed.size(), 1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.front().at(1).toInt(), 3);

    model.setItems({items[3], items[0], items[1], items[2]}); // the newest chat jumps to the top
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
}

TEST(IdentityListModel, DuplicateKeysKeepTheFirstRecord)
{
    RowModel model;
    const auto first = row("x", 1);
    model.setItems({first, row("y"), row("x", 2), nullptr});
    ASSERT_EQ(ids(model.items()), (QStringList{"x", "y"}));
    EXPECT_EQ(model.items()[0], first);
    EXPECT_EQ(model.rowOf("y"), 1);
    EXPECT_EQ(model.rowOf("z"), -1);
}

// A model that counts how often it computes a key.
class CountingModel final : public IdentityListModel<Row> {
public:
    CountingModel() : IdentityListModel<Row>([this](const Row& r) { ++keys; return r.id; }) {}
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return itemAt(index.row())->id;
    }
    int keys = 0;
};

// A reorder spread over slices: each slice makes at most its budget of moves,
// removes only what is gone, puts a longer head of the target in place than the one before,
// and the last one is the target itself, with the records of the target throughout.
TEST(IdentityListModel, SlicesOfAReorderStayWithinTheirBudgetAndEndInTheTarget)
{
    std::mt19937 random(20270101);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Item> base;
        const int size = 40 + static_cast<int>(random() % 300);
        for (int i = 0; i < size; ++i)
            base.push_back(row(QString::number(i)));
        RowModel model;
        model.setItems(base);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

        // The target: shuffled, a few rows gone, a few new, some records edited, a null and a
        // duplicate key that setItems drops.
        std::vector<Item> next = base;
        std::shuffle(next.begin(), next.end(), random);
        for (int i = 0; i < 5; ++i)
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(random() % next.size()));
        for (int i = 0; i < 5; ++i)
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(random() % (next.size() + 1)),
                        row(QStringLiteral("new-%1").arg(i)));
        for (int i = 0; i < 10; ++i) {
            Item& edited = next[random() % next.size()];
            edited = row(edited->id, 1);
        }
        next.insert(next.begin() + 3, nullptr);
        next.push_back(row(next.front()->id, 9));
        std::vector<Item> expected = next;
        std::erase(expected, nullptr);
        expected.pop_back();
        QSet<QString> gone;
        for (const Item& item : base)
            gone.insert(item->id);
        for (const Item& item : expected)
            gone.remove(item->id);

        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const int budget = 1 + static_cast<int>(random() % 12);
        int placed = -1;
        int slices = 0;
        int removedRows = 0;
        std::vector<Item> slice;
        while (model.sliceTowards(next, budget, slice)) {
            ASSERT_LT(++slices, 400) << "the slices do not get there";
            moved.clear();
            removed.clear();
            model.setItems(slice);
            ASSERT_EQ(model.rowCount(), static_cast<int>(slice.size()));
            EXPECT_LE(moved.size(), budget);
            for (const QList<QVariant>& args : std::as_const(removed))
                removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
            int head = 0;
            while (head < static_cast<int>(expected.size()) && head < model.rowCount()
                   && model.itemAt(head) == expected[static_cast<size_t>(head)])
                ++head;
            EXPECT_GT(head, placed) << "every slice puts more of the target in place";
            placed = head;
            for (const Item& item : model.items()) {
                EXPECT_FALSE(gone.contains(item->id));
                const auto want = std::find_if(expected.begin(), expected.end(),
                                               [&](const Item& e) { return e->id == item->id; });
                ASSERT_NE(want, expected.end());
                EXPECT_EQ(item, *want) << "the target's record";
            }
        }
        removed.clear();
        model.setItems(next);
        for (const QList<QVariant>& args : std::as_const(removed))
            removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
        EXPECT_EQ(ids(model.items()), ids(expected));
        EXPECT_EQ(removedRows, static_cast<int>(gone.size())) << "rows leave only when gone";
        EXPECT_EQ(reset.size(), 0);
        EXPECT_GT(slices, 0) << "a shuffle of forty rows or more takes more than one slice of at most twelve";

        // Once the rows are the target, there is nothing left to slice.
        EXPECT_FALSE(model.sliceTowards(next, 1, slice));
    }
}

TEST(IdentityListModel, AppendsPagesDeletionsAndEditsCostWhatChangedAndArriveAsOneBlock)
{
    std::vector<Item> base;
    for (int i = 100; i < 1100; ++i)
        base.push_back(row(QString::number(i)));
    std::vector<Item> page;
    for (int i = 0; i < 50; ++i)
        page.push_back(row(QString::number(i)));

    struct Case {
        const char* name;
        std::function<std::vector<Item>(std::vector<Item>)> change;
        int inserted, removed, changed; // signals
        int first, last;                // rows of the one signal
        int maxKeys;                    // keys computed for it
    };
    const Case cases[] = {
        {"a message appended", [](auto items) { items.push_back(row("2000")); return items; }, 1, 0, 0, 1000, 1000, 1},
        {"a page in front",
         [&](auto items) {
             items.insert(items.begin(), page.begin(), page.end());
             return items;
         },
         1, 0, 0, 0, 49, 50},
        {"a block removed", [](auto items) { items.erase(items.begin() + 10, items.begin() + 13); return items; }, 0, 1, 0,
         10, 12, 0},
        {"one record edited", [](auto items) { items[500] = row(items[500]->id, 1); return items; }, 0, 0, 1, 500, 500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingModel model;
        model.setItems(base);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        const std::vector<Item> next = c.change(model.items());
        model.keys = 0;
        model.setItems(next);
        EXPECT_EQ(ids(model.items()), ids(next));
        EXPECT_LE(model.keys, c.maxKeys);
        EXPECT_EQ(inserted.size(), c.inserted);
        EXPECT_EQ(removed.size(), c.removed);
        EXPECT_EQ(changed.size(), c.changed);
        EXPECT_EQ(moved.size(), 0);
        QSignalSpy* one = c.inserted ? &inserted : c.removed ? &removed : nullptr;
        if (one && !one->isEmpty()) {
            EXPECT_EQ(one->front().at(1).toInt(), c.first);
            EXPECT_EQ(one->front().at(2).toInt(), c.last);
        }
        if (c.changed && !changed.isEmpty()) {
            EXPECT_EQ(changed.front().at(0).toModelIndex().row(), c.first);
        }
        // The rows keep answering to their keys afterwards.
        EXPECT_EQ(model.rowOf(next.back()->id), static_cast<int>(next.size()) - 1);

        // A key already in the list, appended again, is not a second row.
        std::vector<Item> again = model.items();
        again.push_back(row(again.front()->id, 7));
        model.setItems(again);
        EXPECT_EQ(ids(model.items()), ids(next));
    }
}

} // namespace
} // namespace tavelin
