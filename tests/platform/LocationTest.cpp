/*
 * Checks how device positions and failures travel from the shared DevicePosition through a
 * CLLocationManager to its delegate. Starting updates or reporting from the device only queues a
 * delivery; the delegate hears of it when the main run loop runs, so the tests act, drain the loop
 * with runUntilIdle and then look at what a recording listener holds. The device and the run loop
 * are shared by the whole process, so the fixture resets both around each test. The last tests set
 * the device through the application's settings instead.
 */
#include "location/CLLocationManager.h"
#include "uikit/UIKit.h"

#include "AppHarness.h"

#include <gtest/gtest.h>

namespace {

// Records what the delegate callbacks bring, in order of arrival. The manager pointers are kept
// for comparison only and are not owned.
class Listener : public CLLocationManagerDelegate {
public:
    void didUpdateLocations(CLLocationManager* m, const std::vector<CLLocation>& locations) override
    {
        // One manager is stored per callback but one position per location, so the two lists share
        // indexes only while each callback carries a single location.
        managers.push_back(m);
        for (const auto& l : locations)
            positions.push_back(l.coordinate);
    }
    void didFailWithError(CLLocationManager*, const NSError& e) override { errors.push_back(e); }
    std::vector<CLLocationManager*> managers;
    std::vector<CLLocationCoordinate2D> positions;
    std::vector<NSError> errors;
};

class Location : public ::testing::Test {
protected:
    // The queue is emptied before the device is configured, so work left by an earlier test cannot
    // deliver into this one.
    void SetUp() override
    {
        RunLoop::main().reset();
        DevicePosition::shared().configure(DevicePosition::Status::Available, CLLocationCoordinate2DMake(37.4419, -122.143));
    }
    // Puts back the same starting state for tests outside this fixture. GoogleTest calls this
    // before the fixture's members are destroyed, so the manager still exists while the device is
    // reconfigured.
    void TearDown() override
    {
        RunLoop::main().reset();
        DevicePosition::shared().configure(DevicePosition::Status::Available, CLLocationCoordinate2DMake(37.4419, -122.143));
    }
    CLLocationManager manager;
    Listener listener;
};

TEST_F(Location, ThePositionArrivesOnALaterTurn)
{
    manager.setDelegate(&listener);
    manager.setDesiredAccuracy(kCLLocationAccuracyBest);
    manager.requestWhenInUseAuthorization();
    manager.startUpdatingLocation();
    EXPECT_TRUE(listener.positions.empty());
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_EQ(listener.positions[0], CLLocationCoordinate2DMake(37.4419, -122.143));
    EXPECT_EQ(listener.managers[0], &manager);

    // Starting again while updating asks nothing more of the device.
    manager.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(listener.positions.size(), 1u);

    // Each new position from the device comes too, also on a later turn.
    DevicePosition::shared().report(CLLocationCoordinate2DMake(37.45, -122.16));
    EXPECT_EQ(listener.positions.size(), 1u);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(listener.positions.size(), 2u);
    EXPECT_EQ(listener.positions[1], CLLocationCoordinate2DMake(37.45, -122.16));
}

// One row of the failure table: the device status to set and the error code the delegate must then
// receive. The name becomes part of the test's name.
struct Failure {
    const char* name;
    DevicePosition::Status status;
    long code;
};

class LocationFailures : public Location, public ::testing::WithParamInterface<Failure> {};

TEST_P(LocationFailures, AreReportedAsErrors)
{
    // No position is given, so the status alone decides the answer. The failure is set before
    // updating starts and must still arrive through the run loop, as an error and not as a
    // position.
    DevicePosition::shared().configure(GetParam().status, std::nullopt);
    manager.setDelegate(&listener);
    manager.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(listener.positions.empty());
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0].domain(), kCLErrorDomain);
    EXPECT_EQ(listener.errors[0].code(), GetParam().code);
    EXPECT_FALSE(listener.errors[0].localizedDescription().empty());
}

