// Installations, app opens, stats, pushes and kept values, on both engines.
#include "StoreTestSupport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace backend::testing {
namespace {

class StoreInstallations : public StoreTest {};
LARDERA_BOTH_ENGINES(StoreInstallations);

// One installation goes through a chain of saves, and each step builds on the state the previous
// one left, so the steps cannot be reordered on their own.
TEST_P(StoreInstallations, ASaveKeepsWhatItLeavesOut) {
    auto store = open();
    InstallationUpdate first = withWebPush("inst-1");
    first.deviceToken = "apns-token";
    first.channels = std::vector<std::string>{"news", "sport"};
    saveOrFail(*store, first, kNow);

    // Only the channels: the token and the subscription stay.
    InstallationUpdate channelsOnly;
    channelsOnly.installationId = "inst-1";
    channelsOnly.channels = std::vector<std::string>{"weather"};
    saveOrFail(*store, channelsOnly, kNow + 1000);
    auto summary = store->installation("inst-1");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->deviceToken);
    EXPECT_TRUE(summary->webPush);
    // The list is replaced as a whole: "news" and "sport" are gone, not merged with "weather".
    EXPECT_EQ(summary->channels, std::vector<std::string>{"weather"});
    // Taken from the time passed to the save, so the tests can follow it exactly.
    EXPECT_EQ(summary->updatedAt, kNow + 1000);
    auto subscription = store->subscriptionOf("inst-1");
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->endpoint, "https://push.example/1");
    EXPECT_EQ(subscription->p256dh, "p256dh-of-inst-1");
    EXPECT_EQ(subscription->auth, "auth-of-inst-1");

    // Nothing but the id: everything stays, the time moves.
    InstallationUpdate bare;
    bare.installationId = "inst-1";
    saveOrFail(*store, bare, kNow + 2000);
    summary = store->installation("inst-1");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->deviceToken);
    EXPECT_TRUE(summary->webPush);
    EXPECT_EQ(summary->channels, std::vector<std::string>{"weather"});
    EXPECT_EQ(summary->updatedAt, kNow + 2000);

    // An empty token is none; the subscription stays.
    InstallationUpdate noToken;
    noToken.installationId = "inst-1";
    // Set but empty, which clears the token; the saves above left the field unset, which kept it.
    noToken.deviceToken = "";
    saveOrFail(*store, noToken, kNow + 3000);
    summary = store->installation("inst-1");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->deviceToken);
    EXPECT_TRUE(summary->webPush);

    // A subscription of none takes it away; an empty channel list empties.
    InstallationUpdate noWebPush;
    noWebPush.installationId = "inst-1";
    // The same difference one level deeper: an engaged outer optional around an empty one removes
    // the subscription.
    noWebPush.webPush = std::optional<WebPushSubscription>{};
    noWebPush.channels = std::vector<std::string>{};
    saveOrFail(*store, noWebPush, kNow + 4000);
    summary = store->installation("inst-1");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->webPush);
    EXPECT_FALSE(summary->deviceToken);
    EXPECT_TRUE(summary->channels.empty());
    EXPECT_FALSE(store->subscriptionOf("inst-1"));

    // A new subscription replaces the old one.
    saveOrFail(*store, withWebPush("inst-1", "https://push.example/2"), kNow + 5000);
    subscription = store->subscriptionOf("inst-1");
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->endpoint, "https://push.example/2");

    // An unknown id gives an empty result and not an error.
    EXPECT_FALSE(store->installation("nobody"));
    EXPECT_FALSE(store->subscriptionOf("nobody"));
}

