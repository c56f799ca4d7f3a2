// Store over SOCI: SQLite in the data folder, or PostgreSQL. One text of SQL
// for both engines wherever the two agree (the upserts are INSERT … ON
// CONFLICT, which both take); where they differ (the queue's claim, the
// transactions' start, the auto-numbered keys, the writes of many rows)
// each has its own. Every value is bound (soci::use); a statement's text is
// built only from counts of placeholders, never from values.

#include "Schema.h"
#include "storage/Store.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace backend {

namespace {

using storage::Engine;
using storage::Transaction;

// deliveries.state
constexpr int kPending = 0;
constexpr int kSent = 1;
constexpr int kFailed = 2;
constexpr int kGone = 3;
constexpr int kNoProvider = 4;
constexpr int kUnreachable = 5;

constexpr int64_t kDayMillis = 86'400'000;
// A group commit takes at most this many writes.
constexpr size_t kMaxGroup = 256;
// SQLite's rows per multi-row statement: a group is written in statements of
// these sizes, largest first, so a few texts per kind are ever prepared.
constexpr size_t kRowChunks[] = {64, 16, 4, 1};

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::string dayText(int64_t day) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{day}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// SOCI's own text of an error, without the statement and its bound values
// that what() adds: those may be a subscription's keys.
StoreError storeError(const std::exception& e) {
    if (const auto* sociError = dynamic_cast<const soci::soci_error*>(&e)) {
        return StoreError("storage: " + sociError->get_error_message());
    }
    return StoreError(std::string("storage: ") + e.what());
}

int64_t wallMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// How the placeholders of a multi-row statement are set out.
enum class Form {
    Values,     // (:p0, :p1), (:p2, :p3): rows of VALUES
    List,       // :p0, :p1: an IN list
    ChannelOf,  // (installation_id = :p0 AND name = :p1) OR …: channel rows by key
};

// The placeholders of `rows` rows of `perRow` each, numbered from `first`.
std::string placeholders(size_t first, size_t rows, size_t perRow, Form form) {
    std::string text;
    size_t n = first;
    auto next = [&] { return ":p" + std::to_string(n++); };
    for (size_t r = 0; r < rows; ++r) {
        if (r > 0) {
            text += form == Form::ChannelOf ? " OR " : ", ";
        }
        if (form == Form::ChannelOf) {
            text += "(installation_id = " + next();
            text += " AND name = " + next() + ")";
            continue;
        }
        if (form == Form::Values) {
            text += '(';
        }
        for (size_t c = 0; c < perRow; ++c) {
            if (c > 0) {
                text += ", ";
            }
            text += next();
        }
        if (form == Form::Values) {
            text += ')';
        }
    }
    return text;
}

// A statement prepared once on its connection and kept there, with its
// bound values. Each placeholder has a slot (a 64-bit integer, a text, or a
// text that may be NULL) whose address never moves, so the statement takes
// new values at each run; so has each column of the rows a query answers
// (texts). Filled in order: reset(), then one add() per placeholder, then
// run() or each().
class Bound {
public:
    // shape: one letter per placeholder, in order: 'i' integer, 't' text,
    // 'n' text or NULL; `results`: the columns of the rows it answers.
    Bound(soci::session& sql, bool postgres, const std::string& query, std::string_view shape, size_t results)
        : slots_(shape.size()), results_(results), statement_(sql), postgres_(postgres) {
        for (size_t k = 0; k < shape.size(); ++k) {
            slots_[k].kind = shape[k];
        }
        exchange();
        statement_.alloc();
        try {
            statement_.prepare(query, soci::details::st_repeatable_query);
            statement_.define_and_bind();
        } catch (...) {
            forget();
            throw;
        }
    }

    // The statement will not run again and the server's copy of it goes
    // with its connection (PostgreSQL): it goes without a word to the server.
    // SOCI's destructor would send DEALLOCATE, which a connection that broke
    // cannot take, through the session's backend, which reconnecting
    // replaces.
    void forget() {
        // SOCI exports no type information for a dynamic_cast.
        if (postgres_ && statement_.get_backend() != nullptr) {
            static_cast<soci::postgresql_statement_backend*>(statement_.get_backend())->statementName_.clear();
        }
    }

    Bound& reset() {
        next_ = 0;
        return *this;
    }
    Bound& add(int64_t value) {
        slots_.at(next_++).integer = value;
        return *this;
    }
    Bound& add(std::string value) {
        Slot& slot = slots_.at(next_++);
        slot.text = std::move(value);
        slot.flag = soci::i_ok;
        return *this;
    }
    Bound& add(const std::optional<std::string>& value) {
        Slot& slot = slots_.at(next_++);
        slot.text = value.value_or(std::string());
        slot.flag = value ? soci::i_ok : soci::i_null;
        return *this;
    }
    // Rows changed.
    int64_t run() {
        filled();
        try {
            statement_.execute(true);
        } catch (...) {
            failed();
            throw;
        }
        return statement_.get_affected_rows();
    }
    // A query: row(columns) for each row it answers.
    template <typename Row>
    void each(Row&& row) {
        filled();
        bool more = false;
        try {
            more = statement_.execute(true);
        } catch (...) {
            failed();
            throw;
        }
        for (; more; more = statement_.fetch()) {
            row(std::as_const(results_));
        }
    }
    // False once a failed run left it unbound (failed()): made anew.
    bool usable() const { return usable_; }

private:
    void exchange() {
        for (Slot& slot : slots_) {
            if (slot.kind == 'i') {
                statement_.exchange(soci::use(slot.integer));
            } else if (slot.kind == 'n') {
                statement_.exchange(soci::use(slot.text, slot.flag));
            } else {
                statement_.exchange(soci::use(slot.text));
            }
        }
        for (std::string& column : results_) {
            statement_.exchange(soci::into(column));
        }
    }
    // SOCI's PostgreSQL backend copies each value into a buffer of its own
    // before a run and frees it after, but not after a run that failed: the
    // next run's copy would leak it. Binding the same slots anew frees them;
    // the statement stays prepared.
    void failed() noexcept {
        if (!postgres_) {
            return;
        }
        try {
            statement_.bind_clean_up();
            exchange();
            statement_.define_and_bind();
        } catch (...) {
            usable_ = false;
        }
    }

    void filled() const {
        if (next_ != slots_.size()) {
            throw StoreError("storage: a statement was given " + std::to_string(next_) + " values for " +
                             std::to_string(slots_.size()) + " placeholders");
        }
    }

