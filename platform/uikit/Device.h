#pragma once
// The phone's position as the device reports it: from the settings at start,
// then from the display's location events; or, where the device has a source
// of its own (the browser's geolocation in the phone build), from that source
// while a location manager is updating.

#include "Foundation.h"
#include "UserEvent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const CLLocationCoordinate2D&) const = default;
};
inline CLLocationCoordinate2D CLLocationCoordinate2DMake(double latitude, double longitude) { return {latitude, longitude}; }

// Asked for positions while at least one location manager updates; it
// answers through DevicePosition::report, deny or fail.
class PositionSource {
public:
    virtual ~PositionSource() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class DevicePosition {
public:
    enum class Status { Available, Denied, Unavailable };
    using Listener = std::function<void()>;

    static DevicePosition& shared();

    Status status() const { return status_; }
    const std::optional<CLLocationCoordinate2D>& position() const { return position_; }
    const std::string& lastError() const { return lastError_; }
    // Grows whenever the position changes: what shows it (a map) compares
    // it with the count it last showed.
    uint64_t positionChanges() const { return positionChanges_; }

    // The settings' stand-in for the phone. With a source, the device knows
    // nothing until the source answers.
    void configure(Status status, std::optional<CLLocationCoordinate2D> position);
    void report(CLLocationCoordinate2D position);
    // The user refused to share the position.
    void deny();
    void fail(std::string message);
    // The display's "location" and "locationError" events: the fields are
    // checked first, so a refused one leaves the position as it was.
    void handleEvent(const UserEvent& event);

    void setSource(std::unique_ptr<PositionSource> source);
    // Location managers start and stop updating; the source runs while any does.
    void beginUpdates();
    void endUpdates();

    // Location managers listen; the answer is an id to stop listening.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    void notify();
    void setPosition(std::optional<CLLocationCoordinate2D> position);
    Status status_ = Status::Available;
    std::optional<CLLocationCoordinate2D> position_;
    uint64_t positionChanges_ = 0;
    std::string lastError_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextId_ = 1;
    std::unique_ptr<PositionSource> source_;
    int updating_ = 0;
};