TEST_P(StoreInstallations, SavesQueuedTogetherApplyInOrder) {
    auto store = open();
    // Starts with a subscription, so that its removal by the second save below can be seen.
    saveOrFail(*store, withWebPush("folded"));
    // Queued at once, so that they are likely to share a transaction; each
    // keeps what it leaves out, and the later wins what both give.
    InstallationUpdate first;
    first.installationId = "folded";
    first.channels = std::vector<std::string>{"x"};
    first.deviceToken = "one";
    InstallationUpdate second;
    second.installationId = "folded";
    second.channels = std::vector<std::string>{"y", "z"};
    second.webPush = std::optional<WebPushSubscription>{};
    InstallationUpdate third;
    third.installationId = "folded";
    third.deviceToken = "";
    InstallationUpdate other = withWebPush("other");
    // Atomic because the callbacks may run on another thread than the test's.
    std::atomic<int> answered{0};
    // Captures locals by reference, so the flush below must come before they go out of scope.
    auto done = [&](std::exception_ptr error) {
        EXPECT_EQ(error, nullptr) << messageOf(error);
        ++answered;
    };
    // Traced by field: the channels go from x to y and z, the token from "one" to none, and the
    // subscription is removed by the second save and not mentioned by the third. Applied in
    // another order, at least one of the checks below would fail.
    store->saveInstallation(first, kNow + 1, done);
    store->saveInstallation(other, kNow + 1, done);
    store->saveInstallation(second, kNow + 2, done);
    store->saveInstallation(third, kNow + 3, done);
    // Returns only when the queued saves are written and answered; the count read next relies on
    // that.
    store->flush();
    EXPECT_EQ(answered.load(), 4);
    auto summary = store->installation("folded");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->channels, (std::vector<std::string>{"y", "z"}));
    EXPECT_FALSE(summary->webPush);
    EXPECT_FALSE(summary->deviceToken);
    // The time of the last save, even though that save changed only the token.
    EXPECT_EQ(summary->updatedAt, kNow + 3);
    // A save of another installation, queued between those of "folded", is not mixed up with them.
    EXPECT_TRUE(store->subscriptionOf("other"));
}

TEST_P(StoreInstallations, AHundredChannelsAreKeptAndChangedAsOne) {
    auto store = open();
    InstallationUpdate many;
    many.installationId = "many";
    std::vector<std::string> names;
    for (int k = 0; k < 100; ++k) {
        // Starting at 1000 gives all numbers four digits, so the order of the texts is the order
        // of the numbers and the list can be compared without sorting.
        names.push_back("channel-" + std::to_string(1000 + k));
    }
    many.channels = names;
    saveOrFail(*store, many);
    auto summary = store->installation("many");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->channels, names);
    // Half of them kept, half new.
    std::vector<std::string> changed(names.begin() + 50, names.end());
    // The new list is channel-1050 to channel-1099 and other-1000 to other-1049: the first save's
    // lower half must be deleted, its upper half left alone and fifty rows added.
    for (int k = 0; k < 50; ++k) {
        changed.push_back("other-" + std::to_string(1000 + k));
    }
    many.channels = changed;
    saveOrFail(*store, many);
    summary = store->installation("many");
    ASSERT_TRUE(summary);
    // The store returns channels sorted, so the expected list is brought into the same order.
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(summary->channels, changed);
    // Still 100 and not 150: a channel that no installation is on any more is not listed.
    EXPECT_EQ(store->stats(kNow).channels.size(), 100u);
    // The first of the dropped names finds nobody, and the last of the new ones finds the
    // installation.
    EXPECT_TRUE(store->installations(std::string("channel-1000")).empty());
    EXPECT_EQ(store->installations(std::string("other-1049")).size(), 1u);
}

TEST_P(StoreInstallations, AnInstallationSavedWithNothingIsUnreachable) {
    auto store = open();
    InstallationUpdate bare;
    bare.installationId = "bare";
    saveOrFail(*store, bare);
    auto summary = store->installation("bare");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->deviceToken);
    EXPECT_FALSE(summary->webPush);
    EXPECT_TRUE(summary->channels.empty());
    // A save that carries nothing but the id still creates the installation and stamps its time.
    EXPECT_EQ(summary->updatedAt, kNow);
    Stats stats = store->stats(kNow);
    EXPECT_EQ(stats.total, 1);
    // Unreachable means neither a token nor a subscription; the installation counts in the total
    // all the same.
    EXPECT_EQ(stats.unreachable, 1);
}

TEST_P(StoreInstallations, ChannelsAreReplacedAndCountedOnce) {
    auto store = open();
    InstallationUpdate a;
    a.installationId = "a";
    // "news" is given twice, which must neither fail the save nor store the channel twice.
    a.channels = std::vector<std::string>{"news", "sport", "news"};
    saveOrFail(*store, a);
    // The same object is saved again, with only its channels changed.
    a.channels = std::vector<std::string>{"sport", "weather"};
    saveOrFail(*store, a);
    InstallationUpdate b;
    b.installationId = "b";
    b.channels = std::vector<std::string>{"weather"};
    saveOrFail(*store, b);

    auto summary = store->installation("a");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->channels, (std::vector<std::string>{"sport", "weather"}));

    Stats stats = store->stats(kNow);
    using Count = std::pair<std::string, int64_t>;
    // Counted per installation and listed by name: "sport" has only a, "weather" has both.
    EXPECT_EQ(stats.channels, (std::vector<Count>{{"sport", 1}, {"weather", 2}}));

    auto onWeather = store->installations(std::string("weather"));
    ASSERT_EQ(onWeather.size(), 2u);
    EXPECT_EQ(onWeather[0].installationId, "a");
    // The channel chooses the installations, but each one comes with its full list of channels and
    // not only the one asked for.
    EXPECT_EQ(onWeather[0].channels, (std::vector<std::string>{"sport", "weather"}));
    EXPECT_EQ(onWeather[1].installationId, "b");
    // "news" was replaced in the second save, so the lookup by channel must not find the old row.
    EXPECT_TRUE(store->installations(std::string("news")).empty());
    // Without a channel the call gives all installations.
    auto all = store->installations(std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].channels, std::vector<std::string>{"weather"});
}

