// Store over SOCI: SQLite in the data folder, or PostgreSQL. One text of SQL
// for both engines wherever the two agree (the upserts are INSERT … ON
// CONFLICT, which both take); where they differ (the queue's claim, the
// transactions' start, the auto-numbered keys) each has its own. Every value
// is bound (soci::use); a statement's text is built only from counts of
// placeholders, never from values.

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
// Rows per multi-row statement: a group is written in statements of these
// sizes, largest first, so a few texts per kind are ever prepared.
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

// A statement with its bound values. Each placeholder has a slot (a 64-bit
// integer, a text, or a text that may be NULL) whose address never moves, so
// a statement prepared once takes new values at each run. Filled in order:
// reset(), then one add() per placeholder, then run().
class Bound {
public:
    // shape: one letter per placeholder, in order: 'i' integer, 't' text,
    // 'n' text or NULL. Reused: prepared once and kept (SQLite only: a
    // PostgreSQL statement prepared on the server is deallocated by SOCI when
    // it goes, and a failure there would end the program), else run once.
    Bound(soci::session& sql, const std::string& query, std::string_view shape, bool reused)
        : slots_(shape.size()), statement_(sql) {
        for (size_t k = 0; k < shape.size(); ++k) {
            Slot& slot = slots_[k];
            slot.kind = shape[k];
            if (slot.kind == 'i') {
                statement_.exchange(soci::use(slot.integer));
            } else if (slot.kind == 'n') {
                statement_.exchange(soci::use(slot.text, slot.flag));
            } else {
                statement_.exchange(soci::use(slot.text));
            }
        }
        statement_.alloc();
        statement_.prepare(query, reused ? soci::details::st_repeatable_query : soci::details::st_one_time_query);
        statement_.define_and_bind();
    }

    Bound& reset() {
        next_ = 0;
        return *this;
    }
    Bound& add(int64_t value) {
        slots_.at(next_++).integer = value;
        return *this;
    }
    Bound& add(const std::string& value) {
        Slot& slot = slots_.at(next_++);
        slot.text = value;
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
        if (next_ != slots_.size()) {
            throw StoreError("storage: a statement was given " + std::to_string(next_) + " values for " +
                             std::to_string(slots_.size()) + " placeholders");
        }
        statement_.execute(true);
        return statement_.get_affected_rows();
    }

private:
    struct Slot {
        char kind = 't';
        int64_t integer = 0;
        std::string text;
        soci::indicator flag = soci::i_ok;
    };
    std::vector<Slot> slots_;  // sized once: the bound addresses stay
    soci::statement statement_;
    size_t next_ = 0;
};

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