    struct Slot {
        char kind = 't';
        int64_t integer = 0;
        std::string text;
        soci::indicator flag = soci::i_ok;
    };
    std::vector<Slot> slots_;          // sized once: the bound addresses stay
    std::vector<std::string> results_;  // likewise
    soci::statement statement_;
    const bool postgres_;
    bool usable_ = true;
    size_t next_ = 0;
};

// Rows for PostgreSQL given as columns: each column one array parameter in
// PostgreSQL's text form of an array, so one statement text takes any number
// of rows (INSERT … SELECT FROM unnest(…), = ANY(…)). Filled row by row, one
// add() per column, as a row of placeholders would be.
class ArrayColumns {
public:
    explicit ArrayColumns(std::string_view shape) : kinds_(shape), texts_(shape.size(), std::string(1, '{')) {}

    ArrayColumns& add(int64_t value) {
        std::string& text = nextColumn('i');
        text += std::to_string(value);
        return *this;
    }
    ArrayColumns& add(const std::string& value) {
        quote(nextColumn('t'), value);
        return *this;
    }
    ArrayColumns& add(const std::optional<std::string>& value) {
        std::string& text = nextColumn('n');
        if (value) {
            quote(text, *value);
        } else {
            text += "NULL";
        }
        return *this;
    }
    // Each column's array, in order, as the statement's next placeholders.
    void addTo(Bound& bound) {
        if (next_ != 0) {
            throw StoreError("storage: a row was given " + std::to_string(next_) + " values for " +
                             std::to_string(kinds_.size()) + " columns");
        }
        for (std::string& text : texts_) {
            text += '}';
            bound.add(std::move(text));
        }
    }

private:
    std::string& nextColumn(char kind) {
        if (kinds_.at(next_) != kind) {
            throw StoreError(std::string("storage: a column of kind ") + kinds_[next_] + " was given a value of kind " +
                             kind);
        }
        std::string& text = texts_[next_];
        if (text.size() > 1) {
            text += ',';
        }
        next_ = (next_ + 1) % kinds_.size();
        return text;
    }
    // Every element quoted, so that none is read as NULL, loses its outer
    // spaces or is split at a comma or a brace; inside the quotes a backslash
    // takes the next byte as it is, so only " and \ need one. A byte of a
    // multi-byte UTF-8 character is never one of them.
    static void quote(std::string& text, const std::string& value) {
        if (value.find('\0') != std::string::npos) {
            // A parameter's text ends at its first NUL: the rest would go.
            throw StoreError("storage: PostgreSQL cannot store a text holding a NUL character");
        }
        text += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }

    std::string kinds_;
    std::vector<std::string> texts_;
    size_t next_ = 0;
};

// One kind of write of many rows, in each engine's form; both take the lead's
// placeholders (leadShape) first. SQLite: HEAD, the rows' placeholders (of
// rowShape each) set out as `form` says, TAIL, in statements of kRowChunks'
// sizes. PostgreSQL: `arrays`, one statement for any number of rows, each
// column one array (ArrayColumns) after the lead's.
struct RowsWrite {
    std::string head;
    std::string tail;
    Form form = Form::Values;
    std::string arrays;
    std::string_view leadShape;
    std::string_view rowShape;
};

// An INSERT of rows (INTO is `INSERT INTO table (columns)`): VALUES on SQLite,
// SELECT FROM unnest on PostgreSQL, whose rows come in the arrays' order.
RowsWrite insertRows(const std::string& into, std::string_view rowShape, const std::string& tail) {
    std::string arrays;
    for (size_t k = 0; k < rowShape.size(); ++k) {
        arrays += k > 0 ? ", " : "";
        arrays += "CAST(:p" + std::to_string(k) + (rowShape[k] == 'i' ? " AS BIGINT[])" : " AS TEXT[])");
    }
    return {into + " VALUES ", tail, Form::Values, into + " SELECT * FROM unnest(" + arrays + ")" + tail, "", rowShape};
}

// The lead of a write that has none.
constexpr auto noLead = [](auto&) {};

// A one-time statement with its exchanges (soci::into, soci::use), for reads
// that fetch row by row.
template <typename... Exchanges>
soci::statement query(soci::session& sql, const std::string& text, Exchanges&&... exchanges) {
    soci::statement statement(sql);
    (statement.exchange(std::forward<Exchanges>(exchanges)), ...);
    statement.alloc();
    statement.prepare(text, soci::details::st_one_time_query);
    statement.define_and_bind();
    return statement;
}

// One session and the statements kept on it, by text.
struct Connection {
    soci::session* sql = nullptr;
    bool writer = false;
    std::map<std::string, std::unique_ptr<Bound>, std::less<>> kept;

    // Before the session reconnects or closes: its statements go with it.
    void forgetKept() {
        for (auto& [text, bound] : kept) {
            bound->forget();
        }
        kept.clear();
    }
};

struct WriteOp {
    bool isOpen = false;
    InstallationUpdate update;
    AppOpen open;
    int64_t now = 0;
    Store::Done done;
};

// The saves of one group folded per installation: what a later save gives
// replaces what an earlier one gave; what neither gives stays as stored.
struct Folded {
    std::optional<std::string> deviceToken;
    std::optional<std::optional<WebPushSubscription>> webPush;
    std::optional<std::vector<std::string>> channels;
    int64_t updatedAt = 0;
};

class SqlStore final : public Store {
public:
    SqlStore(Engine engine, std::string address, size_t connections);
    ~SqlStore() override;

    int schemaVersion() override;
    void saveInstallation(InstallationUpdate update, int64_t now, Done done) override;
    void recordAppOpen(AppOpen open, int64_t now, Done done) override;
    void flush() override;
    std::optional<InstallationSummary> installation(const std::string& installationId) override;
    std::optional<WebPushSubscription> subscriptionOf(const std::string& installationId) override;
    std::vector<InstallationSummary> installations(const std::optional<std::string>& channel) override;
    Stats stats(int64_t now, int days) override;
    std::vector<AppOpen> appOpens(const std::string& installationId) override;
    NewPush createPush(const std::string& alert, const std::optional<std::string>& channel,
                       const std::string& payloadJson, int64_t now) override;
    std::optional<PushCounts> push(int64_t id) override;
    std::vector<PushCounts> recentPushes(size_t limit) override;
    std::vector<Delivery> claimDeliveries(size_t max, int64_t now, std::chrono::milliseconds lease) override;
    void finishDeliveries(const std::vector<DeliveryOutcome>& outcomes, int64_t now) override;
    std::optional<int64_t> nextDue() override;
    std::string keptValue(const std::string& name, const std::function<std::string()>& make) override;

private:
    void openSession(soci::session& sql);
    void configurePostgres(Connection& connection);
    void recover(Connection& connection);
    // The statement of this text kept on the connection, prepared at its
    // first use there.
    Bound& statement(Connection& connection, const std::string& text, std::string_view shape, size_t results = 0);
    // On SQLite every write transaction of this process takes this first: one
    // writer at a time in any case, and a waiter here wakes as soon as the
    // other is done, where SQLite's busy handler would sleep.
    std::unique_lock<std::mutex> writeTurn();