TEST_P(StoreInstallations, StatsCountWhoCanBeReachedAndThirtyDaysOfOpens) {
    auto store = open();
    // Four installations cover the four combinations: subscription only, token only, both, and
    // neither. The one with both is counted under webPush and under deviceToken, so these figures
    // add up to more than the total.
    saveOrFail(*store, withWebPush("web"));
    InstallationUpdate token;
    token.installationId = "token";
    token.deviceToken = "t";
    saveOrFail(*store, token);
    InstallationUpdate both = withWebPush("both");
    both.deviceToken = "t2";
    saveOrFail(*store, both);
    InstallationUpdate neither;
    neither.installationId = "neither";
    // An empty token counts as no token, so this one ends up unreachable.
    neither.deviceToken = "";
    saveOrFail(*store, neither);

    // Today twice (one just after midnight UTC), yesterday, 29 days ago (the
    // first of the thirty), 30 and 40 days ago (outside).
    const int64_t midnight = kNow - kNow % kDay;
    // Days are cut at UTC midnight: one millisecond before it already belongs to yesterday. The
    // last three times lie on both sides of the window's edge.
    for (int64_t at : {kNow, midnight, midnight - 1, kNow - 29 * kDay, kNow - 30 * kDay, kNow - 40 * kDay}) {
        ASSERT_EQ(appOpen(*store, {"web", "{}"}, at), nullptr);
    }
    // An open without an installation id is still recorded and counted.
    ASSERT_EQ(appOpen(*store, {"", "{\"launchOptions\":{}}"}, kNow), nullptr);

    Stats stats = store->stats(kNow);
    EXPECT_EQ(stats.total, 4);
    EXPECT_EQ(stats.webPush, 2);
    EXPECT_EQ(stats.deviceToken, 2);
    EXPECT_EQ(stats.unreachable, 1);
    // One entry for each day, oldest first and today last; the indexes used below rest on that.
    ASSERT_EQ(stats.appOpensByDay.size(), 30u);
    // kNow, midnight and the open without an id make 3.
    EXPECT_EQ(stats.appOpensByDay.back(), (std::pair<std::string, int64_t>{"2027-01-15", 3}));
    EXPECT_EQ(stats.appOpensByDay[28], (std::pair<std::string, int64_t>{"2027-01-14", 1}));
    // 29 days before January 15 is December 17, the oldest day of a window of thirty that includes
    // today.
    EXPECT_EQ(stats.appOpensByDay.front(), (std::pair<std::string, int64_t>{"2026-12-17", 1}));
    int64_t sum = 0;
    for (const auto& [day, count] : stats.appOpensByDay) {
        sum += count;
    }
    // 3 today, 1 yesterday and 1 on the oldest day; the opens of 30 and 40 days ago are left out.
    EXPECT_EQ(sum, 5);
    // A day without opens is listed with zero and not skipped.
    EXPECT_EQ(stats.appOpensByDay[1].second, 0);

    EXPECT_EQ(store->stats(kNow, 7).appOpensByDay.size(), 7u);

    auto opens = store->appOpens("");
    // The empty id looks up just the open that had none.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].detailJson, "{\"launchOptions\":{}}");
    // The list of opens is not cut to the window: all six opens of "web" are there, also those too
    // old for the statistics.
    EXPECT_EQ(store->appOpens("web").size(), 6u);
}

