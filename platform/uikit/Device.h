#pragma once
// The phone's position as the device reports it: from the settings at start,
// then from the display's location events.

#include "Foundation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const CLLocationCoordinate2D&) const = default;
};
inline CLLocationCoordinate2D CLLocationCoordinate2DMake(double latitude, double longitude) { return {latitude, longitude}; }

class DevicePosition {
public:
    enum class Status { Available, Denied, Unavailable };
    using Listener = std::function<void()>;

    static DevicePosition& shared();

    Status status() const { return status_; }
    const std::optional<CLLocationCoordinate2D>& position() const { return position_; }
    const std::string& lastError() const { return lastError_; }

    void configure(Status status, std::optional<CLLocationCoordinate2D> position);
    void report(CLLocationCoordinate2D position);
    void fail(std::string message);

    // Location managers listen; the answer is an id to stop listening.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    void notify();
    Status status_ = Status::Available;
    std::optional<CLLocationCoordinate2D> position_;
    std::string lastError_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextId_ = 1;
};