    template <typename F>
    auto withConnection(F&& work) -> decltype(work(std::declval<Connection&>()));

    // The writer thread and its group commits.
    void writerLoop();
    void writeGroup(std::vector<WriteOp>& group);
    void applyWrites(Connection& connection, const std::vector<WriteOp*>& ops);
    template <typename Lead, typename Row>
    void writeRows(Connection& connection, const RowsWrite& write, size_t rows, Lead&& lead, Row&& row);

    void readChannels(Connection& connection, const std::vector<const std::string*>& ids,
                      std::set<std::pair<std::string, std::string>>& stored);
    std::string payloadOf(Connection& connection, int64_t pushId);
    void countDeliveries(Connection& connection, PushCounts& counts);

    const Engine engine_;
    const std::string address_;
    soci::connection_pool pool_;
    std::vector<Connection> pooled_;
    soci::session writerSession_;
    Connection writer_;
    std::mutex sqliteWrites_;

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<WriteOp> queue_;
    uint64_t enqueued_ = 0;
    uint64_t completed_ = 0;
    bool stopping_ = false;
    std::thread writerThread_;

    // SQLite: the log is copied back into the database beside the writer, on
    // a session of its own, a few times a second.
    void checkpointLoop();
    void enqueue(WriteOp op);
    soci::session checkpointSession_;
    std::condition_variable checkpointWake_;
    std::thread checkpointThread_;

    std::mutex payloadsMutex_;
    std::unordered_map<int64_t, std::string> payloads_;
};

// ---- Opening ----

SqlStore::SqlStore(Engine engine, std::string address, size_t connections)
    : engine_(engine), address_(std::move(address)), pool_(connections), pooled_(connections) {
    try {
        openSession(writerSession_);
        writer_.sql = &writerSession_;
        writer_.writer = true;
        configurePostgres(writer_);
        storage::migrate(writerSession_, engine_, wallMillis());
        if (engine_ == Engine::SQLite) {
            // A SQLite file is one instance's: what an earlier run of it had
            // leased was cut off by its end (a kill in the middle of a
            // fan-out), so it is due now, not when those leases run out.
            int64_t now = wallMillis();
            writerSession_ << "UPDATE deliveries SET next_attempt_at = :now, lease_until = 0"
                              " WHERE state = 0 AND lease_until > 0",
                soci::use(now);
        }
        for (size_t k = 0; k < connections; ++k) {
            openSession(pool_.at(k));
            pooled_[k].sql = &pool_.at(k);
            configurePostgres(pooled_[k]);
        }
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& e) {
        const auto* sociError = dynamic_cast<const soci::soci_error*>(&e);
        throw StoreError(std::string(engine_ == Engine::SQLite ? "SQLite: " : "PostgreSQL: ") +
                         (sociError != nullptr ? sociError->get_error_message() : std::string(e.what())));
    }
    writerThread_ = std::thread([this] { writerLoop(); });
    if (engine_ == Engine::SQLite) {
        openSession(checkpointSession_);
        checkpointThread_ = std::thread([this] { checkpointLoop(); });
    }
}

void SqlStore::openSession(soci::session& sql) {
    if (engine_ == Engine::SQLite) {
        sql.open(soci::sqlite3, "db=\"" + address_ + "\" timeout=30");
        // WAL with synchronous=NORMAL: a commit is in the write-ahead log, in
        // the operating system's hands, before it returns, so every answered
        // write survives the process being killed (only a crash of the whole
        // machine or a power cut can lose the last commits: NORMAL does not
        // wait for the disk at each one, FULL would).
        sql << "PRAGMA busy_timeout = 30000";
        // A new file changes to WAL under an exclusive lock, for which SQLite
        // may answer "locked" at once rather than wait, while another
        // connection (another store starting beside this one) opens it too.
        for (int attempt = 0;; ++attempt) {
            try {
                std::string mode;
                sql << "PRAGMA journal_mode = WAL", soci::into(mode);
                if (mode != "wal") {
                    throw StoreError("SQLite: " + address_ + " cannot be put in WAL mode (it answers " + mode + ")");
                }
                break;
            } catch (const soci::soci_error&) {
                if (attempt >= 200) {
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        sql << "PRAGMA synchronous = NORMAL";
        // No connection copies the log back into the database itself: that
        // checkpoint waits for the disk, and run by the commit that crosses
        // the threshold it held every waiting save for tens of milliseconds.
        // The checkpointer's own thread does it (checkpointLoop).
        sql << "PRAGMA wal_autocheckpoint = 0";
        sql << "PRAGMA foreign_keys = ON";
    } else {
        sql.open(soci::postgresql, address_);
    }
}

void SqlStore::checkpointLoop() {
    std::unique_lock lock(queueMutex_);
    while (!stopping_) {
        checkpointWake_.wait_for(lock, std::chrono::milliseconds(250));
        lock.unlock();
        try {
            // PASSIVE copies what no reader still needs and never makes the
            // writer wait; what it leaves is copied at the next turn.
            checkpointSession_ << "PRAGMA wal_checkpoint(PASSIVE)";
        } catch (const std::exception&) {
            // Busy now: the next turn copies it.
        }
        lock.lock();
    }
}

// What a PostgreSQL session of the store sets at its start, and again when
// it connects anew.
void SqlStore::configurePostgres(Connection& connection) {
    if (engine_ != Engine::PostgreSQL) {
        return;
    }
    soci::session& sql = *connection.sql;
    // Not the notices of CREATE TABLE IF NOT EXISTS on the standard error.
    sql << "SET client_min_messages TO WARNING";
    if (connection.writer) {
        // The writer's statements all find their rows by key. A table that
        // grew fast since PostgreSQL last analysed it (a new database taking
        // its first hundred thousand saves) has no statistics, and the
        // planner then guesses that a group's installations match a third
        // of installation_channels and scans it whole at every group (a
        // kept statement's generic plan would go on doing so): keep the
        // writer on the indexes.
        sql << "SET enable_seqscan TO off";
    }
}

// A PostgreSQL session whose connection broke is opened again, so that the
// next use of it works once the server is back.
void SqlStore::recover(Connection& connection) {
    if (engine_ != Engine::PostgreSQL) {
        return;
    }
    // The session's backend is PostgreSQL's (SOCI exports no type
    // information for a dynamic_cast).
    auto* backend = static_cast<soci::postgresql_session_backend*>(connection.sql->get_backend());
    if (backend != nullptr && backend->conn_ != nullptr && PQstatus(backend->conn_) == CONNECTION_OK) {
        return;
    }
    // Its statements were on the server's side of the connection that broke:
    // the new one prepares them again at their first use.
    connection.forgetKept();
    try {
        connection.sql->reconnect();
        configurePostgres(connection);
    } catch (...) {
        // Still down: the next use tries again.
    }
}

SqlStore::~SqlStore() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    checkpointWake_.notify_all();
    if (writerThread_.joinable()) {
        writerThread_.join();
    }
    if (checkpointThread_.joinable()) {
        checkpointThread_.join();
    }
    writer_.forgetKept();
    for (Connection& connection : pooled_) {
        connection.forgetKept();
    }
}

std::unique_lock<std::mutex> SqlStore::writeTurn() {
    if (engine_ == Engine::SQLite) {
        return std::unique_lock(sqliteWrites_);
    }
    return {};
}

template <typename F>
auto SqlStore::withConnection(F&& work) -> decltype(work(std::declval<Connection&>())) {
    const size_t position = pool_.lease();
    struct GiveBack {
        soci::connection_pool& pool;
        size_t position;
        ~GiveBack() { pool.give_back(position); }
    } giveBack{pool_, position};
    Connection& connection = pooled_[position];
    try {
        return work(connection);
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& e) {
        recover(connection);
        throw storeError(e);
    }
}

Bound& SqlStore::statement(Connection& connection, const std::string& text, std::string_view shape,
                           size_t results) {
    auto found = connection.kept.find(text);
    if (found != connection.kept.end() && !found->second->usable()) {
        // Its copy on the server stays with the connection, unused.
        found->second->forget();
        connection.kept.erase(found);
        found = connection.kept.end();
    }
    if (found == connection.kept.end()) {
        auto made = std::make_unique<Bound>(*connection.sql, engine_ == Engine::PostgreSQL, text, shape, results);
        found = connection.kept.emplace(text, std::move(made)).first;
    }
    return found->second->reset();
}

int SqlStore::schemaVersion() {
    return withConnection([](Connection& c) { return storage::recordedVersion(*c.sql); });
}

// ---- The writer: group commits ----

void SqlStore::saveInstallation(InstallationUpdate update, int64_t now, Done done) {
    WriteOp op;
    op.update = std::move(update);
    op.now = now;
    op.done = std::move(done);
    enqueue(std::move(op));
}

void SqlStore::recordAppOpen(AppOpen open, int64_t now, Done done) {
    WriteOp op;
    op.isOpen = true;
    op.open = std::move(open);
    op.now = now;
    op.done = std::move(done);
    enqueue(std::move(op));
}

void SqlStore::enqueue(WriteOp op) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(op));
        ++enqueued_;
    }
    queued_.notify_one();
}

