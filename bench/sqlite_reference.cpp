/*
 * Holds the registration rows in an in-memory SQLite table named reg and runs the benchmarks'
 * loads, searches and edits against it. SqliteStatement owns one prepared statement and finalizes
 * it when replaced or destroyed. SqliteTable keeps one such slot per query, which Prepared fills
 * on first use and each call then binds, steps and resets. Load, Drop, DropIndex, AddLicenceColumn
 * and the destructor empty every slot through ResetStatements first. A failure to prepare, to Exec
 * or to step an edit is thrown as std::runtime_error.
 */
#include "bench/sqlite_reference.h"

#include <sqlite3.h>

#include <stdexcept>

namespace bench {

namespace {

// SQLITE_DONE and SQLITE_ROW count as success because the results of sqlite3_step pass through
// here too; any other code throws with what and the latest message for db.
void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Empty text is bound as NULL, so empty fields are stored as NULL, and a search for "" matches
// nothing, since a comparison with NULL is never true. With SQLITE_STATIC, SQLite does not copy
// the bytes, so text must stay valid while the statement is stepped.
void BindText(sqlite3_stmt* s, int index, std::string_view text) {
    if (text.empty())
        sqlite3_bind_null(s, index);
    else
        sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A NULL column gives an empty view, the reverse of BindText. The view points into SQLite's
// buffer, which holds only until the next step or reset, so callers copy it straight away.
std::string_view ColumnText(sqlite3_stmt* s, int index) {
    const unsigned char* text = sqlite3_column_text(s, index);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, index))};
}


}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
    Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &FStmt, nullptr), sql.c_str());
}

// Finalizes the statement held here before taking over other's; other is left empty, so only one
// object finalizes it.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        if (FStmt) sqlite3_finalize(FStmt);
        FStmt = other.FStmt;
        other.FStmt = nullptr;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    if (FStmt) sqlite3_finalize(FStmt);
}

// ":memory:" gives this object a private database that ends when it is closed.
SqliteTable::SqliteTable() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
}

SqliteTable::~SqliteTable() {
    // sqlite3_close refuses a database that still has unfinalized statements, so those are
    // finalized first.
    ResetStatements();
    sqlite3_close(FDb);
}

// Assigning an empty statement finalizes the cached one; the method's next call prepares it again
// through Prepared.
void SqliteTable::ResetStatements() {
    FFindSurname = {};
    FSurnamePage = {};
    FFindPrefix = {};
    FLookup = {};
    FSelectProduct = {};
    FInsert = {};
    FInsertWithId = {};
    FDelete = {};
    FSetSurname = {};
    FSetNames = {};
    FRow = {};
    FRowidAt = {};
    FWriteLicence = {};
}

void SqliteTable::Exec(const std::string& sql) {
    char* error = nullptr;
    // Runs one or more statements that return no rows; SQLite's message is freed before the throw,
    // with the SQL put in front of it.
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "error";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + message);
    }
}

SqliteStatement& SqliteTable::Prepared(SqliteStatement& slot, const char* sql) {
    // Prepares only into an empty slot, so each query is prepared once and reused until
    // ResetStatements clears it.
    if (!slot.Get()) slot = SqliteStatement(FDb, sql);
    return slot;
}

