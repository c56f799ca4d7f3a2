// The rules both servers call directly: what a secret, a path part or a
// query parameter may be.

#include "http/RequestRules.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace webserver::rules {
namespace {

TEST(RequestRules, SecretsMatchOnlyWhole) {
    // The offered text comes first and the secret second. The last entry gives std::string an
    // explicit length of 4, so the NUL stays part of the offered text. A comparison that ended at
    // the NUL, as C string functions do, would see only "k3y" and accept it.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"k3y", "k3y", true},
        {"k3", "k3y", false},
        {"k3yy", "k3y", false},
        {"K3Y", "k3y", false},
        {"", "", false},  // an empty secret opens nothing
        {std::string("k3y\0", 4), "k3y", false},
    };
    for (const auto& [offered, secret, same] : cases) {
        SCOPED_TRACE(offered + " against " + secret);
        EXPECT_EQ(sameSecret(offered, secret), same);
    }
    EXPECT_TRUE(bearerTokenMatches("Bearer k3y", "k3y"));
    // Extra spaces and the case of the scheme word are forgiven, but the scheme must be Bearer and
    // a space must part it from the token, as the next two lines show.
    EXPECT_TRUE(bearerTokenMatches("  bearer   k3y ", "k3y"));
    EXPECT_FALSE(bearerTokenMatches("Basic k3y", "k3y"));
    EXPECT_FALSE(bearerTokenMatches("Bearerk3y", "k3y"));
    // The value is decoded before it is compared: %33 is the character 3, so k%33y matches k3y.
    // The name must match whole, which is why xtoken is passed over below.
    EXPECT_TRUE(queryTokenMatches("a=1&token=k%33y", "k3y"));
    EXPECT_FALSE(queryTokenMatches("xtoken=k3y", "k3y"));
}

TEST(RequestRules, QueryParameterIsTheFirstOfItsName) {
    EXPECT_EQ(queryParameter("channel=news&since=4", "since"), "4");
    EXPECT_EQ(queryParameter("since=1&since=2", "since"), "1");
    // A name without "=" is present with an empty value. That differs from nullopt, which means
    // the name is not there at all.
    EXPECT_EQ(queryParameter("a&since", "since"), "");
    EXPECT_EQ(queryParameter("sincere=1", "since"), std::nullopt);
    EXPECT_EQ(queryParameter("", "since"), std::nullopt);
    EXPECT_EQ(queryParameter("q=a%20b", "q"), "a%20b");  // as sent
}

TEST(RequestRules, PathPartsDecodeButNeverIntoSeparators) {
    // %2F and %2f decode to a slash, %5C to a backslash and %00 to NUL, and each refuses the whole
    // part. So does a percent sign without two hex digits after it, as in %zz and %2. A slash
    // written plainly stays.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"app.js", "app.js"},
        {"a%20b.png", "a b.png"},
        {"vendor/x.js", "vendor/x.js"},
        {"a%2Fb", std::nullopt},
        {"a%2fb", std::nullopt},
        {"a%5Cb", std::nullopt},
        {"a\\b", std::nullopt},
        {"a%00", std::nullopt},
        {"a%zz", std::nullopt},
        {"a%2", std::nullopt},
    };
    for (const auto& [raw, decoded] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(decodePathPart(raw), decoded);
    }
}

TEST(RequestRules, FilesResolveOnlyInsideTheirRoot) {
    // The process id keeps runs at the same time from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("http-rules-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "root/sub");
    std::ofstream(dir / "root/index.html") << "page";
    std::ofstream(dir / "root/sub/x.js") << "js";
    std::ofstream(dir / "root/.secret") << "no";
    std::ofstream(dir / "outside.txt") << "no";
    // By its name the link lies inside the root, and only following it shows that the file is
    // outside.
    std::filesystem::create_symlink(dir / "outside.txt", dir / "root/link.txt");
    const auto root = std::filesystem::weakly_canonical(dir / "root");
    // "sub/../index.html" would end at a file inside the root and is still refused. "sub" exists
    // but is a directory, so it is not found as a file either.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"index.html", true}, {"sub/x.js", true},   {"../outside.txt", false}, {"sub/../index.html", false},
        {".secret", false},   {"link.txt", false},  {"/etc/passwd", false},    {"sub", false},
        {"", false},          {"sub//x.js", false}, {"missing.js", false},
    };
    for (const auto& [relative, found] : cases) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(resolveUnder(root, relative).has_value(), found);
    }
    EXPECT_EQ(resolveUnder(root, "sub/x.js"), root / "sub/x.js");
    EXPECT_EQ(contentTypeFor(".JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentTypeFor(".exe"), "application/octet-stream");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace webserver::rules