void SqlStore::flush() {
    std::unique_lock lock(queueMutex_);
    const uint64_t target = enqueued_;
    written_.wait(lock, [&] { return completed_ >= target; });
}

void SqlStore::writerLoop() {
    std::vector<WriteOp> group;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            queued_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                return;  // stopping, and everything written
            }
            const size_t n = std::min(queue_.size(), kMaxGroup);
            group.clear();
            for (size_t k = 0; k < n; ++k) {
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        writeGroup(group);
        {
            std::lock_guard lock(queueMutex_);
            completed_ += group.size();
        }
        written_.notify_all();
    }
}

void SqlStore::writeGroup(std::vector<WriteOp>& group) {
    auto answer = [](WriteOp& op, std::exception_ptr error) {
        try {
            if (op.done) {
                op.done(error);
            }
        } catch (...) {
            // A caller's callback must not stop the writer.
        }
    };
    std::vector<WriteOp*> all;
    all.reserve(group.size());
    for (WriteOp& op : group) {
        all.push_back(&op);
    }
    try {
        auto turn = writeTurn();
        Transaction transaction(*writer_.sql, engine_);
        applyWrites(writer_, all);
        transaction.commit();
    } catch (...) {
        recover(writer_);
        // One bad write must not fail the others: each alone, in order.
        for (WriteOp* op : all) {
            std::exception_ptr error;
            try {
                auto turn = writeTurn();
                Transaction transaction(*writer_.sql, engine_);
                applyWrites(writer_, {op});
                transaction.commit();
            } catch (const StoreError&) {
                error = std::current_exception();
            } catch (const std::exception& e) {
                recover(writer_);
                error = std::make_exception_ptr(storeError(e));
            }
            answer(*op, error);
        }
        return;
    }
    for (WriteOp* op : all) {
        answer(*op, nullptr);
    }
}

// `rows` rows of one kind: lead(sink) adds the lead's values, row(sink, k)
// those of row k, to a Bound (SQLite) or to the ArrayColumns (PostgreSQL).
template <typename Lead, typename Row>
void SqlStore::writeRows(Connection& connection, const RowsWrite& write, size_t rows, Lead&& lead, Row&& row) {
    if (rows == 0) {
        return;
    }
    if (engine_ == Engine::PostgreSQL) {
        std::string shape(write.leadShape);
        shape.append(write.rowShape.size(), 't');
        Bound& bound = statement(connection, write.arrays, shape);
        lead(bound);
        ArrayColumns columns(write.rowShape);
        for (size_t k = 0; k < rows; ++k) {
            row(columns, k);
        }
        columns.addTo(bound);
        bound.run();
        return;
    }
    size_t done = 0;
    while (done < rows) {
        size_t count = 1;
        for (size_t chunk : kRowChunks) {
            if (chunk <= rows - done) {
                count = chunk;
                break;
            }
        }
        std::string shape(write.leadShape);
        for (size_t k = 0; k < count; ++k) {
            shape += write.rowShape;
        }
        const std::string text =
            write.head + placeholders(write.leadShape.size(), count, write.rowShape.size(), write.form) + write.tail;
        Bound& bound = statement(connection, text, shape);
        lead(bound);
        for (size_t k = done; k < done + count; ++k) {
            row(bound, k);
        }
        bound.run();
        done += count;
    }
}

void SqlStore::readChannels(Connection& connection, const std::vector<const std::string*>& ids,
                            std::set<std::pair<std::string, std::string>>& stored) {
    if (engine_ == Engine::PostgreSQL && !ids.empty()) {
        ArrayColumns column("t");
        for (const std::string* id : ids) {
            column.add(*id);
        }
        Bound& bound = statement(connection,
                                 "SELECT installation_id, name FROM installation_channels"
                                 " WHERE installation_id = ANY (CAST(:p0 AS TEXT[]))",
                                 "t", 2);
        column.addTo(bound);
        bound.each([&](const std::vector<std::string>& row) { stored.emplace(row[0], row[1]); });
        return;
    }
    size_t done = 0;
    while (done < ids.size()) {
        const size_t count = std::min<size_t>(ids.size() - done, kRowChunks[0]);
        std::string id, name;
        soci::statement rows(*connection.sql);
        rows.exchange(soci::into(id));
        rows.exchange(soci::into(name));
        std::vector<std::string> keys;
        keys.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            keys.push_back(*ids[done + k]);
        }
        for (std::string& key : keys) {
            rows.exchange(soci::use(key));
        }
        rows.alloc();
        rows.prepare("SELECT installation_id, name FROM installation_channels WHERE installation_id IN (" +
                         placeholders(0, count, 1, Form::List) + ")",
                     soci::details::st_one_time_query);
        rows.define_and_bind();
        rows.execute();
        while (rows.fetch()) {
            stored.emplace(id, name);
        }
        done += count;
    }
}

