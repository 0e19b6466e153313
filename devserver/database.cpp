#include "database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tavelin::devserver {

namespace {
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
}  // namespace

Statement::Statement(Database* db, std::string sql, sqlite3_stmt* stmt)
    : _db(db), _sql(std::move(sql)), _stmt(stmt)
{
}

Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _sql(std::move(other._sql)), _stmt(other._stmt)
{
    other._stmt = nullptr;
}

Statement::~Statement()
{
    if (_stmt)
        _db->giveBack(std::move(_sql), _stmt);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK)
        fail(_db->_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view value)
{
    if (sqlite3_bind_text64(_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(_db->_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t)
{
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK)
        fail(_db->_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value)
{
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value)
{
    return value ? bind(index, *value) : bind(index, nullptr);
}

bool Statement::step()
{
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    std::string message = sqlite3_errmsg(_db->_db);
    int code = sqlite3_extended_errcode(_db->_db);
    sqlite3_reset(_stmt);
    if ((code & 0xFF) == SQLITE_CONSTRAINT)
        throw std::logic_error("constraint: " + message);
    throw std::runtime_error("sqlite step: " + message);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::finish()
{
    sqlite3_reset(_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(_stmt, column);
}

std::string Statement::text(int column) const
{
    const unsigned char* p = sqlite3_column_text(_stmt, column);
    int n = sqlite3_column_bytes(_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

Database::Database(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        _db = nullptr;
        throw std::runtime_error("cannot open the database: " + message);
    }
    sqlite3_busy_timeout(_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database()
{
    for (auto& [sql, stmt] : _cache)
        sqlite3_finalize(stmt);
    sqlite3_close(_db);
}

void Database::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("sqlite exec: " + message);
    }
}

Statement Database::prepare(std::string_view sql)
{
    std::string key(sql);
    auto it = _cache.find(key);
    if (it != _cache.end()) {
        sqlite3_stmt* stmt = it->second;
        _cache.erase(it);
        return Statement(this, std::move(key), stmt);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
        fail(_db, "prepare");
    return Statement(this, std::move(key), stmt);
}

void Database::giveBack(std::string sql, sqlite3_stmt* stmt)
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    _cache.emplace(std::move(sql), stmt);
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(_db);
}

int Database::userVersion()
{
    Statement s = prepare("PRAGMA user_version");
    s.step();
    return static_cast<int>(s.integer(0));
}

void Database::setUserVersion(int version)
{
    exec("PRAGMA user_version=" + std::to_string(version));
}

ReadTransaction::ReadTransaction(Database& db) : _db(db)
{
    if (sqlite3_get_autocommit(_db.handle()) == 0)
        return;
    _db.exec("BEGIN");
    _began = true;
}

ReadTransaction::~ReadTransaction()
{
    if (!_began)
        return;
    // Nothing was written, so ending it cannot lose anything; ROLLBACK also ends a snapshot
    // whose COMMIT would fail.
    if (sqlite3_get_autocommit(_db.handle()) != 0)
        return;
    try {
        _db.exec("COMMIT");
    } catch (...) {
        try {
            _db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Database::enableGroupCommit(std::function<void()> onGroupOpened)
{
    _onGroupOpened = std::move(onGroupOpened);
}

bool Database::joinGroup()
{
    if (!_onGroupOpened)
        return false;
    if (!_groupOpen) {
        exec("BEGIN IMMEDIATE");
        _groupOpen = true;
        _onGroupOpened();
    }
    ++_groupJoins;
    return true;
}

bool Database::commitGroup()
{
    if (!_groupOpen)
        return true;
    _groupOpen = false;
    // Some errors (a full disk, I/O) roll the whole transaction back on their own; what the
    // group's requests wrote is then gone, even though their savepoints were released.
    if (sqlite3_get_autocommit(_db) != 0)
        return false;
    try {
        exec("COMMIT");
        return true;
    } catch (...) {
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
        return false;
    }
}

Transaction::Transaction(Database& db) : _db(db)
{
    if (_db.joinGroup()) {
        _db.exec("SAVEPOINT tx");
        _savepoint = true;
    } else {
        _db.exec("BEGIN IMMEDIATE");
    }
}

Transaction::~Transaction()
{
    if (_done)
        return;
    try {
        if (_savepoint) {
            // Undo this request's writes only; the rest of the group stays.
            _db.exec("ROLLBACK TO tx");
            _db.exec("RELEASE tx");
        } else {
            _db.exec("ROLLBACK");
        }
    } catch (...) {
    }
}

void Transaction::commit()
{
    _db.exec(_savepoint ? "RELEASE tx" : "COMMIT");
    _done = true;
}

}  // namespace tavelin::devserver