// The last argument names each case by its row instead of its index, giving
// Device/LocationFailures.AreReportedAsErrors/denied. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Device, LocationFailures,
                         ::testing::Values(Failure{"denied", DevicePosition::Status::Denied, kCLErrorDenied},
                                           Failure{"unavailable", DevicePosition::Status::Unavailable, kCLErrorLocationUnknown}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Location, AFailureFromTheDeviceCarriesItsMessage)
{
    manager.setDelegate(&listener);
    manager.startUpdatingLocation();
    // Drains the first position before the failure is raised, so the two deliveries are not
    // pending together.
    RunLoop::main().runUntilIdle();
    DevicePosition::shared().fail("GPS lost");
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0].localizedDescription(), "GPS lost");
    // A position afterwards clears the failure.
    DevicePosition::shared().report(CLLocationCoordinate2DMake(1, 2));
    RunLoop::main().runUntilIdle();
    // The last entry is checked because the starting position was already recorded at index 0.
    EXPECT_EQ(listener.positions.back(), CLLocationCoordinate2DMake(1, 2));
}

// Covers both moments of stopping: with an answer still queued, and after a delivery while the
// device goes on reporting. In the second half the single position from the restart must remain
// the only one.
TEST_F(Location, StoppingPreventsLaterDeliveries)
{
    manager.setDelegate(&listener);
    manager.startUpdatingLocation();
    manager.stopUpdatingLocation();  // before the answer's turn
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(listener.positions.empty());

    manager.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(listener.positions.size(), 1u);
    manager.stopUpdatingLocation();
    DevicePosition::shared().report(CLLocationCoordinate2DMake(3, 4));
    DevicePosition::shared().fail("gone");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(listener.positions.size(), 1u);
    EXPECT_TRUE(listener.errors.empty());
    EXPECT_FALSE(manager.isUpdating());
}

// The first start has already queued an answer when the stop comes. If the second start revived
// that answer and also queued its own, the listener would hold two positions.
TEST_F(Location, StoppingAndStartingWithinOneTurnDeliversOnce)
{
    manager.setDelegate(&listener);
    manager.startUpdatingLocation();
    manager.stopUpdatingLocation();
    manager.startUpdatingLocation();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(listener.positions.size(), 1u);
}

TEST_F(Location, AManagerDestroyedWithADeliveryPendingIsSafe)
{
    // Declared outside the block so that it outlives the manager; a late delivery would then be
    // recorded and fail the checks, not write to a dead listener.
    Listener other;
    {
        CLLocationManager doomed;
        doomed.setDelegate(&other);
        doomed.startUpdatingLocation();
        // At the end of the block two deliveries are outstanding, the answer to the start and this
        // report. Neither may run against the destroyed manager when the loop is drained below.
        DevicePosition::shared().report(CLLocationCoordinate2DMake(5, 6));
    }
    // The device reporting after the manager went away reaches no one.
    DevicePosition::shared().report(CLLocationCoordinate2DMake(7, 8));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(other.positions.empty());
    EXPECT_TRUE(other.errors.empty());
}

TEST(LocationSettings, TheDelegateGetsThePositionFromTheSettings)
{
    // The application is declared first and so destroyed last, which keeps it running for the
    // whole life of the manager and listener.
    harness::App app(R"({"device": {"location": {"lat": 48.8566, "lng": 2.3522}}})");
    CLLocationManager manager;
    Listener listener;
    manager.setDelegate(&listener);
    manager.startUpdatingLocation();
    EXPECT_TRUE(listener.positions.empty());
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_EQ(listener.positions[0], CLLocationCoordinate2DMake(48.8566, 2.3522));
}

TEST(LocationSettings, DeniedAndUnavailableInTheSettingsAreErrors)
{
    // The fragments are pasted into the JSON as they are, so "denied" brings its own quotes and
    // null has none: the first pass reads {"device": {"location": "denied"}}. Each pass starts a
    // new application, manager and listener.
    for (const char* location : {"\"denied\"", "null"}) {
        harness::App app(std::string(R"({"device": {"location": )") + location + "}}");
        CLLocationManager manager;
        Listener listener;
        manager.setDelegate(&listener);
        manager.startUpdatingLocation();
        RunLoop::main().runUntilIdle();
        EXPECT_TRUE(listener.positions.empty()) << location;
        ASSERT_EQ(listener.errors.size(), 1u) << location;
        // Converted to std::string so that the texts are compared and not the pointers.
        EXPECT_EQ(listener.errors[0].code(), std::string(location) == "null" ? kCLErrorLocationUnknown : kCLErrorDenied);
    }
}

} // namespace