void SqlStore::applyWrites(Connection& connection, const std::vector<WriteOp*>& ops) {
    // Sorted by id: two instances writing the same installations lock them
    // in the same order.
    std::map<std::string, Folded> saves;
    std::vector<const WriteOp*> opens;
    for (const WriteOp* op : ops) {
        if (op->isOpen) {
            opens.push_back(op);
            continue;
        }
        const InstallationUpdate& update = op->update;
        Folded& folded = saves[update.installationId];
        if (update.deviceToken) {
            folded.deviceToken = update.deviceToken;
        }
        if (update.webPush) {
            folded.webPush = update.webPush;
        }
        if (update.channels) {
            std::vector<std::string> names = *update.channels;
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            folded.channels = std::move(names);
        }
        folded.updatedAt = std::max(folded.updatedAt, op->now);
    }

    if (!saves.empty()) {
        std::vector<std::pair<const std::string*, const Folded*>> rows;
        std::vector<std::pair<const std::string*, const WebPushSubscription*>> subscribed;
        std::vector<const std::string*> unsubscribed, rechanneled;
        std::vector<std::pair<const std::string*, const std::string*>> channelRows;
        for (const auto& [id, folded] : saves) {
            rows.emplace_back(&id, &folded);
            if (folded.webPush) {
                if (*folded.webPush) {
                    subscribed.emplace_back(&id, &**folded.webPush);
                } else {
                    unsubscribed.push_back(&id);
                }
            }
            if (folded.channels) {
                rechanneled.push_back(&id);
                for (const std::string& name : *folded.channels) {
                    channelRows.emplace_back(&id, &name);
                }
            }
        }
        // A token left out (NULL here) keeps the stored one.
        static const RowsWrite installations = insertRows(
            "INSERT INTO installations (id, device_token, updated_at)", "tni",
            " ON CONFLICT (id) DO UPDATE SET"
            " device_token = COALESCE(excluded.device_token, installations.device_token),"
            " updated_at = excluded.updated_at");
        writeRows(connection, installations, rows.size(), noLead, [&](auto& sink, size_t k) {
            sink.add(*rows[k].first).add(rows[k].second->deviceToken).add(rows[k].second->updatedAt);
        });
        static const RowsWrite subscriptions = insertRows(
            "INSERT INTO web_push_subscriptions (installation_id, endpoint, p256dh, auth)", "tttt",
            // The same subscription again writes nothing.
            " ON CONFLICT (installation_id) DO UPDATE SET endpoint = excluded.endpoint,"
            " p256dh = excluded.p256dh, auth = excluded.auth"
            " WHERE web_push_subscriptions.endpoint <> excluded.endpoint"
            " OR web_push_subscriptions.p256dh <> excluded.p256dh"
            " OR web_push_subscriptions.auth <> excluded.auth");
        writeRows(connection, subscriptions, subscribed.size(), noLead, [&](auto& sink, size_t k) {
            const WebPushSubscription& s = *subscribed[k].second;
            sink.add(*subscribed[k].first).add(s.endpoint).add(s.p256dh).add(s.auth);
        });
        static const RowsWrite unsubscribe{
            "DELETE FROM web_push_subscriptions WHERE installation_id IN (", ")", Form::List,
            "DELETE FROM web_push_subscriptions WHERE installation_id = ANY (CAST(:p0 AS TEXT[]))", "", "t"};
        writeRows(connection, unsubscribe, unsubscribed.size(), noLead,
                  [&](auto& sink, size_t k) { sink.add(*unsubscribed[k]); });

        // Channels: what is stored is read first, and only what differs is
        // written, so a save that repeats its channels writes none of them.
        std::set<std::pair<std::string, std::string>> stored;
        readChannels(connection, rechanneled, stored);
        std::vector<std::pair<const std::string*, const std::string*>> gone, added;
        for (const auto& pair : stored) {
            const Folded& folded = saves.at(pair.first);
            if (!std::binary_search(folded.channels->begin(), folded.channels->end(), pair.second)) {
                gone.emplace_back(&pair.first, &pair.second);
            }
        }
        for (const auto& row : channelRows) {
            if (stored.count({*row.first, *row.second}) == 0) {
                added.push_back(row);
            }
        }
        auto pairs = [](const std::vector<std::pair<const std::string*, const std::string*>>& list) {
            return [&list](auto& sink, size_t k) { sink.add(*list[k].first).add(*list[k].second); };
        };
        static const RowsWrite dropChannels{
            "DELETE FROM installation_channels WHERE ", "", Form::ChannelOf,
            "DELETE FROM installation_channels c"
            " USING unnest(CAST(:p0 AS TEXT[]), CAST(:p1 AS TEXT[])) AS gone (installation_id, name)"
            " WHERE c.installation_id = gone.installation_id AND c.name = gone.name",
            "", "tt"};
        writeRows(connection, dropChannels, gone.size(), noLead, pairs(gone));
        static const RowsWrite addChannels =
            insertRows("INSERT INTO installation_channels (installation_id, name)", "tt", " ON CONFLICT DO NOTHING");
        writeRows(connection, addChannels, added.size(), noLead, pairs(added));
    }

    static const RowsWrite appOpens =
        insertRows("INSERT INTO app_opens (installation_id, opened_at, day, detail)", "tiit", "");
    writeRows(connection, appOpens, opens.size(), noLead, [&](auto& sink, size_t k) {
        const WriteOp& op = *opens[k];
        sink.add(op.open.installationId).add(op.now).add(floorDiv(op.now, kDayMillis)).add(op.open.detailJson);
    });
}

// ---- Installations and stats ----