TEST_P(StoreInstallations, AppOpensKeepTheirOrderOfArrival) {
    auto store = open();
    for (int k = 0; k < 20; ++k) {
        // Queued without waiting for answers, so that the order has to survive the writer and not
        // just single calls made one after another.
        store->recordAppOpen({"x", "{\"payload\":" + std::to_string(k) + "}"}, kNow + k, nullptr);
    }
    store->flush();
    auto opens = store->appOpens("x");
    // Fatal, because the loop below indexes up to 19.
    ASSERT_EQ(opens.size(), 20u);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(opens[static_cast<size_t>(k)].detailJson, "{\"payload\":" + std::to_string(k) + "}");
        EXPECT_EQ(opens[static_cast<size_t>(k)].installationId, "x");
    }
}

// Each text plays every part a write stores (installation id, token,
// subscription, channel, app open), all queued at once so that they share
// groups: texts that mean something in SQL or in PostgreSQL's text form of an
// array (its rows go as arrays) come back as they went, next to each other.
TEST_P(StoreInstallations, EveryTextComesBackAsItWent) {
    // what names the case in failure messages and is also the key under which its errors are
    // collected, so it must differ from case to case.
    struct Case {
        const char* what;
        std::string text;
    };
    // The texts that hold a NUL are built with an explicit length; a plain literal would be cut at
    // it. The long mix puts thousands of characters that need escaping next to each other, 9003
    // characters in all.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"a double quote", "\""},
        {"quotes inside", "say \"hi\" twice \"\""},
        {"a backslash", "\\"},
        {"a backslash and a quote", "\\\""},
        {"a trailing backslash", "end\\"},
        {"two backslashes", "a\\\\b"},
        {"commas", "a,b,,c,"},
        {"braces", "{a,b}"},
        {"an array literal", "{\"x\",NULL}"},
        {"a closing brace", "}"},
        {"dimensions", "[1:2]={a,b}"},
        {"the word NULL", "NULL"},
        {"null in lower case", "null"},
        {"outer spaces", "  spaced  "},
        {"a space", " "},
        {"tabs and line ends", "a\tb\nc\r\n"},
        {"single quotes", "it's 'x'"},
        {"SQL", "x'); DROP TABLE installations; --"},
        {"placeholders", ":p0 $1 ? :name"},
        {"a row literal", "(a,\"b\")"},
        {"accents", "Zoë, crème brûlée"},
        {"CJK", "食べ物を救う"},
        {"an emoji", "🍲🥖"},
        {"a no-break space", "\u00a0"},
        {"a long mix", std::string(3000, '"') + std::string(3000, '\\') + "{,}" + std::string(3000, ',')},
        {"a NUL", std::string("a\0b", 3)},
    };
    // A NUL ends a text handed to PostgreSQL: refused there, not cut short.
    auto refused = [&](const Case& c) {
        // Only on PostgreSQL: on the other engine the same text is expected to come back whole.
        return engine() == Engine::PostgreSQL && c.text.find('\0') != std::string::npos;
    };
    auto store = open();
    // The callbacks may run while the test is still queueing, so the errors and the count share
    // this lock.
    std::mutex answersMutex;
    std::map<std::string, std::vector<std::string>> errors;  // by case
    int answered = 0;
    auto answer = [&](const char* what) {
        // what is captured by value because it is a parameter of the outer lambda and is gone when
        // the callback runs; the rest refers to the test's own variables.
        return [&, what](std::exception_ptr error) {
            std::lock_guard lock(answersMutex);
            ++answered;
            if (error) {
                errors[what].push_back(messageOf(error));
            }
        };
    };
    for (const Case& c : cases) {
        InstallationUpdate update;
        update.installationId = c.text;
        update.deviceToken = c.text;
        update.webPush = WebPushSubscription{c.text, c.text, c.text};
        // The second channel gives the deletes further down something to leave in place, and
        // places each text beside a longer one that contains it.
        update.channels = std::vector<std::string>{c.text, "also " + c.text};
        store->saveInstallation(update, kNow, answer(c.what));
        store->recordAppOpen({c.text, c.text}, kNow, answer(c.what));
    }
    // After this the errors are read without the lock, which is only right because no callback is
    // outstanding.
    store->flush();
    // Two answers for each case, one for the save and one for the app open, whether they succeeded
    // or not.
    EXPECT_EQ(answered, static_cast<int>(2 * cases.size()));
    auto raw = this->raw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (refused(c)) {
            // Both writes of the refused text fail, and each caller hears of its own failure.
            EXPECT_EQ(errors[c.what].size(), 2u);
            for (const std::string& error : errors[c.what]) {
                EXPECT_NE(error.find("NUL"), std::string::npos) << error;
            }
            continue;
        }
        // front() would be undefined on an empty list, but gtest evaluates the streamed message
        // only when the check fails, and then there is an error to show.
        EXPECT_TRUE(errors[c.what].empty()) << errors[c.what].front();
        auto summary = store->installation(c.text);
        if (!summary) {
            // Reported without ending the test, so that one broken text does not hide the results
            // of those after it.
            ADD_FAILURE() << "not stored";
            continue;
        }
        std::vector<std::string> channels{c.text, "also " + c.text};
        // Whether the text or its "also " form sorts first depends on the text: a double quote
        // comes before the letter a, an opening brace after it.
        std::sort(channels.begin(), channels.end());
        EXPECT_EQ(summary->channels, channels);
        // Read straight from the table, because the summary is used here only to tell whether
        // there is a token. soci throws on a null that is read without an indicator, so the empty
        // case also shows that an empty token is stored as an empty text.
        std::string token;
        *raw << "SELECT device_token FROM installations WHERE id = :id", soci::use(c.text), soci::into(token);
        EXPECT_EQ(token, c.text);
        const auto subscription = store->subscriptionOf(c.text);
        EXPECT_TRUE(subscription);
        if (subscription) {
            EXPECT_EQ(subscription->endpoint, c.text);
            EXPECT_EQ(subscription->p256dh, c.text);
            EXPECT_EQ(subscription->auth, c.text);
        }
        const std::vector<AppOpen> opens = store->appOpens(c.text);
        EXPECT_EQ(opens.size(), 1u);
        if (!opens.empty()) {
            EXPECT_EQ(opens[0].detailJson, c.text);
        }
    }
    // The texts that must have been stored: all of them, or all but the one with the NUL on
    // PostgreSQL.
    const auto stored = static_cast<int64_t>(
        std::count_if(cases.begin(), cases.end(), [&](const Case& c) { return !refused(c); }));
    Stats stats = store->stats(kNow);
    EXPECT_EQ(stats.total, stored);
    // One open for each stored case, all at kNow. A text that broke out of its place could change
    // these totals even if its own row looked right.
    EXPECT_EQ(stats.appOpensByDay.back().second, stored);

    // The deletes find their rows by the same texts: each installation's
    // first channel and its subscription go, the rest stays.
    for (const Case& c : cases) {
        // The token is left out of this update, so it has to survive the removal of the other
        // parts.
        InstallationUpdate update;
        update.installationId = c.text;
        update.webPush = std::optional<WebPushSubscription>{};
        update.channels = std::vector<std::string>{"also " + c.text};
        store->saveInstallation(update, kNow + 1, answer(c.what));
    }
    store->flush();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (refused(c)) {
            continue;
        }
        EXPECT_TRUE(errors[c.what].empty()) << errors[c.what].front();
        auto summary = store->installation(c.text);
        if (!summary) {
            ADD_FAILURE() << "not stored";
            continue;
        }
        EXPECT_EQ(summary->channels, std::vector<std::string>{"also " + c.text});
        EXPECT_FALSE(summary->webPush);
        // The empty case never had a token that counts, so only the others must still show one.
        EXPECT_TRUE(summary->deviceToken || c.text.empty());
    }
    // No subscription is left in the whole store, so none was missed under a text that failed to
    // match itself.
    EXPECT_EQ(store->stats(kNow).webPush, 0);
}

