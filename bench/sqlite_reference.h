// The SQLite reference: the same rows in an in-memory SQLite database, reached through
// prepared statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/registrations.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, const std::string& sql);
    SqliteStatement(SqliteStatement&& other) noexcept : FStmt(other.FStmt) { other.FStmt = nullptr; }
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    ~SqliteStatement();
    sqlite3_stmt* Get() const { return FStmt; }

private:
    sqlite3_stmt* FStmt = nullptr;
};

class SqliteTable {
public:
    SqliteTable();
    ~SqliteTable();
    SqliteTable(const SqliteTable&) = delete;
    SqliteTable& operator=(const SqliteTable&) = delete;

    void Exec(const std::string& sql);
    sqlite3* Db() const { return FDb; }

    // Drops the table and fills a new one from the data file: one prepared insert per
    // record line, all in one transaction. Empty values are stored as NULL.
    void Load(const std::string& path);
    // Every row in rowid order as the same TAB-delimited text, written in one write.
    void Save(const std::string& path);
    // Drops the table and its rows.
    void Drop();
    int64_t Count();

    // An index on one column, as the table's sort order is.
    void CreateIndex(const std::string& name, const std::string& column);
    void DropIndex(const std::string& name);
    // The bytes SQLite's allocator holds for the whole process (sqlite3_memory_used).
    static int64_t MemoryUsed();

    // The searches, each through a statement prepared once.
    int64_t FindSurname(const std::string& surname);          // indexed equality
    // The rows from the first with this surname on, `count` of them in Surname order, every
    // column read: a list's page around a found row. Returns the rows read.
    size_t ReadSurnamePage(const std::string& surname, int count, std::vector<std::array<std::string, kRegFieldCount>>& rows);
    int64_t FindEmailPrefix(const std::string& prefix);       // LIKE 'prefix%'
    std::string LookupEmailByRegKey(const std::string& key);  // equality, no index
    size_t SelectProduct(const std::string& productId, std::vector<int64_t>& rowids);

    // The edits.
    int64_t Insert(const std::array<std::string, kRegFieldCount>& values, int64_t rowid = 0);
    void Delete(int64_t rowid);
    void SetSurname(int64_t rowid, const std::string& surname);
    // FirstName, Surname and EmailAddress of one row in one UPDATE.
    void SetNames(int64_t rowid, const std::string& firstName, const std::string& surname,
                  const std::string& email);
    std::array<std::string, kRegFieldCount> Row(int64_t rowid);
    int64_t RowidAt(int64_t offset);  // the rowid of the offset-th row in rowid order

    // Blobs: a Licence column, written by UPDATE and read through incremental blob I/O.
    void AddLicenceColumn();
    void WriteLicence(int64_t rowid, std::string_view bytes);
    size_t ReadLicence(int64_t rowid, std::string& into);

private:
    SqliteStatement& Prepared(SqliteStatement& slot, const char* sql);
    void ResetStatements();

    sqlite3* FDb = nullptr;
    bool FWithCustomerNo = false;
    bool FWithLicence = false;
    SqliteStatement FFindSurname, FSurnamePage, FFindPrefix, FLookup, FSelectProduct, FInsert, FInsertWithId,
        FDelete, FSetSurname, FSetNames, FRow, FRowidAt, FWriteLicence;
};

}  // namespace bench