// One session and the statements kept on it.
struct Connection {
    soci::session* sql = nullptr;
    bool writer = false;
    std::map<std::string, std::unique_ptr<Bound>, std::less<>> kept;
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
    // A statement kept on the connection (SQLite), or a new one to run once.
    Bound& statement(Connection& connection, const std::string& text, std::string_view shape,
                     std::unique_ptr<Bound>& once);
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
    template <typename Fill>
    void writeRows(Connection& connection, const std::string& head, const std::string& tail, std::string_view rowShape,
                   size_t rows, Form form, const std::string& leadShape, Fill&& fill);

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
        // planner then guesses that a list of 64 installations matches a
        // third of installation_channels and scans it whole at every group:
        // keep the writer on the indexes.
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
    writer_.kept.clear();
    for (Connection& connection : pooled_) {
        connection.kept.clear();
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
                           std::unique_ptr<Bound>& once) {
    if (engine_ != Engine::SQLite) {
        once = std::make_unique<Bound>(*connection.sql, text, shape, false);
        return once->reset();
    }
    auto found = connection.kept.find(text);
    if (found == connection.kept.end()) {
        found = connection.kept.emplace(text, std::make_unique<Bound>(*connection.sql, text, shape, true)).first;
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

// Rows in statements of kRowChunks' sizes: HEAD, then `rows` groups of
// placeholders of rowShape (after the leading placeholders of leadShape,
// which `fill` gives first), then TAIL. fill(bound, first, count) adds the
// values of the lead and of rows [first, first + count).
template <typename Fill>
void SqlStore::writeRows(Connection& connection, const std::string& head, const std::string& tail,
                         std::string_view rowShape, size_t rows, Form form, const std::string& leadShape,
                         Fill&& fill) {
    size_t done = 0;
    while (done < rows) {
        size_t count = 1;
        for (size_t chunk : kRowChunks) {
            if (chunk <= rows - done) {
                count = chunk;
                break;
            }
        }
        std::string shape = leadShape;
        for (size_t k = 0; k < count; ++k) {
            shape += rowShape;
        }
        const std::string text = head + placeholders(leadShape.size(), count, rowShape.size(), form) + tail;
        std::unique_ptr<Bound> once;
        Bound& bound = statement(connection, text, shape, once);
        fill(bound, done, count);
        bound.run();
        done += count;
    }
}

void SqlStore::readChannels(Connection& connection, const std::vector<const std::string*>& ids,
                            std::set<std::pair<std::string, std::string>>& stored) {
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
        writeRows(connection, "INSERT INTO installations (id, device_token, updated_at) VALUES ",
                  " ON CONFLICT (id) DO UPDATE SET"
                  " device_token = COALESCE(excluded.device_token, installations.device_token),"
                  " updated_at = excluded.updated_at",
                  "tni", rows.size(), Form::Values, "", [&](Bound& bound, size_t first, size_t count) {
                      for (size_t k = first; k < first + count; ++k) {
                          bound.add(*rows[k].first).add(rows[k].second->deviceToken).add(rows[k].second->updatedAt);
                      }
                  });
        writeRows(connection,
                  "INSERT INTO web_push_subscriptions (installation_id, endpoint, p256dh, auth) VALUES ",
                  // The same subscription again writes nothing.
                  " ON CONFLICT (installation_id) DO UPDATE SET endpoint = excluded.endpoint,"
                  " p256dh = excluded.p256dh, auth = excluded.auth"
                  " WHERE web_push_subscriptions.endpoint <> excluded.endpoint"
                  " OR web_push_subscriptions.p256dh <> excluded.p256dh"
                  " OR web_push_subscriptions.auth <> excluded.auth",
                  "tttt", subscribed.size(), Form::Values, "", [&](Bound& bound, size_t first, size_t count) {
                      for (size_t k = first; k < first + count; ++k) {
                          const WebPushSubscription& s = *subscribed[k].second;
                          bound.add(*subscribed[k].first).add(s.endpoint).add(s.p256dh).add(s.auth);
                      }
                  });
        auto idList = [](const std::vector<const std::string*>& ids) {
            return [&ids](Bound& bound, size_t first, size_t count) {
                for (size_t k = first; k < first + count; ++k) {
                    bound.add(*ids[k]);
                }
            };
        };
        writeRows(connection, "DELETE FROM web_push_subscriptions WHERE installation_id IN (", ")", "t",
                  unsubscribed.size(), Form::List, "", idList(unsubscribed));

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
            return [&list](Bound& bound, size_t first, size_t count) {
                for (size_t k = first; k < first + count; ++k) {
                    bound.add(*list[k].first).add(*list[k].second);
                }
            };
        };
        writeRows(connection, "DELETE FROM installation_channels WHERE ", "", "tt", gone.size(), Form::ChannelOf, "",
                  pairs(gone));
        writeRows(connection, "INSERT INTO installation_channels (installation_id, name) VALUES ",
                  " ON CONFLICT DO NOTHING", "tt", added.size(), Form::Values, "", pairs(added));
    }

    writeRows(connection, "INSERT INTO app_opens (installation_id, opened_at, day, detail) VALUES ", "", "tiit",
              opens.size(), Form::Values, "", [&](Bound& bound, size_t first, size_t count) {
                  for (size_t k = first; k < first + count; ++k) {
                      const WriteOp& op = *opens[k];
                      bound.add(op.open.installationId).add(op.now).add(floorDiv(op.now, kDayMillis));
                      bound.add(op.open.detailJson);
                  }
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
        writeRows(c,
                  "UPDATE deliveries SET state = " + std::to_string(kSent) +
                      ", attempts = attempts + 1, lease_until = 0, finished_at = :p0"
                      " WHERE state = 0 AND id IN (",
                  ")", "i", sent.size(), Form::List, "i", [&](Bound& bound, size_t first, size_t count) {
                      bound.add(now);
                      for (size_t k = first; k < first + count; ++k) {
                          bound.add(sent[k]);
                      }
                  });
        for (const DeliveryOutcome& outcome : outcomes) {
            std::unique_ptr<Bound> once;
            switch (outcome.kind) {
            case DeliveryOutcome::Kind::Sent: break;
            case DeliveryOutcome::Kind::Failed:
                statement(c,
                          "UPDATE deliveries SET state = " + std::to_string(kFailed) +
                              ", attempts = attempts + 1, lease_until = 0, finished_at = :p0, error = :p1"
                              " WHERE state = 0 AND id = :p2",
                          "iti", once)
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
                              "ii", once)
                        .add(now)
                        .add(outcome.id)
                        .run();
                if (changed > 0) {
                    std::unique_ptr<Bound> deleteOnce;
                    statement(c,
                              "DELETE FROM web_push_subscriptions WHERE (installation_id, endpoint) IN"
                              " (SELECT installation_id, endpoint FROM deliveries WHERE id = :p0)",
                              "i", deleteOnce)
                        .add(outcome.id)
                        .run();
                }
                break;
            }
            case DeliveryOutcome::Kind::Retry:
                statement(c,
                          "UPDATE deliveries SET attempts = attempts + 1, next_attempt_at = :p0, lease_until = 0"
                          " WHERE state = 0 AND id = :p1",
                          "ii", once)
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