TEST_P(StoreInstallations, ManyClientsSavingAtOnceAreAllAnsweredAndStored) {
    auto store = open();
    constexpr int kThreads = 16, kEach = 200;
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                // Thread and counter together make the id unique, so 16 threads with 200 saves
                // give 3200 installations.
                InstallationUpdate update = withWebPush("i-" + std::to_string(t) + "-" + std::to_string(k));
                update.channels = std::vector<std::string>{"all", "thread-" + std::to_string(t)};
                // The callback refers to the two counters, which live until after the flush. The
                // conditional picks one of them and raises it atomically.
                store->saveInstallation(std::move(update), kNow, [&](std::exception_ptr error) {
                    (error ? failed : ok)++;
                });
                // True for k = 0, 50, 100 and 150, which gives the 4 opens per thread counted at
                // the end.
                if (k % 50 == 0) {
                    store->recordAppOpen({"i-" + std::to_string(t), "{}"}, kNow, nullptr);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Joining only shows that the saves were queued; their answers may still be outstanding.
    store->flush();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    EXPECT_EQ(failed.load(), 0);
    Stats stats = store->stats(kNow);
    EXPECT_EQ(stats.total, kThreads * kEach);
    EXPECT_EQ(stats.webPush, kThreads * kEach);
    ASSERT_FALSE(stats.channels.empty());
    // Channels are listed by name, and "all" comes before the "thread-" names.
    EXPECT_EQ(stats.channels.front(), (std::pair<std::string, int64_t>{"all", kThreads * kEach}));
    EXPECT_EQ(stats.appOpensByDay.back().second, kThreads * 4);
}

TEST_P(StoreInstallations, OneBadWriteFailsAloneInItsGroup) {
    auto store = open();
    // The database refuses a second app open with the same detail.
    raw()->once << "CREATE UNIQUE INDEX test_unique_detail ON app_opens (detail)";
    // Raised from the callbacks without the lock, which protects only the list of errors.
    std::atomic<int> ok{0};
    std::vector<std::string> errors;
    std::mutex errorsMutex;
    auto answer = [&](std::exception_ptr error) {
        if (error) {
            std::lock_guard lock(errorsMutex);
            errors.push_back(messageOf(error));
        } else {
            ++ok;
        }
    };
    for (int k = 0; k < 100; ++k) {
        store->saveInstallation(withWebPush("s-" + std::to_string(k)), kNow, answer);
        // At k = 50 this writes the detail that the extra open below repeats. The first of the two
        // is accepted and the second breaks the index, in the middle of many writes that are in
        // order.
        store->recordAppOpen({"s", k == 50 ? std::string("{\"same\":1}") : "{\"k\":" + std::to_string(k) + "}"},
                             kNow, answer);
        if (k == 50) {
            store->recordAppOpen({"s", "{\"same\":1}"}, kNow, answer);
        }
    }
    store->flush();
    // 100 saves and 100 opens. Only the repeated open fails, so the writes queued around it must
    // not be lost with it, nor answered with its error.
    EXPECT_EQ(ok.load(), 200);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("storage"), std::string::npos) << errors[0];
    EXPECT_EQ(store->stats(kNow).total, 100);
    // 99 opens with a number of their own and the one accepted "same"; writes that were tried
    // again must not appear twice.
    EXPECT_EQ(store->appOpens("s").size(), 100u);
}