void SqliteTable::Load(const std::string& path) {
    std::string text = ReadFile(path);
    std::string_view all(text);
    size_t pos = 0;
    std::string_view header = NextLine(all, pos);
    // A header containing a tab followed by CustomerNo adds an INTEGER column after the text
    // fields.
    FWithCustomerNo = header.find("\tCustomerNo") != std::string_view::npos;
    FWithLicence = false;

    // The statements prepared for the old table are dropped before the table itself.
    ResetStatements();
    Exec("DROP TABLE IF EXISTS reg");
    Exec(std::string("CREATE TABLE reg(ProductID TEXT, ProductName TEXT, FirstName TEXT, "
                     "Surname TEXT, EmailAddress TEXT, RegKey TEXT") +
         (FWithCustomerNo ? ", CustomerNo INTEGER)" : ")"));
    const int columns = kRegFieldCount + (FWithCustomerNo ? 1 : 0);
    SqliteStatement insert(FDb, FWithCustomerNo ? "INSERT INTO reg VALUES(?,?,?,?,?,?,?)"
                                                : "INSERT INTO reg VALUES(?,?,?,?,?,?)");
    sqlite3_stmt* s = insert.Get();
    // One transaction around every insert, so the load commits once rather than once per line.
    Exec("BEGIN");
    while (pos < all.size()) {
        std::string_view line = NextLine(all, pos);
        size_t at = 0;
        int f = 0;
        // Splits on tabs; the test at <= line.size() lets a line ending in a tab bind its last,
        // empty field, and fields beyond columns are ignored. "a\t" gives "a", then "" bound as
        // NULL.
        for (; f < columns && at <= line.size(); ++f) {
            size_t tab = line.find('\t', at);
            if (tab == std::string_view::npos) tab = line.size();
            std::string_view piece = line.substr(at, tab - at);
            if (f < kRegFieldCount)
                BindText(s, f + 1, piece);
            else
                sqlite3_bind_int64(s, f + 1, std::strtoll(std::string(piece).c_str(), nullptr, 10));
            at = tab + 1;
        }
        // Fields missing from a short line are bound NULL, because sqlite3_reset keeps bindings
        // and the previous line's values would otherwise be stored again.
        for (; f < columns; ++f) sqlite3_bind_null(s, f + 1);
        Check(FDb, sqlite3_step(s), "insert");
        sqlite3_reset(s);
    }
    Exec("COMMIT");
}

void SqliteTable::Drop() {
    ResetStatements();
    Exec("DROP TABLE IF EXISTS reg");
}

// Writes only the columns named in kRegFieldNames, in rowid order, with CRLF line ends; CustomerNo
// and Licence are left out, and NULLs come out as empty fields.
void SqliteTable::Save(const std::string& path) {
    SqliteStatement select(FDb, "SELECT ProductID, ProductName, FirstName, Surname, EmailAddress, "
                                "RegKey FROM reg ORDER BY rowid");
    sqlite3_stmt* s = select.Get();
    std::string text;
    // About 110 bytes per row plus 100 for the header: 1,000,000 rows reserve 110,000,100 bytes.
    text.reserve(static_cast<size_t>(Count()) * 110 + 100);
    for (int f = 0; f < kRegFieldCount; ++f) {
        if (f) text += '\t';
        text += kRegFieldNames[f];
    }
    text += "\r\n";
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int f = 0; f < kRegFieldCount; ++f) {
            if (f) text += '\t';
            text += ColumnText(s, f);
        }
        text += "\r\n";
    }
    WriteFile(path, text);
}

int64_t SqliteTable::Count() {
    // A new statement on each call, stepped once for the single row that count(*) yields.
    SqliteStatement count(FDb, "SELECT count(*) FROM reg");
    sqlite3_step(count.Get());
    return sqlite3_column_int64(count.Get(), 0);
}

void SqliteTable::CreateIndex(const std::string& name, const std::string& column) {
    // The name and column are pasted into the SQL text as given.
    Exec("CREATE INDEX " + name + " ON reg(" + column + ")");
}

// Counts every SQLite allocation in the process, not only this database's.
int64_t SqliteTable::MemoryUsed() { return sqlite3_memory_used(); }

void SqliteTable::DropIndex(const std::string& name) {
    ResetStatements();  // statements planned with the index must be prepared again
    Exec("DROP INDEX IF EXISTS " + name);
}

// Returns the rowid of one row with this surname, or 0 when none matches, so 0 also means not
// found.
int64_t SqliteTable::FindSurname(const std::string& surname) {
    sqlite3_stmt* s = Prepared(FFindSurname, "SELECT rowid FROM reg WHERE Surname = ? LIMIT 1").Get();
    BindText(s, 1, surname);
    int64_t rowid = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return rowid;
}

