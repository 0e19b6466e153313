#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavelin::devserver {

class Database;

// A prepared statement borrowed from the database's cache; it goes back on destruction.
// Every value reaches SQL only through bind(): no query is ever built from input.
class Statement {
public:
    Statement(Database* db, std::string sql, sqlite3_stmt* stmt);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>)
    Statement& bind(int index, T value)
    {
        return bind(index, static_cast<std::int64_t>(value));
    }
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind(int index, const std::optional<std::int64_t>& value);

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Ends a read early (before COMMIT, or to let go of the read snapshot).
    void finish();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    Database* _db;
    std::string _sql;
    sqlite3_stmt* _stmt;
};

class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql);

    template <typename... Args>
    Statement query(std::string_view sql, const Args&... args)
    {
        Statement s = prepare(sql);
        int index = 1;
        (s.bind(index++, args), ...);
        return s;
    }

    std::int64_t changes() const;
    int userVersion();
    void setUserVersion(int version);

    sqlite3* handle() const { return _db; }

    // Group commit. Once enabled, the first Transaction opens one write transaction that every
    // later Transaction joins as a savepoint, until commitGroup() ends it. The caller is told
    // through `onGroupOpened` and must call commitGroup() soon, and must hold back every answer
    // and event that depends on the group's writes until it has. One commit (and one round of
    // log writes and file locks) then serves every request handled in the meantime.
    void enableGroupCommit(std::function<void()> onGroupOpened);
    bool groupOpen() const { return _groupOpen; }
    // How many transactions have joined a group so far; grows with every join.
    std::uint64_t groupJoins() const { return _groupJoins; }
    // Commits the open group, if any. False when its changes were lost: the commit failed, or an
    // error inside it had already rolled the whole transaction back.
    bool commitGroup();

private:
    friend class Statement;
    friend class Transaction;
    // Opens the group if needed; false when group commit is off.
    bool joinGroup();
    Statement prepare(std::string_view sql);
    void giveBack(std::string sql, sqlite3_stmt* stmt);

    sqlite3* _db = nullptr;
    std::unordered_multimap<std::string, sqlite3_stmt*> _cache;
    std::function<void()> _onGroupOpened;
    bool _groupOpen = false;
    std::uint64_t _groupJoins = 0;
};

// One read snapshot for several queries: each query outside a transaction is a transaction of
// its own, with its own file locking (system calls) around it. For reads only; inside an open
// transaction it does nothing.
class ReadTransaction {
public:
    explicit ReadTransaction(Database& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Database& _db;
    bool _began = false;
};

// BEGIN IMMEDIATE … COMMIT, rolled back unless commit() was reached. Under group commit it is
// a savepoint of the group: commit() makes its changes part of the group, and only the group's
// commit makes them durable.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& _db;
    bool _savepoint = false;
    bool _done = false;
};

}  // namespace tavelin::devserver
