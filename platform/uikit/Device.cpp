#include "Device.h"

#include <algorithm>

DevicePosition& DevicePosition::shared()
{
    static DevicePosition device;
    return device;
}

void DevicePosition::configure(Status status, std::optional<CLLocationCoordinate2D> position)
{
    status_ = status;
    position_ = status == Status::Available ? position : std::nullopt;
    lastError_.clear();
}

void DevicePosition::report(CLLocationCoordinate2D position)
{
    status_ = Status::Available;
    position_ = position;
    lastError_.clear();
    notify();
}

void DevicePosition::fail(std::string message)
{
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
    auto copy = listeners_;
    for (auto& [id, listener] : copy)
        listener();
}