std::optional<InstallationSummary> SqlStore::installation(const std::string& installationId) {
    return withConnection([&](Connection& c) -> std::optional<InstallationSummary> {
        soci::session& sql = *c.sql;
        Transaction transaction(sql, engine_, Transaction::Kind::Read);
        InstallationSummary summary;
        summary.installationId = installationId;
        int token = 0, webPush = 0;
        int64_t updatedAt = 0;
        std::string id = installationId;
        soci::statement found =
            query(sql,
                  "SELECT CASE WHEN COALESCE(i.device_token, '') = '' THEN 0 ELSE 1 END,"
                  " CASE WHEN s.installation_id IS NULL THEN 0 ELSE 1 END, i.updated_at"
                  " FROM installations i LEFT JOIN web_push_subscriptions s ON s.installation_id = i.id"
                  " WHERE i.id = :id",
                  soci::into(token), soci::into(webPush), soci::into(updatedAt), soci::use(id));
        if (!found.execute(true)) {
            return std::nullopt;
        }
        summary.deviceToken = token != 0;
        summary.webPush = webPush != 0;
        summary.updatedAt = updatedAt;
        std::string name;
        soci::statement names =
            query(sql, "SELECT name FROM installation_channels WHERE installation_id = :id", soci::into(name),
                  soci::use(id));
        names.execute();
        while (names.fetch()) {
            summary.channels.push_back(name);
        }
        std::sort(summary.channels.begin(), summary.channels.end());
        transaction.commit();
        return summary;
    });
}

std::optional<WebPushSubscription> SqlStore::subscriptionOf(const std::string& installationId) {
    return withConnection([&](Connection& c) -> std::optional<WebPushSubscription> {
        WebPushSubscription subscription;
        std::string id = installationId;
        soci::statement found =
            query(*c.sql, "SELECT endpoint, p256dh, auth FROM web_push_subscriptions WHERE installation_id = :id",
                  soci::into(subscription.endpoint), soci::into(subscription.p256dh), soci::into(subscription.auth),
                  soci::use(id));
        if (!found.execute(true)) {
            return std::nullopt;
        }
        return subscription;
    });
}

std::vector<InstallationSummary> SqlStore::installations(const std::optional<std::string>& channel) {
    return withConnection([&](Connection& c) {
        soci::session& sql = *c.sql;
        Transaction transaction(sql, engine_, Transaction::Kind::Read);
        std::string name = channel.value_or(std::string());
        const std::string onChannel =
            channel ? " WHERE i.id IN (SELECT installation_id FROM installation_channels WHERE name = :name)" : "";
        std::vector<InstallationSummary> found;
        std::unordered_map<std::string, size_t> index;
        {
            std::string id;
            int token = 0, webPush = 0;
            int64_t updatedAt = 0;
            const std::string text =
                "SELECT i.id, CASE WHEN COALESCE(i.device_token, '') = '' THEN 0 ELSE 1 END,"
                " CASE WHEN s.installation_id IS NULL THEN 0 ELSE 1 END, i.updated_at"
                " FROM installations i LEFT JOIN web_push_subscriptions s ON s.installation_id = i.id" +
                onChannel;
            soci::statement rows = channel ? query(sql, text, soci::into(id), soci::into(token), soci::into(webPush),
                                                   soci::into(updatedAt), soci::use(name))
                                           : query(sql, text, soci::into(id), soci::into(token), soci::into(webPush),
                                                   soci::into(updatedAt));
            rows.execute();
            while (rows.fetch()) {
                InstallationSummary summary;
                summary.installationId = id;
                summary.deviceToken = token != 0;
                summary.webPush = webPush != 0;
                summary.updatedAt = updatedAt;
                index.emplace(id, found.size());
                found.push_back(std::move(summary));
            }
        }
        {
            std::string id, channelName;
            const std::string text =
                "SELECT c.installation_id, c.name FROM installation_channels c" +
                (channel ? std::string(" WHERE c.installation_id IN"
                                       " (SELECT installation_id FROM installation_channels WHERE name = :name)")
                         : std::string());
            soci::statement rows = channel ? query(sql, text, soci::into(id), soci::into(channelName), soci::use(name))
                                           : query(sql, text, soci::into(id), soci::into(channelName));
            rows.execute();
            while (rows.fetch()) {
                auto at = index.find(id);
                if (at != index.end()) {
                    found[at->second].channels.push_back(channelName);
                }
            }
        }
        transaction.commit();
        for (InstallationSummary& summary : found) {
            std::sort(summary.channels.begin(), summary.channels.end());
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.installationId < b.installationId; });
        return found;
    });
}

Stats SqlStore::stats(int64_t now, int days) {
    return withConnection([&](Connection& c) {
        soci::session& sql = *c.sql;
        Transaction transaction(sql, engine_, Transaction::Kind::Read);
        Stats stats;
        sql << "SELECT COUNT(*) FROM installations", soci::into(stats.total);
        sql << "SELECT COUNT(*) FROM web_push_subscriptions", soci::into(stats.webPush);
        sql << "SELECT COUNT(*) FROM installations WHERE device_token <> ''", soci::into(stats.deviceToken);
        sql << "SELECT COUNT(*) FROM installations i WHERE COALESCE(i.device_token, '') = ''"
               " AND NOT EXISTS (SELECT 1 FROM web_push_subscriptions s WHERE s.installation_id = i.id)",
            soci::into(stats.unreachable);
        {
            std::string name;
            int64_t count = 0;
            soci::statement rows = query(sql, "SELECT name, COUNT(*) FROM installation_channels GROUP BY name",
                                         soci::into(name), soci::into(count));
            rows.execute();
            while (rows.fetch()) {
                stats.channels.emplace_back(name, count);
            }
            std::sort(stats.channels.begin(), stats.channels.end());
        }
        if (days > 0) {
            int64_t last = floorDiv(now, kDayMillis);
            int64_t first = last - days + 1;
            std::map<int64_t, int64_t> byDay;
            int64_t day = 0, count = 0;
            soci::statement rows =
                query(sql, "SELECT day, COUNT(*) FROM app_opens WHERE day >= :first AND day <= :last GROUP BY day",
                      soci::into(day), soci::into(count), soci::use(first), soci::use(last));
            rows.execute();
            while (rows.fetch()) {
                byDay[day] = count;
            }
            for (int64_t d = first; d <= last; ++d) {
                auto at = byDay.find(d);
                stats.appOpensByDay.emplace_back(dayText(d), at == byDay.end() ? 0 : at->second);
            }
        }
        transaction.commit();
        return stats;
    });
}

std::vector<AppOpen> SqlStore::appOpens(const std::string& installationId) {
    return withConnection([&](Connection& c) {
        std::vector<AppOpen> opens;
        std::string id = installationId, detail;
        soci::statement rows = query(*c.sql, "SELECT detail FROM app_opens WHERE installation_id = :id ORDER BY id",
                                     soci::into(detail), soci::use(id));
        rows.execute();
        while (rows.fetch()) {
            opens.push_back(AppOpen{installationId, detail});
        }
        return opens;
    });
}

// ---- Pushes and their deliveries ----

