/*
 * Holds the device's position and status, fed by display events or by an installed source. report,
 * deny and fail tell the listeners, while configure changes the state silently. updating_ counts
 * the managers at work, so the first one starts the source and the last one stops it.
 */
#include "Device.h"

#include <algorithm>

DevicePosition& DevicePosition::shared()
{
    static DevicePosition device;
    return device;
}

void DevicePosition::configure(Status status, std::optional<CLLocationCoordinate2D> position)
{
    if (source_) {
        status = Status::Available;
        position.reset();
    }
    status_ = status;
    setPosition(status == Status::Available ? position : std::nullopt);
    lastError_.clear();
}

void DevicePosition::setPosition(std::optional<CLLocationCoordinate2D> position)
{
    // An equal position leaves the count alone, so a map comparing counts sees no change.
    if (position == position_)
        return;
    position_ = position;
    ++positionChanges_;
}

void DevicePosition::report(CLLocationCoordinate2D position)
{
    status_ = Status::Available;
    setPosition(position);
    lastError_.clear();
    notify();
}

void DevicePosition::deny()
{
    status_ = Status::Denied;
    setPosition(std::nullopt);
    lastError_.clear();
    notify();
}

void DevicePosition::setSource(std::unique_ptr<PositionSource> source)
{
    // The old source stops before it is replaced; the new one starts at once if managers are
    // already updating.
    if (source_ && updating_ > 0)
        source_->stop();
    source_ = std::move(source);
    if (source_) {
        configure(Status::Available, std::nullopt);
        if (updating_ > 0)
            source_->start();
    }
}

void DevicePosition::beginUpdates()
{
    if (updating_++ == 0 && source_)
        source_->start();
}

void DevicePosition::endUpdates()
{
    // An extra call at zero is ignored, so the count never goes negative.
    if (updating_ > 0 && --updating_ == 0 && source_)
        source_->stop();
}

void DevicePosition::handleEvent(const UserEvent& e)
{
    if (e.is("location")) {
        double lat = e.number("lat", -90, 90);
        double lng = e.number("lng", -180, 180);
        report(CLLocationCoordinate2DMake(lat, lng));
        return;
    }
    // Anything but a "location" event is read as an error report.
    const std::string& message = e.string("message");
    if (message.empty())
        refuseEvent("field \"message\" must not be empty");
    fail(message);
}

void DevicePosition::fail(std::string message)
{
    // Status and last position stay as they were; only the error text changes.
    lastError_ = std::move(message);
    notify();
}

int DevicePosition::addListener(Listener listener)
{
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
}

void DevicePosition::removeListener(int id)
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }),
                     listeners_.end());
}

void DevicePosition::notify()
{
    // A listener may add or remove listeners while it runs, so the loop walks a copy; one removed
    // meanwhile is still called this round.
    auto copy = listeners_;
    for (auto& [id, listener] : copy)
        listener();
}
