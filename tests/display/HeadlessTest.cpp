// `lardera --headless` as a tool uses it: events on standard input, console
// lines on standard output, the last snapshot in a file.

#include "json/JSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. A status of -1 means it has no exit code to report.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the file byte for byte, so NULs and line ends survive for comparison. A file that cannot
// be opened reads as an empty string, which is why the tests check the exit status before they
// look at what was written.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Headless : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep tests apart when they run at the same
        // time in separate processes.
        dir_ = fs::temp_directory_path() / ("lardera-headless-" + std::to_string(::getpid()) + "-"
                                            + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program through the shell with its three standard streams tied to files, and
    // returns once it has exited. The arguments go into the command line as they are, so the shell
    // splits them at spaces.
    Outcome run(const std::string& args, const std::string& input)
    {
        fs::path in = dir_ / "events.jsonl", out = dir_ / "out.txt", err = dir_ / "err.txt";
        // The stream is a temporary: it is closed at the end of this statement, so the input is
        // complete on disk before the program starts.
        std::ofstream(in) << input;
        std::string cmd = std::string(LARDERA_BINARY_DIR) + "/lardera " + args + " < " + in.string() + " > " + out.string()
                          + " 2> " + err.string();
        int raw = std::system(cmd.c_str());
        Outcome r;
        // std::system returns a wait status rather than the exit code. On Linux an exit with 2
        // comes back as 512, and WEXITSTATUS turns that into 2 again.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        return r;
    }

    fs::path dir_;
};

TEST_F(Headless, RunsAScriptAndWritesTheLastSnapshot)
{
    fs::path snap = dir_ / "snap.json";
    // The empty line between the two events must be skipped, not refused as a bad event.
    Outcome r = run("--headless --snapshot " + snap.string(),
                "{\"type\":\"tap\",\"target\":\"menuButton\"}\n\n{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":2,\"scope\":\"menu\"}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value s = json::Value::parse(readFile(snap));
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());
    EXPECT_EQ(s["front"]["title"].isString(), true);
    // Standard output carries the application's console lines only.
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_EQ(line.find("Lardera display"), std::string::npos);
}

TEST_F(Headless, StopsWithStatusOneAtABadLineNamingIt)
{
    // The first line is a good event, so the 2 in the message shows that lines are counted from
    // one and that the run got past the first.
    Outcome r = run("--headless", "{\"type\":\"tap\",\"target\":\"menuButton\"}\n{\"type\":\"tap\",\"target\":\"ghost\"}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ghost"), std::string::npos) << r.err;
}

TEST_F(Headless, ARecordedSessionReplaysToTheSameSnapshot)
{
    fs::path record = dir_ / "session.jsonl", first = dir_ / "a.json", second = dir_ / "b.json";
    Outcome a = run("--headless --record " + record.string() + " --snapshot " + first.string(),
                "{\"type\":\"tap\",\"target\":\"menuButton\"}\n{\"type\":\"selectRow\",\"target\":\"tableView\",\"row\":4,\"scope\":\"menu\"}\n");
    ASSERT_EQ(a.status, 0) << a.err;
    // The second run is fed the recording, not the original script. Equal snapshots therefore show
    // that the recording alone is enough to reach the same state, down to the last byte.
    Outcome b = run("--headless --snapshot " + second.string(), readFile(record));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(first), readFile(second));
}