Store::NewPush SqlStore::createPush(const std::string& alert, const std::optional<std::string>& channel,
                                    const std::string& payloadJson, int64_t now) {
    return withConnection([&](Connection& c) {
        soci::session& sql = *c.sql;
        auto turn = writeTurn();
        Transaction transaction(sql, engine_);
        NewPush created;
        std::string alertText = alert, payload = payloadJson, channelName = channel.value_or(std::string());
        soci::indicator channelFlag = channel ? soci::i_ok : soci::i_null;
        int64_t createdAt = now;
        sql << "INSERT INTO pushes (alert, channel, payload, created_at) VALUES (:alert, :channel, :payload, :now)"
               " RETURNING id",
            soci::use(alertText), soci::use(channelName, channelFlag), soci::use(payload), soci::use(createdAt),
            soci::into(created.id);
        // Each installation's state from what it has now; its subscription
        // is copied in (see the deliveries table in Schema.cpp).
        const std::string text =
            "INSERT INTO deliveries (push_id, installation_id, state, endpoint, p256dh, auth, next_attempt_at)"
            " SELECT CAST(:push AS BIGINT), i.id,"
            " CASE WHEN s.installation_id IS NOT NULL THEN " +
            std::to_string(kPending) + " WHEN COALESCE(i.device_token, '') <> '' THEN " + std::to_string(kNoProvider) +
            " ELSE " + std::to_string(kUnreachable) +
            " END,"
            " COALESCE(s.endpoint, ''), COALESCE(s.p256dh, ''), COALESCE(s.auth, ''), CAST(:now AS BIGINT)"
            " FROM installations i LEFT JOIN web_push_subscriptions s ON s.installation_id = i.id" +
            (channel ? " WHERE i.id IN (SELECT installation_id FROM installation_channels WHERE name = :channel)"
                     : "");
        soci::statement insert =
            channel ? query(sql, text, soci::use(created.id), soci::use(createdAt), soci::use(channelName))
                    : query(sql, text, soci::use(created.id), soci::use(createdAt));
        insert.execute(true);
        created.recipients = insert.get_affected_rows();
        transaction.commit();
        {
            std::lock_guard lock(payloadsMutex_);
            payloads_[created.id] = payloadJson;
        }
        return created;
    });
}

void SqlStore::countDeliveries(Connection& c, PushCounts& counts) {
    int state = 0;
    int64_t count = 0, id = counts.id;
    soci::statement rows =
        query(*c.sql, "SELECT state, COUNT(*) FROM deliveries WHERE push_id = :id GROUP BY state", soci::into(state),
              soci::into(count), soci::use(id));
    rows.execute();
    while (rows.fetch()) {
        counts.recipients += count;
        switch (state) {
        case kPending: counts.pending += count; break;
        case kSent: counts.sent += count; break;
        case kFailed: counts.failed += count; break;
        case kGone: counts.gone += count; break;
        case kNoProvider: counts.noProvider += count; break;
        case kUnreachable: counts.unreachable += count; break;
        default: break;
        }
    }
}

std::optional<PushCounts> SqlStore::push(int64_t id) {
    return withConnection([&](Connection& c) -> std::optional<PushCounts> {
        Transaction transaction(*c.sql, engine_, Transaction::Kind::Read);
        PushCounts counts;
        std::string channel;
        soci::indicator channelFlag = soci::i_null;
        int64_t key = id;
        soci::statement found =
            query(*c.sql, "SELECT id, alert, channel, created_at FROM pushes WHERE id = :id", soci::into(counts.id),
                  soci::into(counts.alert), soci::into(channel, channelFlag), soci::into(counts.createdAt),
                  soci::use(key));
        if (!found.execute(true)) {
            return std::nullopt;
        }
        if (channelFlag == soci::i_ok) {
            counts.channel = channel;
        }
        countDeliveries(c, counts);
        transaction.commit();
        return counts;
    });
}

std::vector<PushCounts> SqlStore::recentPushes(size_t limit) {
    return withConnection([&](Connection& c) {
        Transaction transaction(*c.sql, engine_, Transaction::Kind::Read);
        std::vector<PushCounts> pushes;
        PushCounts row;
        std::string channel;
        soci::indicator channelFlag = soci::i_null;
        int64_t count = static_cast<int64_t>(std::min<size_t>(limit, 1'000'000));
        soci::statement rows = query(*c.sql,
                                     "SELECT id, alert, channel, created_at FROM pushes ORDER BY id DESC LIMIT :n",
                                     soci::into(row.id), soci::into(row.alert), soci::into(channel, channelFlag),
                                     soci::into(row.createdAt), soci::use(count));
        rows.execute();
        while (rows.fetch()) {
            PushCounts counts;
            counts.id = row.id;
            counts.alert = row.alert;
            counts.createdAt = row.createdAt;
            if (channelFlag == soci::i_ok) {
                counts.channel = channel;
            }
            pushes.push_back(std::move(counts));
        }
        for (PushCounts& counts : pushes) {
            countDeliveries(c, counts);
        }
        transaction.commit();
        return pushes;
    });
}

std::string SqlStore::payloadOf(Connection& c, int64_t pushId) {
    {
        std::lock_guard lock(payloadsMutex_);
        auto found = payloads_.find(pushId);
        if (found != payloads_.end()) {
            return found->second;
        }
    }
    std::string payload;
    int64_t id = pushId;
    *c.sql << "SELECT payload FROM pushes WHERE id = :id", soci::into(payload), soci::use(id);
    std::lock_guard lock(payloadsMutex_);
    if (payloads_.size() > 256) {
        payloads_.clear();
    }
    payloads_[pushId] = payload;
    return payload;
}

std::vector<Delivery> SqlStore::claimDeliveries(size_t max, int64_t now, std::chrono::milliseconds lease) {
    if (max == 0) {
        return {};
    }
    return withConnection([&](Connection& c) {
        soci::session& sql = *c.sql;
        int64_t until = now + lease.count(), due = now, limit = static_cast<int64_t>(max);
        std::vector<int64_t> ids(max), pushIds(max);
        std::vector<std::string> installations(max), endpoints(max), p256dhs(max), auths(max);
        std::vector<int> attempts(max);
        // A taken delivery is due again when its lease runs out: the claim
        // moves next_attempt_at there, and the queue's index is on it alone.
        const std::string lock = engine_ == Engine::PostgreSQL ? " FOR UPDATE SKIP LOCKED" : "";
        const std::string text =
            "UPDATE deliveries SET lease_until = :until, next_attempt_at = :until2"
            " WHERE id IN (SELECT id FROM deliveries WHERE state = 0 AND next_attempt_at <= :now"
            " ORDER BY next_attempt_at LIMIT :limit" +
            lock + ") RETURNING id, push_id, installation_id, endpoint, p256dh, auth, attempts";
        {
            // PostgreSQL: the one statement is its own transaction, and the
            // rows it locks are skipped by any other instance's claim.
            // SQLite: BEGIN IMMEDIATE, the process's one writer at a time.
            auto turn = writeTurn();
            std::optional<Transaction> transaction;
            if (engine_ == Engine::SQLite) {
                transaction.emplace(sql, engine_);
            }
            {
                soci::statement claim = query(sql, text, soci::use(until), soci::use(until), soci::use(due),
                                              soci::use(limit), soci::into(ids), soci::into(pushIds),
                                              soci::into(installations), soci::into(endpoints), soci::into(p256dhs),
                                              soci::into(auths), soci::into(attempts));
                if (!claim.execute(true)) {
                    ids.clear();
                }
            }
            if (transaction) {
                transaction->commit();
            }
        }
        std::vector<Delivery> claimed;
        claimed.reserve(ids.size());
        for (size_t k = 0; k < ids.size(); ++k) {
            Delivery delivery;
            delivery.id = ids[k];
            delivery.pushId = pushIds[k];
            delivery.installationId = std::move(installations[k]);
            delivery.subscription = {std::move(endpoints[k]), std::move(p256dhs[k]), std::move(auths[k])};
            delivery.attempts = attempts[k];
            claimed.push_back(std::move(delivery));
        }
        std::sort(claimed.begin(), claimed.end(), [](const Delivery& a, const Delivery& b) { return a.id < b.id; });
        for (Delivery& delivery : claimed) {
            delivery.payload = payloadOf(c, delivery.pushId);
        }
        return claimed;
    });
}

