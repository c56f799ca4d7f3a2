#pragma once
// The storage's own inside: which engine a session speaks to, its write
// transactions, and the numbered schema migrations. Not part of Store.h.

#include <soci/soci.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace backend::storage {

enum class Engine { SQLite, PostgreSQL };

// A transaction on one session, rolled back unless committed. On SQLite a
// write transaction is BEGIN IMMEDIATE: it takes the database's write lock
// first, so two writers wait for each other (busy_timeout) instead of one
// failing at its first write with SQLITE_BUSY_SNAPSHOT.
class Transaction {
public:
    enum class Kind { Write, Read };
    Transaction(soci::session& sql, Engine engine, Kind kind = Kind::Write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    soci::session& sql_;
    bool open_ = true;
};

// The statements of one migration, each written once for both engines:
// `{id}` stands for the engine's auto-numbered 64-bit primary key.
struct Migration {
    int version;
    std::vector<std::string_view> statements;
};
const std::vector<Migration>& migrations();
std::string forEngine(std::string_view statement, Engine engine);

// Brings the database to the newest version, one transaction per migration,
// each recorded in schema_migrations(version, applied_at). On PostgreSQL each
// takes an advisory lock first, so instances starting together apply each
// migration once. Throws StoreError for a database newer than this program.
void migrate(soci::session& sql, Engine engine, int64_t now);
int recordedVersion(soci::session& sql);

} // namespace backend::storage