TEST_F(Headless, ALongRecordedSessionReplaysToTheSameBoundedSnapshot)
{
    // Eleven pickups that each take directions twice: more opened URLs than a snapshot carries.
    std::string roads;
    // Each round ends by choosing row 0 of the menu, so the next one finds the same screen to
    // start from. Two confirmed directions a round make 11 × 2 = 22 opened URLs.
    for (int i = 0; i < 11; ++i)
        roads += R"({"type":"infoWindowTap","target":"mapView","marker":"Zola"}
{"type":"tap","target":"pickUpWasPressed"}
{"type":"alertAction","title":"Confirm"}
{"type":"alertAction","title":"Yes"}
{"type":"openURL","url":"sourceapp://?resume=true"}
{"type":"tap","target":"hud"}
{"type":"infoWindowTap","target":"mapView","marker":"South Palo Alto Food Closet"}
{"type":"alertAction","title":"Confirm"}
{"type":"alertAction","title":"Yes"}
{"type":"openURL","url":"sourceapp://?resume=true"}
{"type":"tap","target":"hud"}
{"type":"alertAction","title":"OK"}
{"type":"tap","target":"menuButton"}
{"type":"selectRow","target":"tableView","row":0,"scope":"menu"}
)";
    fs::path record = dir_ / "session.jsonl", first = dir_ / "a.json", second = dir_ / "b.json";
    Outcome a = run("--headless --record " + record.string() + " --snapshot " + first.string(), roads);
    ASSERT_EQ(a.status, 0) << a.err;
    Outcome b = run("--headless --snapshot " + second.string(), readFile(record));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(first), readFile(second));
    json::Value s = json::Value::parse(readFile(first));
    // The list stops at 20 while the count beside it goes on to 22, so a reader can tell that two
    // were left out.
    EXPECT_EQ(s["openedURLs"].size(), 20u);
    EXPECT_EQ(s["openedURLCount"].asNumber(), 22);
    // The snapshot's console count must equal the number of lines the same run printed on standard
    // output.
    EXPECT_EQ(s["console"].asNumber(), static_cast<double>(std::count(a.out.begin(), a.out.end(), '\n')));
}

TEST_F(Headless, BadSettingsStopWithStatusTwoAndOneLineNamingTheKey)
{
    fs::path settings = dir_ / "settings.json";
    std::ofstream(settings) << R"({"backendApplicationId": "short", "backendClientKey": "x", "mapApiKey": "y"})";
    Outcome r = run("--headless --settings " + settings.string(), "");
    // Status 2 is for a run that could not be set up; a bad event line stops with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("backendApplicationId"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("40 letters and digits"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Headless, SettingsEndWhereTheFileEndsAndAreAtMost64KiB)
{
    // What comes after a NUL is still the file; a file past the limit is refused before it is read in.
    const std::string shipped = readFile(fs::path(LARDERA_SOURCE_DIR) / "config" / "settings.json");
    struct Case {
        std::string text;
        std::string line;
    };
    const fs::path settings = dir_ / "settings.json";
    // The first text appends a NUL and an empty object, so the error must point at the shipped
    // file's own length. The second appends 65,536 spaces: still valid JSON, so only the size can
    // be the reason for refusing it.
    for (const Case& c : {Case{shipped + std::string("\0{}", 3), "not valid JSON: unexpected NUL character; expected end of input at offset "
                                                                      + std::to_string(shipped.size())},
                          Case{shipped + std::string(64 * 1024, ' '), "the file must be at most 64 KiB"}}) {
        // Both cases write to one path, so the earlier text has to be truncated away.
        std::ofstream(settings, std::ios::binary | std::ios::trunc) << c.text;
        Outcome r = run("--headless --settings " + settings.string(), "");
        EXPECT_EQ(r.status, 2) << r.err;
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // error line begins with the expected text.
        EXPECT_EQ(r.err.rfind("lardera: settings " + settings.string() + ": " + c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(Headless, AnEventLineWithANulStopsWithStatusOneNamingThePlace)
{
    // The length 52 is 36 for the tap, one for the NUL, 14 for the fly event and one for the line
    // end. Without it the literal would end at the NUL and the program would see a good event.
    Outcome r = run("--headless", std::string("{\"type\":\"tap\",\"target\":\"menuButton\"}\0{\"type\":\"fly\"}\n", 52));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unexpected NUL character; expected end of input at offset 36"), std::string::npos) << r.err;
}

TEST_F(Headless, UnknownArgumentsStopWithStatusTwo)
{
    // The input is empty, so the unknown argument is the only thing there is to refuse.
    Outcome r = run("--headless --fly", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--fly"), std::string::npos);
}

} // namespace