// The prefix goes before a '%' wildcard, so % or _ inside it also act as wildcards, and SQLite's
// LIKE ignores ASCII case by default.
int64_t SqliteTable::FindEmailPrefix(const std::string& prefix) {
    sqlite3_stmt* s =
        Prepared(FFindPrefix, "SELECT rowid FROM reg WHERE EmailAddress LIKE ? || '%' LIMIT 1").Get();
    BindText(s, 1, prefix);
    int64_t rowid = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return rowid;
}

std::string SqliteTable::LookupEmailByRegKey(const std::string& key) {
    sqlite3_stmt* s = Prepared(FLookup, "SELECT EmailAddress FROM reg WHERE RegKey = ? LIMIT 1").Get();
    BindText(s, 1, key);
    std::string result;
    // The text is copied out before the reset; a missing key and a NULL email both give an empty
    // string.
    if (sqlite3_step(s) == SQLITE_ROW) result = ColumnText(s, 0);
    sqlite3_reset(s);
    return result;
}

size_t SqliteTable::SelectProduct(const std::string& productId, std::vector<int64_t>& rowids) {
    sqlite3_stmt* s = Prepared(FSelectProduct, "SELECT rowid FROM reg WHERE ProductID = ?").Get();
    BindText(s, 1, productId);
    // rowids is emptied first, so it ends holding only this call's matches, and their count is
    // returned.
    rowids.clear();
    while (sqlite3_step(s) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    return rowids.size();
}

int64_t SqliteTable::Insert(const std::array<std::string, kRegFieldCount>& values, int64_t rowid) {
    // A nonzero rowid selects the statement that sets rowid itself, so a rowid already in use
    // makes the step fail and Check throw; with 0, SQLite picks the rowid.
    sqlite3_stmt* s = rowid ? Prepared(FInsertWithId,
                                       "INSERT INTO reg(rowid, ProductID, ProductName, FirstName, "
                                       "Surname, EmailAddress, RegKey) VALUES(?,?,?,?,?,?,?)")
                                  .Get()
                            : Prepared(FInsert,
                                       "INSERT INTO reg(ProductID, ProductName, FirstName, Surname, "
                                       "EmailAddress, RegKey) VALUES(?,?,?,?,?,?)")
                                  .Get();
    int first = 1;
    // first becomes 2 when the rowid takes parameter 1, so field 0 binds to ?2.
    if (rowid) sqlite3_bind_int64(s, first++, rowid);
    for (int f = 0; f < kRegFieldCount; ++f) BindText(s, first + f, values[f]);
    Check(FDb, sqlite3_step(s), "insert");
    sqlite3_reset(s);
    // Either way, the rowid of the row just inserted on this connection.
    return sqlite3_last_insert_rowid(FDb);
}

void SqliteTable::Delete(int64_t rowid) {
    sqlite3_stmt* s = Prepared(FDelete, "DELETE FROM reg WHERE rowid = ?").Get();
    sqlite3_bind_int64(s, 1, rowid);
    // A rowid with no row deletes nothing and still succeeds, since the step returns SQLITE_DONE.
    Check(FDb, sqlite3_step(s), "delete");
    sqlite3_reset(s);
}

void SqliteTable::SetSurname(int64_t rowid, const std::string& surname) {
    sqlite3_stmt* s = Prepared(FSetSurname, "UPDATE reg SET Surname = ? WHERE rowid = ?").Get();
    BindText(s, 1, surname);
    sqlite3_bind_int64(s, 2, rowid);
    // As with Delete, a rowid with no row changes nothing and raises no error.
    Check(FDb, sqlite3_step(s), "update");
    sqlite3_reset(s);
}

void SqliteTable::SetNames(int64_t rowid, const std::string& firstName, const std::string& surname,
                           const std::string& email) {
    sqlite3_stmt* s =
        Prepared(FSetNames, "UPDATE reg SET FirstName = ?, Surname = ?, EmailAddress = ? WHERE rowid = ?").Get();
    BindText(s, 1, firstName);
    BindText(s, 2, surname);
    BindText(s, 3, email);
    sqlite3_bind_int64(s, 4, rowid);
    Check(FDb, sqlite3_step(s), "update");
    sqlite3_reset(s);
}

size_t SqliteTable::ReadSurnamePage(const std::string& surname, int count,
                                    std::vector<std::array<std::string, kRegFieldCount>>& rows) {
    // Starts at the first surname >= the given one, so a surname not in the table still gives the
    // page from where it would sort.
    sqlite3_stmt* s = Prepared(FSurnamePage, "SELECT ProductID, ProductName, FirstName, Surname, EmailAddress, "
                                             "RegKey FROM reg WHERE Surname >= ? ORDER BY Surname LIMIT ?")
                          .Get();
    BindText(s, 1, surname);
    sqlite3_bind_int(s, 2, count);
    // rows is resized to count, and entries past the returned number keep whatever they held
    // before.
    rows.resize(static_cast<size_t>(count));
    size_t read = 0;
    while (read < rows.size() && sqlite3_step(s) == SQLITE_ROW) {
        for (int f = 0; f < kRegFieldCount; ++f) rows[read][f] = ColumnText(s, f);
        ++read;
    }
    sqlite3_reset(s);
    return read;
}

std::array<std::string, kRegFieldCount> SqliteTable::Row(int64_t rowid) {
    sqlite3_stmt* s = Prepared(FRow, "SELECT ProductID, ProductName, FirstName, Surname, "
                                     "EmailAddress, RegKey FROM reg WHERE rowid = ?")
                          .Get();
    sqlite3_bind_int64(s, 1, rowid);
    std::array<std::string, kRegFieldCount> row;
    // A rowid with no row gives an array of empty strings, as NULL fields do.
    if (sqlite3_step(s) == SQLITE_ROW)
        for (int f = 0; f < kRegFieldCount; ++f) row[f] = ColumnText(s, f);
    sqlite3_reset(s);
    return row;
}

int64_t SqliteTable::RowidAt(int64_t offset) {
    // OFFSET 0 is the first row; an offset past the last row gives 0.
    sqlite3_stmt* s = Prepared(FRowidAt, "SELECT rowid FROM reg ORDER BY rowid LIMIT 1 OFFSET ?").Get();
    sqlite3_bind_int64(s, 1, offset);
    int64_t rowid = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return rowid;
}

void SqliteTable::AddLicenceColumn() {
    // FWithLicence stops a second ALTER on the same table, and Load clears it along with the new
    // table.
    if (FWithLicence) return;
    ResetStatements();
    Exec("ALTER TABLE reg ADD COLUMN Licence BLOB");
    FWithLicence = true;
}

void SqliteTable::WriteLicence(int64_t rowid, std::string_view bytes) {
    sqlite3_stmt* s = Prepared(FWriteLicence, "UPDATE reg SET Licence = ? WHERE rowid = ?").Get();
    // SQLITE_STATIC here as well: bytes must stay valid until the update has stepped.
    sqlite3_bind_blob(s, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, rowid);
    Check(FDb, sqlite3_step(s), "update licence");
    sqlite3_reset(s);
}

size_t SqliteTable::ReadLicence(int64_t rowid, std::string& into) {
    sqlite3_blob* blob = nullptr;
    // Opens the row's Licence read-only (flag 0); a rowid with no row makes the open fail, which
    // throws.
    if (sqlite3_blob_open(FDb, "main", "reg", "Licence", rowid, 0, &blob) != SQLITE_OK) {
        if (blob) sqlite3_blob_close(blob);
        throw std::runtime_error(std::string("blob open: ") + sqlite3_errmsg(FDb));
    }
    int size = sqlite3_blob_bytes(blob);
    // into is resized to the blob's length and the whole blob is read into it in one call.
    into.resize(static_cast<size_t>(size));
    Check(FDb, sqlite3_blob_read(blob, into.data(), size, 0), "blob read");
    sqlite3_blob_close(blob);
    return static_cast<size_t>(size);
}

}  // namespace bench
