/*
 * Gives each storage test a database and folder of its own, and turns the Store's callback-style
 * writes into blocking calls. SetUp picks the engine from the test parameter: SQLite needs only a
 * temporary folder, while PostgreSQL also gets a new database on a server that the whole run
 * shares. open() and raw() then reach that same database through the members SetUp filled, so they
 * only make sense after it. TearDown removes the folder after each test; the server is stopped
 * once, by a global environment that main registers.
 */
#include "StoreTestSupport.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace backend::testing {

namespace {

// The PostgreSQL server of this program, started at the first test that asks
// for it, stopped when the program ends.
class PostgresServer {
public:
    static PostgresServer& instance() {
        static PostgresServer server;
        return server;
    }

    // Empty when it could not be started: then reason() says why.
    const std::string& folder() {
        start();
        return folder_;
    }
    const std::string& reason() const { return reason_; }

    std::string address(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + folder_ + "&user=postgres";
    }

    void stop() {
        if (!folder_.empty()) {
            const std::string command = "'" + std::string(LARDERA_TEST_POSTGRES) + "' stop '" + folder_ + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "could not stop the test PostgreSQL in %s\n", folder_.c_str());
            }
            // A second stop() then does nothing. As tried_ stays true, the server is not started
            // again either.
            folder_.clear();
        }
    }

private:
    void start() {
        if (tried_) {
            return;
        }
        // Set before the attempt, so a failed start is not repeated: later tests fail at once with
        // the same reason.
        tried_ = true;
        // Stopped with this program, should it end without its tear-down.
        const std::string command =
            "'" + std::string(LARDERA_TEST_POSTGRES) + "' start --stop-with " + std::to_string(getpid()) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            reason_ = "cannot run " + std::string(LARDERA_TEST_POSTGRES);
            return;
        }
        std::string output;
        std::array<char, 4096> buffer{};
        // Read to the end before pclose, which waits for the command to exit. A read of 0 bytes
        // ends the loop.
        while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
            output.append(buffer.data(), n);
        }
        const int status = pclose(pipe);
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
            output.pop_back();
        }
        const size_t lineStart = output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1;
        const std::string lastLine = output.substr(lineStart);
        const std::string prefix = "postgresql:///postgres?host=";
        if (status != 0 || lastLine.rfind(prefix, 0) != 0) {
            reason_ = "the test PostgreSQL (" + std::string(LARDERA_TEST_POSTGRES) + ") did not start: " + output;
            return;
        }
        std::string folder = lastLine.substr(prefix.size());
        // Without an '&', find gives npos and the whole rest is kept.
        folder = folder.substr(0, folder.find('&'));
        folder_ = folder;
    }

    bool tried_ = false;
    std::string folder_;
    std::string reason_;
};

class StopPostgres : public ::testing::Environment {
public:
    // In a run that never asked for PostgreSQL this only creates the idle object, and stop() finds
    // no folder.
    void TearDown() override { PostgresServer::instance().stop(); }
};

std::atomic<int> databases{0};

} // namespace

void StoreTest::SetUp() {
    if (engine() == Engine::SQLite) {
        // mkdtemp replaces the X's in place, so the string afterwards holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "lardera-storage-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            FAIL() << "cannot make a temporary folder";
        }
        dataDir_ = pattern;
        database_.clear();
        return;
    }
    PostgresServer& server = PostgresServer::instance();
    if (server.folder().empty()) {
        FAIL() << server.reason();
    }
    // A database of its own for each test.
    const std::string name = "storage_test_" + std::to_string(++databases);
    // CREATE DATABASE has to be sent over a connection to a database that already exists, here
    // "postgres".
    soci::session admin(soci::postgresql, server.address("postgres"));
    admin << "CREATE DATABASE " + name;
    database_ = server.address(name);
    std::string pattern = (std::filesystem::temp_directory_path() / "lardera-storage-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        FAIL() << "cannot make a temporary folder";
    }
    dataDir_ = pattern;
}

void StoreTest::TearDown() {
    // Still empty if SetUp failed before making the folder. The error_code overload keeps a failed
    // removal from throwing.
    if (!dataDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir_, ignored);
    }
}

std::unique_ptr<Store> StoreTest::open(size_t connections) const {
    return Store::open(database_, dataDir_, connections);
}

std::unique_ptr<soci::session> StoreTest::raw() const {
    if (engine() == Engine::SQLite) {
        // SQLite keeps this setting per connection, so each new session has to turn it on.
        auto sql = std::make_unique<soci::session>(soci::sqlite3,
                                                   "db=\"" + (dataDir_ / "lardera.sqlite3").string() + "\" timeout=30");
        *sql << "PRAGMA foreign_keys = ON";
        return sql;
    }
    return std::make_unique<soci::session>(soci::postgresql, database_);
}

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
}

namespace {
std::exception_ptr wait(const std::function<void(Store::Done)>& write) {
    // A promise can only be moved; sharing it keeps the lambda copyable. The callback must come
    // once, as a second set_value would throw.
    auto answered = std::make_shared<std::promise<std::exception_ptr>>();
    auto answer = answered->get_future();
    write([answered](std::exception_ptr error) { answered->set_value(error); });
    return answer.get();
}
} // namespace

std::exception_ptr save(Store& store, InstallationUpdate update, int64_t now) {
    // Capturing by reference works because wait() calls the lambda before it returns, and only
    // once, which the move of update relies on.
    return wait([&](Store::Done done) { store.saveInstallation(std::move(update), now, std::move(done)); });
}

std::exception_ptr appOpen(Store& store, AppOpen open, int64_t now) {
    return wait([&](Store::Done done) { store.recordAppOpen(std::move(open), now, std::move(done)); });
}

void saveOrFail(Store& store, InstallationUpdate update, int64_t now) {
    // Copied first, because update is moved from before the message needs the id.
    const std::string id = update.installationId;
    std::exception_ptr error = save(store, std::move(update), now);
    // ASSERT_EQ leaves only this function; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_EQ(error, nullptr) << "saving " << id << ": " << messageOf(error);
}

InstallationUpdate withWebPush(const std::string& id, const std::string& endpoint) {
    InstallationUpdate update;
    update.installationId = id;
    update.webPush = WebPushSubscription{endpoint, "p256dh-of-" + id, "auth-of-" + id};
    return update;
}

std::string messageOf(std::exception_ptr error) {
    if (!error) {
        return "no error";
    }
    // An exception_ptr can't be read directly, so it is rethrown to reach what().
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

} // namespace backend::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new backend::testing::StopPostgres);
    // The environment must be registered before this call. GoogleTest owns and deletes it, and
    // runs its TearDown after the last test.
    return RUN_ALL_TESTS();
}
