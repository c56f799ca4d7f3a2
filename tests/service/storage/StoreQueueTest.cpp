// The queue of deliveries: claims, leases, outcomes, and instances taking
// from one database at once.
#include "StoreTestSupport.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace backend::testing {
namespace {

using namespace std::chrono_literals;
using Kind = DeliveryOutcome::Kind;

class StoreQueue : public StoreTest {
protected:
    // `n` installations with a subscription each, and a push to them all.
    Store::NewPush pushToSubscribers(Store& store, int n, const std::string& payload = "{\"alert\":\"hi\"}") {
        // Id and endpoint end in the same number, so a test can tell from a delivery alone whether
        // it carries the right subscription.
        for (int k = 0; k < n; ++k) {
            store.saveInstallation(withWebPush("sub-" + std::to_string(k), "https://push.example/" + std::to_string(k)),
                                   kNow, nullptr);
        }
        // The saves are only queued, so they must be written before the push picks its recipients.
        // Their errors go nowhere (no callback is given), which is why the tests check how many
        // recipients or deliveries came out.
        store.flush();
        return store.createPush("hi", std::nullopt, payload, kNow);
    }
};
LARDERA_BOTH_ENGINES(StoreQueue);

// retryAt matters for Retry and error for Failed; the other kinds leave the defaults.
DeliveryOutcome outcome(int64_t id, Kind kind, int64_t retryAt = 0, std::string error = {}) {
    DeliveryOutcome o;
    o.id = id;
    o.kind = kind;
    o.retryAt = retryAt;
    o.error = std::move(error);
    return o;
}

TEST_P(StoreQueue, ClaimLeasesDeliveriesAndOutcomesFinishThem) {
    auto store = open();
    // An empty queue has no due time at all, as opposed to a time of zero.
    EXPECT_FALSE(store->nextDue());
    Store::NewPush push = pushToSubscribers(*store, 3, "{\"aps\":{\"alert\":\"hi\"}}");
    ASSERT_EQ(push.recipients, 3);
    EXPECT_EQ(store->nextDue(), std::optional<int64_t>(kNow));
    // Not due before the push.
    EXPECT_TRUE(store->claimDeliveries(10, kNow - 1, 30s).empty());

    // The limit of 2 leaves one delivery behind, and the second claim gets just that one although
    // it asks for 10.
    auto first = store->claimDeliveries(2, kNow, 30s);
    ASSERT_EQ(first.size(), 2u);
    auto second = store->claimDeliveries(10, kNow, 30s);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(store->claimDeliveries(10, kNow + 1000, 30s).empty()) << "all three are leased";

    std::vector<Delivery> all = first;
    all.push_back(second[0]);
    std::set<std::string> installations;
    for (const Delivery& d : all) {
        EXPECT_EQ(d.pushId, push.id);
        EXPECT_EQ(d.payload, "{\"aps\":{\"alert\":\"hi\"}}");
        EXPECT_EQ(d.attempts, 0);
        // Cutting the four characters "sub-" off the id leaves the number in the endpoint.
        EXPECT_EQ(d.subscription.endpoint, "https://push.example/" + d.installationId.substr(4));
        EXPECT_EQ(d.subscription.p256dh, "p256dh-of-" + d.installationId);
        EXPECT_EQ(d.subscription.auth, "auth-of-" + d.installationId);
        installations.insert(d.installationId);
    }
    EXPECT_EQ(installations.size(), 3u);

    // One outcome of each of three kinds, so that every counter checked below moves by its own
    // delivery.
    store->finishDeliveries({outcome(all[0].id, Kind::Sent), outcome(all[1].id, Kind::Retry, kNow + 60'000),
                             outcome(all[2].id, Kind::Failed, 0, "400 Bad Request")},
                            kNow + 2000);
    auto counts = store->push(push.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->sent, 1);
    EXPECT_EQ(counts->failed, 1);
    EXPECT_EQ(counts->pending, 1);
    // The retry time replaces the lease: had the lease of the claim still counted, this would be
    // kNow + 30'000.
    EXPECT_EQ(store->nextDue(), std::optional<int64_t>(kNow + 60'000));
    // One millisecond early gives nothing, and the exact time below gives the delivery: the bound
    // is inclusive.
    EXPECT_TRUE(store->claimDeliveries(10, kNow + 59'999, 30s).empty());

    auto retried = store->claimDeliveries(10, kNow + 60'000, 30s);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].id, all[1].id);
    // The retry raised the count from 0 to 1.
    EXPECT_EQ(retried[0].attempts, 1);
    EXPECT_EQ(retried[0].payload, "{\"aps\":{\"alert\":\"hi\"}}");
    store->finishDeliveries({outcome(retried[0].id, Kind::Sent)}, kNow + 61'000);
    counts = store->push(push.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->sent, 2);
    EXPECT_EQ(counts->failed, 1);
    EXPECT_EQ(counts->pending, 0);
    EXPECT_EQ(counts->recipients, 3);
    EXPECT_FALSE(store->nextDue());
    // Far beyond any lease or retry time, so a finished delivery that could still come due would
    // show up here.
    EXPECT_TRUE(store->claimDeliveries(10, kNow + 10'000'000, 30s).empty());
}

TEST_P(StoreQueue, ADeliveryWhoseLeaseRanOutIsTakenAgain) {
    auto store = open();
    Store::NewPush push = pushToSubscribers(*store, 1);
    auto taken = store->claimDeliveries(10, kNow, 30s);
    ASSERT_EQ(taken.size(), 1u);
    // Its taker is killed: it never finishes. Until the lease runs out, nobody
    // else takes it; then anybody does, and nextDue says when.
    EXPECT_EQ(store->nextDue(), std::optional<int64_t>(kNow + 30'000));
    EXPECT_TRUE(store->claimDeliveries(10, kNow + 29'999, 30s).empty());
    // A second store on the same database stands for another instance, which knows of the lease
    // only through what is stored.
    auto other = open();
    auto again = other->claimDeliveries(10, kNow + 30'000, 30s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, taken[0].id);
    // Only a reported outcome counts as an attempt; a claim whose lease ran out does not.
    EXPECT_EQ(again[0].attempts, 0);
    other->finishDeliveries({outcome(again[0].id, Kind::Sent)}, kNow + 31'000);
    // The first taker coming back late changes nothing.
    store->finishDeliveries({outcome(taken[0].id, Kind::Retry, kNow + 90'000)}, kNow + 32'000);
    // Had the late Retry been applied, the delivery would be pending again and a message already
    // sent would go out twice.
    auto counts = store->push(push.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->sent, 1);
    EXPECT_EQ(counts->pending, 0);
    EXPECT_FALSE(store->nextDue());
}

TEST_P(StoreQueue, GoneDeletesTheSubscriptionAndKeepsTheInstallation) {
    auto store = open();
    InstallationUpdate both = withWebPush("gone-web", "https://push.example/old");
    // With a token besides the subscription, the installation can still be told apart from an
    // unreachable one after its subscription is deleted.
    both.deviceToken = "tok";
    saveOrFail(*store, both);
    saveOrFail(*store, withWebPush("renewed", "https://push.example/renewed-old"));
    Store::NewPush push = store->createPush("hi", std::nullopt, "{}", kNow);
    ASSERT_EQ(push.recipients, 2);
    auto taken = store->claimDeliveries(10, kNow, 30s);
    ASSERT_EQ(taken.size(), 2u);
    // "renewed" subscribed anew while its message was under way.
    saveOrFail(*store, withWebPush("renewed", "https://push.example/renewed-new"), kNow + 500);
    // Both deliveries get the same outcome, so the order in which they were claimed does not
    // matter.
    store->finishDeliveries({outcome(taken[0].id, Kind::Gone), outcome(taken[1].id, Kind::Gone)}, kNow + 1000);

    EXPECT_FALSE(store->subscriptionOf("gone-web"));
    auto summary = store->installation("gone-web");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->webPush);
    EXPECT_TRUE(summary->deviceToken);
    auto renewed = store->subscriptionOf("renewed");
    ASSERT_TRUE(renewed) << "a newer subscription is not the one that is gone";
    EXPECT_EQ(renewed->endpoint, "https://push.example/renewed-new");

    auto counts = store->push(push.id);
    ASSERT_TRUE(counts);
    // Both deliveries count as gone, though only one subscription was deleted: the count follows
    // the message, not the installation's present state.
    EXPECT_EQ(counts->gone, 2);
    EXPECT_EQ(counts->pending, 0);
    Stats stats = store->stats(kNow);
    EXPECT_EQ(stats.total, 2);
    EXPECT_EQ(stats.webPush, 1);

    // The next push finds no subscription there: no provider for its token.
    Store::NewPush next = store->createPush("again", std::nullopt, "{}", kNow + 2000);
    counts = store->push(next.id);
    ASSERT_TRUE(counts);
    // "gone-web" has only its token left and counts as noProvider, while "renewed" is pending on
    // its new endpoint.
    EXPECT_EQ(counts->noProvider, 1);
    EXPECT_EQ(counts->pending, 1);
}

TEST_P(StoreQueue, InstancesClaimingAtOnceTakeEachDeliveryOnce) {
    constexpr int kDeliveries = 3000;
    auto first = open(4);
    auto second = open(4);
    Store::NewPush push = pushToSubscribers(*first, kDeliveries);
    ASSERT_EQ(push.recipients, kDeliveries);

    std::mutex takenMutex;
    std::map<int64_t, int> taken;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Even threads use one store and odd ones the other, so claims compete both within an
        // instance and between instances.
        Store& store = t % 2 == 0 ? *first : *second;
        threads.emplace_back([&] {
            for (;;) {
                std::vector<Delivery> batch;
                try {
                    // Each claim passes the same kNow, so no lease can run out during the test,
                    // however slow the machine: a delivery seen twice was really handed out twice.
                    batch = store.claimDeliveries(50, kNow, 5min);
                } catch (const StoreError& e) {
                    // Reported and returned from here, because an exception that leaves a thread's
                    // function ends the whole process.
                    ADD_FAILURE() << "claiming: " << e.what();
                    return;
                }
                if (batch.empty()) {
                    return;
                }
                std::vector<DeliveryOutcome> outcomes;
                {
                    // Guards the map alone. Finishing happens outside the lock, so the threads'
                    // database writes can overlap as well as their claims.
                    std::lock_guard lock(takenMutex);
                    for (const Delivery& d : batch) {
                        ++taken[d.id];
                        outcomes.push_back(outcome(d.id, Kind::Sent));
                    }
                }
                try {
                    store.finishDeliveries(outcomes, kNow + 1);
                } catch (const StoreError& e) {
                    ADD_FAILURE() << "finishing: " << e.what();
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The number of different ids shows that none was missed; the loop below shows that none was
    // taken twice.
    EXPECT_EQ(taken.size(), static_cast<size_t>(kDeliveries));
    int twice = 0;
    for (const auto& [id, times] : taken) {
        twice += times > 1 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0);
    auto counts = first->push(push.id);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->sent, kDeliveries);
    EXPECT_EQ(counts->pending, 0);
}

TEST_P(StoreQueue, ADeliveryTakenAfterItsSubscriptionWentStillSendsTheCopy) {
    // A delivery keeps the subscription of its push's time: an installation
    // taking its own away after the push does not take the delivery's.
    auto store = open();
    saveOrFail(*store, withWebPush("changes", "https://push.example/a"));
    store->createPush("hi", std::nullopt, "{}", kNow);
    InstallationUpdate off;
    off.installationId = "changes";
    // The outer optional is set and the inner one is empty, which means "take the subscription
    // away". Left unset, the field would mean "no change".
    off.webPush = std::optional<WebPushSubscription>{};
    saveOrFail(*store, off);
    // The claim comes after the removal, so the endpoint can only come from what was kept with the
    // delivery.
    auto taken = store->claimDeliveries(10, kNow, 30s);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].subscription.endpoint, "https://push.example/a");
}

} // namespace
} // namespace backend::testing