TEST_P(StoreInstallations, AnAnsweredWriteIsThereForAnotherStore) {
    auto store = open();
    InstallationUpdate update = withWebPush("kept");
    update.channels = std::vector<std::string>{"c"};
    saveOrFail(*store, update);
    // Another store has none of the first one's memory, so what it finds must have been in the
    // database when the save was answered.
    auto other = open();
    auto summary = other->installation("kept");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->webPush);
    // The store going away writes what it was given first.
    for (int k = 0; k < 50; ++k) {
        // Neither a callback nor a flush: the only thing that can get these written is the
        // destruction of the store below.
        store->recordAppOpen({"kept", "{}"}, kNow, nullptr);
    }
    store.reset();
    EXPECT_EQ(other->appOpens("kept").size(), 50u);
}

class StorePushes : public StoreTest {};
LARDERA_BOTH_ENGINES(StorePushes);

TEST_P(StorePushes, APushHasOneDeliveryPerRecipientInItsState) {
    auto store = open();
    InstallationUpdate web = withWebPush("web");
    web.channels = std::vector<std::string>{"news"};
    saveOrFail(*store, web);
    InstallationUpdate both = withWebPush("both", "https://push.example/both");
    both.deviceToken = "tok";
    saveOrFail(*store, both);
    InstallationUpdate token;
    token.installationId = "token";
    token.deviceToken = "tok";
    token.channels = std::vector<std::string>{"news"};
    saveOrFail(*store, token);
    InstallationUpdate neither;
    neither.installationId = "neither";
    neither.channels = std::vector<std::string>{"news"};
    saveOrFail(*store, neither);

    // No channel means all installations. "web" and "both" are pending, "token" has no provider
    // and "neither" is unreachable, which makes 4.
    Store::NewPush all = store->createPush("Hello", std::nullopt, "{\"aps\":{\"alert\":\"Hello\"}}", kNow);
    EXPECT_EQ(all.recipients, 4);
    auto counts = store->push(all.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->id, all.id);
    EXPECT_EQ(counts->alert, "Hello");
    EXPECT_FALSE(counts->channel);
    EXPECT_EQ(counts->createdAt, kNow);
    EXPECT_EQ(counts->recipients, 4);
    // The installation with both a subscription and a token gets one delivery, through its
    // subscription.
    EXPECT_EQ(counts->pending, 2);
    EXPECT_EQ(counts->noProvider, 1);
    EXPECT_EQ(counts->unreachable, 1);
    EXPECT_EQ(counts->sent + counts->failed + counts->gone, 0);

    Store::NewPush news = store->createPush("News", std::string("news"), "{}", kNow + 1);
    // "both" is not on the channel, which leaves one recipient in each of the three states.
    EXPECT_EQ(news.recipients, 3);
    counts = store->push(news.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->channel, std::optional<std::string>("news"));
    EXPECT_EQ(counts->pending, 1);
    EXPECT_EQ(counts->noProvider, 1);
    EXPECT_EQ(counts->unreachable, 1);
    // A delivery is in exactly one state, so the six counts must add up to the recipients.
    EXPECT_EQ(counts->pending + counts->noProvider + counts->unreachable + counts->sent + counts->failed +
                  counts->gone,
              counts->recipients);

    // A push to a channel that nobody is on is still created; it has no recipients and appears in
    // the list below.
    Store::NewPush nobody = store->createPush("Nobody", std::string("empty"), "{}", kNow + 2);
    EXPECT_EQ(nobody.recipients, 0);

    auto recent = store->recentPushes(10);
    ASSERT_EQ(recent.size(), 3u);
    // Newest first; the three pushes were created one millisecond apart.
    EXPECT_EQ(recent[0].id, nobody.id);
    EXPECT_EQ(recent[1].id, news.id);
    EXPECT_EQ(recent[1].recipients, 3);
    EXPECT_EQ(recent[2].id, all.id);
    EXPECT_EQ(recent[2].pending, 2);
    EXPECT_EQ(store->recentPushes(1).size(), 1u);
    // An id that was never given out yields an empty result.
    EXPECT_FALSE(store->push(all.id + 1000));
}

