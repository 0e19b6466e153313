// The database's group commit: many requests' transactions sharing one commit, without one
// request's failure undoing the others, and without anything visible outside before the commit.

#include "database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

namespace tavelin::devserver {
namespace {

namespace fs = std::filesystem;

class GroupCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("tavelin-group-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
        path = (dir / "db.sqlite").string();
        db = std::make_unique<Database>(path);
        db->exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE)");
        db->enableGroupCommit([this] { ++opened; });
    }
    void TearDown() override
    {
        db.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // What another process would read from the file now.
    static std::vector<std::string> textsIn(const std::string& file)
    {
        Database other(file);
        std::vector<std::string> out;
        Statement q = other.query("SELECT text FROM notes ORDER BY id");
        while (q.step())
            out.push_back(q.text(0));
        return out;
    }

    void insert(const std::string& text, bool commit)
    {
        Transaction tx(*db);
        db->query("INSERT INTO notes(text) VALUES (?)", text).run();
        if (commit)
            tx.commit();
    }

    fs::path dir;
    std::string path;
    std::unique_ptr<Database> db;
    int opened = 0;
};

TEST_F(GroupCommitTest, TransactionsShareOneCommitAndNothingIsVisibleBeforeIt)
{
    insert("a", true);
    insert("b", true);
    EXPECT_TRUE(db->groupOpen());
    EXPECT_EQ(opened, 1);  // the second transaction joined the open group
    EXPECT_TRUE(textsIn(path).empty());

    EXPECT_TRUE(db->commitGroup());
    EXPECT_FALSE(db->groupOpen());
    EXPECT_EQ(textsIn(path), (std::vector<std::string>{"a", "b"}));

    insert("c", true);
    EXPECT_EQ(opened, 2);  // a new group after the commit
    EXPECT_TRUE(db->commitGroup());
    EXPECT_EQ(textsIn(path), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(db->commitGroup());  // nothing open: nothing to lose
}

TEST_F(GroupCommitTest, FailedRequestUndoesOnlyItsOwnWrites)
{
    insert("a", true);
    insert("b", false);  // a request that threw before committing
    {
        Transaction tx(*db);
        db->query("INSERT INTO notes(text) VALUES (?)", std::string("c")).run();
        // A constraint error inside a request leaves the group usable.
        EXPECT_THROW(db->query("INSERT INTO notes(text) VALUES (?)", std::string("a")).run(), std::exception);
    }
    insert("d", true);
    EXPECT_TRUE(db->commitGroup());
    EXPECT_EQ(textsIn(path), (std::vector<std::string>{"a", "d"}));
}

TEST_F(GroupCommitTest, GroupRolledBackUnderneathIsReportedAsLost)
{
    insert("a", true);
    // What a full disk or an I/O error does: SQLite ends the whole transaction on its own.
    ASSERT_EQ(sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(db->commitGroup());
    EXPECT_TRUE(textsIn(path).empty());

    insert("b", true);  // the next group starts afresh
    EXPECT_TRUE(db->commitGroup());
    EXPECT_EQ(textsIn(path), (std::vector<std::string>{"b"}));
}

TEST(GroupCommitOff, TransactionsCommitOnTheirOwn)
{
    const fs::path dir = fs::temp_directory_path() / ("tavelin-nogroup-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string path = (dir / "db.sqlite").string();
    {
        Database db(path);
        db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
        Transaction tx(db);
        db.query("INSERT INTO notes(text) VALUES ('x')").run();
        tx.commit();
        EXPECT_FALSE(db.groupOpen());
        Database other(path);
        Statement q = other.query("SELECT count(*) FROM notes");
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.integer(0), 1);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace tavelin::devserver