void SqlStore::finishDeliveries(const std::vector<DeliveryOutcome>& outcomes, int64_t now) {
    if (outcomes.empty()) {
        return;
    }
    withConnection([&](Connection& c) {
        std::vector<int64_t> sent;
        for (const DeliveryOutcome& outcome : outcomes) {
            if (outcome.kind == DeliveryOutcome::Kind::Sent) {
                sent.push_back(outcome.id);
            }
        }
        auto turn = writeTurn();
        Transaction transaction(*c.sql, engine_);
        // Only a delivery still pending is finished: one whose lease ran out
        // and that another taker finished first stays as that one left it.
        static const std::string sentHead = "UPDATE deliveries SET state = " + std::to_string(kSent) +
                                            ", attempts = attempts + 1, lease_until = 0, finished_at = :p0"
                                            " WHERE state = 0 AND id";
        static const RowsWrite finishSent{sentHead + " IN (", ")", Form::List,
                                          sentHead + " = ANY (CAST(:p1 AS BIGINT[]))", "i", "i"};
        writeRows(
            c, finishSent, sent.size(), [&](Bound& bound) { bound.add(now); },
            [&](auto& sink, size_t k) { sink.add(sent[k]); });
        for (const DeliveryOutcome& outcome : outcomes) {
            switch (outcome.kind) {
            case DeliveryOutcome::Kind::Sent: break;
            case DeliveryOutcome::Kind::Failed:
                statement(c,
                          "UPDATE deliveries SET state = " + std::to_string(kFailed) +
                              ", attempts = attempts + 1, lease_until = 0, finished_at = :p0, error = :p1"
                              " WHERE state = 0 AND id = :p2",
                          "iti")
                    .add(now)
                    .add(outcome.error)
                    .add(outcome.id)
                    .run();
                break;
            case DeliveryOutcome::Kind::Gone: {
                // The subscription it was sent to is gone: deleted from its
                // installation, unless the installation has a new one since.
                const int64_t changed =
                    statement(c,
                              "UPDATE deliveries SET state = " + std::to_string(kGone) +
                                  ", attempts = attempts + 1, lease_until = 0, finished_at = :p0"
                                  " WHERE state = 0 AND id = :p1",
                              "ii")
                        .add(now)
                        .add(outcome.id)
                        .run();
                if (changed > 0) {
                    statement(c,
                              "DELETE FROM web_push_subscriptions WHERE (installation_id, endpoint) IN"
                              " (SELECT installation_id, endpoint FROM deliveries WHERE id = :p0)",
                              "i")
                        .add(outcome.id)
                        .run();
                }
                break;
            }
            case DeliveryOutcome::Kind::Retry:
                statement(c,
                          "UPDATE deliveries SET attempts = attempts + 1, next_attempt_at = :p0, lease_until = 0"
                          " WHERE state = 0 AND id = :p1",
                          "ii")
                    .add(outcome.retryAt)
                    .add(outcome.id)
                    .run();
                break;
            }
        }
        transaction.commit();
    });
}

std::optional<int64_t> SqlStore::nextDue() {
    return withConnection([&](Connection& c) -> std::optional<int64_t> {
        int64_t due = 0;
        soci::indicator flag = soci::i_null;
        *c.sql << "SELECT MIN(next_attempt_at) FROM deliveries WHERE state = 0", soci::into(due, flag);
        if (flag != soci::i_ok) {
            return std::nullopt;
        }
        return due;
    });
}

std::string SqlStore::keptValue(const std::string& name, const std::function<std::string()>& make) {
    auto stored = [&](Connection& c) -> std::optional<std::string> {
        std::string key = name, value;
        soci::statement found =
            query(*c.sql, "SELECT value FROM kept_values WHERE name = :name", soci::into(value), soci::use(key));
        if (!found.execute(true)) {
            return std::nullopt;
        }
        return value;
    };
    if (auto value = withConnection(stored)) {
        return *value;
    }
    std::string made = make();
    return withConnection([&](Connection& c) {
        {
            auto turn = writeTurn();
            Transaction transaction(*c.sql, engine_);
            std::string key = name;
            int64_t at = wallMillis();
            // The first stored stays: an instance racing this one may have
            // stored its own since the look above, and then both answer that.
            *c.sql << "INSERT INTO kept_values (name, value, created_at) VALUES (:name, :value, :at)"
                      " ON CONFLICT (name) DO NOTHING",
                soci::use(key), soci::use(made), soci::use(at);
            transaction.commit();
        }
        if (auto value = stored(c)) {
            return *value;
        }
        throw StoreError("storage: the kept value " + name + " was stored and then not found");
    });
}

} // namespace

// ---- The factory ----

int Store::currentSchemaVersion() {
    return storage::migrations().back().version;
}

std::unique_ptr<Store> Store::open(const std::string& database, const std::filesystem::path& dataDir,
                                   size_t connections) {
    connections = std::max<size_t>(connections, 1);
    if (database.empty()) {
        std::error_code error;
        std::filesystem::create_directories(dataDir, error);
        if (error) {
            throw StoreError("cannot make the data folder " + dataDir.string() + ": " + error.message());
        }
        return std::make_unique<SqlStore>(Engine::SQLite, (dataDir / "lardera.sqlite3").string(), connections);
    }
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
        return std::make_unique<SqlStore>(Engine::PostgreSQL, database, connections);
    }
    throw StoreError("the database setting must be empty (SQLite in the data folder) or a PostgreSQL address, "
                     "postgresql://[user[:password]@][host][:port][/dbname][?param=value…]");
}

} // namespace backend