class StoreKeptValues : public StoreTest {};
LARDERA_BOTH_ENGINES(StoreKeptValues);

TEST_P(StoreKeptValues, TheFirstStoredIsKept) {
    auto store = open();
    // Counts how often a value is made. The second call must return the stored one without running
    // its maker, so this stays at 1.
    int made = 0;
    EXPECT_EQ(store->keptValue("vapid", [&] { return "first-" + std::to_string(++made); }), "first-1");
    EXPECT_EQ(store->keptValue("vapid", [&] { return "second-" + std::to_string(++made); }), "first-1");
    EXPECT_EQ(made, 1);
    // A value belongs to its key: another key has a first value of its own.
    EXPECT_EQ(store->keptValue("other", [] { return std::string("o"); }), "o");
    store.reset();
    // Read by a new store after the first is gone, so the value must come from the database and
    // not from memory.
    EXPECT_EQ(open()->keptValue("vapid", [] { return std::string("later"); }), "first-1");
}

TEST_P(StoreKeptValues, InstancesRacingAtTheirFirstStartAgree) {
    std::vector<std::unique_ptr<Store>> stores;
    for (int k = 0; k < 4; ++k) {
        stores.push_back(open(2));
    }
    // Sized in advance so that each thread writes only its own element, which needs no lock. They
    // are read after the joins.
    std::vector<std::string> answers(16);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t t = 0; t < answers.size(); ++t) {
        threads.emplace_back([&, t] {
            // Each thread waits here until all have been started, so that their calls really meet;
            // otherwise the first might finish before the last begins.
            while (!go) {
                std::this_thread::yield();
            }
            // Four threads share each of the four stores. Each offers a value of its own, so the
            // answer tells whose was kept, and any two answers that differ show a lost race.
            answers[t] = stores[t % stores.size()]->keptValue("key", [t] { return "made-by-" + std::to_string(t); });
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, answers[0]);
    }
    // Any thread may win, but the value must be one that was offered: sixteen empty answers would
    // also have agreed with each other.
    EXPECT_EQ(answers[0].rfind("made-by-", 0), 0u);
}

