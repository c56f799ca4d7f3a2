#pragma once
// What the storage tests share: a fresh database for each test on either
// engine (SQLite in a temporary folder; PostgreSQL: a new database on the
// server the program started once through tests/service/test-postgres), a
// direct SOCI session on it for what the Store does not show, and waits for
// the Store's grouped writes.

#include "storage/Store.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace backend::testing {

enum class Engine { SQLite, PostgreSQL };
inline void PrintTo(Engine engine, std::ostream* os) {
    *os << (engine == Engine::SQLite ? "SQLite" : "PostgreSQL");
}

// 2027-01-15T08:00:00Z.
inline constexpr int64_t kNow = 1'800'000'000'000;
inline constexpr int64_t kDay = 86'400'000;

class StoreTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override;
    void TearDown() override;

    Engine engine() const { return GetParam(); }
    // The Store's `database` and `dataDir` for this test's database.
    const std::string& database() const { return database_; }
    const std::filesystem::path& dataDir() const { return dataDir_; }
    std::unique_ptr<Store> open(size_t connections = 4) const;
    // A session of its own on the same database, beside any Store.
    std::unique_ptr<soci::session> raw() const;

private:
    std::string database_;
    std::filesystem::path dataDir_;
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info);

// Each waits for the write's answer: nullptr once committed.
std::exception_ptr save(Store& store, InstallationUpdate update, int64_t now = kNow);
std::exception_ptr appOpen(Store& store, AppOpen open, int64_t now = kNow);
void saveOrFail(Store& store, InstallationUpdate update, int64_t now = kNow);

InstallationUpdate withWebPush(const std::string& id, const std::string& endpoint = "https://push.example/1");
std::string messageOf(std::exception_ptr error);

} // namespace backend::testing

#define LARDERA_BOTH_ENGINES(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(BothEngines, suite,                                                                  \
                             ::testing::Values(::backend::testing::Engine::SQLite,                                \
                                               ::backend::testing::Engine::PostgreSQL),                           \
                             ::backend::testing::engineName)