TEST(StoreOpen, AnAddressOfAnotherFormIsRefused) {
    try {
        Store::open("mysql://localhost/lardera", std::filesystem::temp_directory_path());
        // FAIL records the failure and returns; it throws nothing, so the handler below cannot
        // swallow it.
        FAIL() << "opened";
    } catch (const StoreError& e) {
        // The message has to mention the forms that are accepted, so that whoever set the address
        // can correct it from the error alone.
        EXPECT_NE(std::string(e.what()).find("postgresql://"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace backend::testing

namespace backend::testing {
namespace {

// Runs on PostgreSQL only, since these tests end sessions on the server's side.
class StoreReconnect : public StoreTest {};
INSTANTIATE_TEST_SUITE_P(PostgreSQLOnly, StoreReconnect, ::testing::Values(Engine::PostgreSQL), engineName);

TEST_P(StoreReconnect, ConnectionsCutByTheServerAreOpenedAgain) {
    auto store = open(2);
    saveOrFail(*store, withWebPush("before"));
    // The server ends every session of the store (as a restart would).
    *raw() << "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
              " WHERE datname = current_database() AND pid <> pg_backend_pid()";
    // A write fails at most once, while its session connects anew.
    std::exception_ptr error = save(*store, withWebPush("after"));
    // The failed save may be repeated because it names the same installation: even if the first
    // attempt had been stored, a second would add no row.
    if (error) {
        error = save(*store, withWebPush("after"));
    }
    EXPECT_EQ(error, nullptr) << messageOf(error);
    // Each pooled session fails its next use at most once, then works.
    int failures = 0;
    std::optional<Stats> stats;
    // Three attempts allow for two sessions that each fail once; the third has to succeed.
    for (int attempt = 0; attempt < 3 && !stats; ++attempt) {
        try {
            stats = store->stats(kNow);
        } catch (const StoreError&) {
            ++failures;
        }
    }
    ASSERT_TRUE(stats);
    EXPECT_LE(failures, 2);
    // "before" and "after", each counted once, even if the second was saved twice.
    EXPECT_EQ(stats->total, 2);
}

// The writer's session ends in the middle of a group's transaction (here the
// server ends it when the group reaches one app open): the group is written
// again on a new session, every write once, and the one that ends it again
// is refused to its caller; the writer goes on.
TEST_P(StoreReconnect, AGroupWhoseSessionEndsIsWrittenOnceOnANewOne) {
    auto store = open(2);
    *raw() << "CREATE FUNCTION test_end_session() RETURNS trigger LANGUAGE plpgsql AS $$"
              " BEGIN IF NEW.installation_id = 'ender' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;"
              " RETURN NEW; END $$";
    *raw() << "CREATE TRIGGER test_end_session BEFORE INSERT ON app_opens"
              " FOR EACH ROW EXECUTE FUNCTION test_end_session()";
    // The writer's statements are prepared on its first session.
    saveOrFail(*store, withWebPush("first"));

    // One lock for both the count and the errors, since the answers come from the writer and not
    // from this thread.
    std::mutex answersMutex;
    int ok = 0;
    std::vector<std::string> errors;
    auto answer = [&](std::exception_ptr error) {
        std::lock_guard lock(answersMutex);
        if (error) {
            errors.push_back(messageOf(error));
        } else {
            ++ok;
        }
    };
    for (int k = 0; k < 50; ++k) {
        InstallationUpdate update = withWebPush("s-" + std::to_string(k));
        update.channels = std::vector<std::string>{"c"};
        store->saveInstallation(update, kNow, answer);
        store->recordAppOpen({"o", "{\"k\":" + std::to_string(k) + "}"}, kNow, answer);
        if (k == 25) {
            // Queued after the 26th pair, so that there are likely writes before and after it in
            // its group. The trigger fires on any session that tries this open, so trying it again
            // can never succeed.
            store->recordAppOpen({"ender", "{}"}, kNow, answer);
        }
    }
    store->flush();
    // 50 saves and 50 opens; the one that ends the session is the only one answered with an error.
    EXPECT_EQ(ok, 100);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("storage"), std::string::npos) << errors[0];
    EXPECT_TRUE(store->appOpens("ender").empty());
    const std::vector<AppOpen> opens = store->appOpens("o");
    EXPECT_EQ(opens.size(), 50u);
    std::set<std::string> details;
    for (const AppOpen& open : opens) {
        // Fifty rows with fifty different details: none is missing and none was written a second
        // time when its group was repeated.
        details.insert(open.detailJson);
    }
    EXPECT_EQ(details.size(), 50u);
    Stats stats = store->stats(kNow);
    // The fifty saved here and "first". Only the fifty are on channel "c".
    EXPECT_EQ(stats.total, 51);
    EXPECT_EQ(stats.webPush, 51);
    EXPECT_EQ(stats.channels, (std::vector<std::pair<std::string, int64_t>>{{"c", 50}}));
    // The writer must have a working session again after the refused write, so a further save has
    // to go through at the first try.
    saveOrFail(*store, withWebPush("after"));
    EXPECT_TRUE(store->installation("after"));
}

} // namespace
} // namespace backend::testing
