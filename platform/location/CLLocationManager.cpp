/*
 * Turns the shared device position into delegate calls for one manager. A start, or a change in
 * the device while updating, queues a report through deliver(); the run loop makes it later from
 * what the device holds at that moment. Starts and stops act only on a change of state, which
 * keeps beginUpdates and endUpdates paired.
 */
#include "CLLocationManager.h"

#include "uikit/RunLoop.h"

CLLocationManager::CLLocationManager()
{
    listener_ = DevicePosition::shared().addListener([this] {
        if (updating_)
            deliver();
    });
}

CLLocationManager::~CLLocationManager()
{
    stopUpdatingLocation();
    DevicePosition::shared().removeListener(listener_);
}

void CLLocationManager::startUpdatingLocation()
{
    if (updating_)
        return;
    updating_ = true;
    ++session_;
    DevicePosition::shared().beginUpdates();
    deliver();
}

void CLLocationManager::stopUpdatingLocation()
{
    if (!updating_)
        return;
    updating_ = false;
    DevicePosition::shared().endUpdates();
}

void CLLocationManager::deliver()
{
    // What the device knows now, delivered on a later turn to a manager still alive and updating.
    std::weak_ptr<bool> alive = alive_;
    // After start, stop, start, a report queued in session 1 finds session_ at 2 and is dropped,
    // although updating_ is true again. The alive test comes first because the members read after
    // it are gone with the manager.
    RunLoop::main().post([this, alive, session = session_] {
        if (alive.expired() || !updating_ || session != session_ || !delegate_)
            return;
        auto& device = DevicePosition::shared();
        // An error text wins over the status.
        if (!device.lastError().empty()) {
            delegate_->didFailWithError(this, NSError(kCLErrorDomain, kCLErrorLocationUnknown, device.lastError()));
            return;
        }
        switch (device.status()) {
        case DevicePosition::Status::Denied:
            delegate_->didFailWithError(this, NSError(kCLErrorDomain, kCLErrorDenied,
                                                      "The operation couldn't be completed. (kCLErrorDomain error 1.)"));
            break;
        case DevicePosition::Status::Unavailable:
            delegate_->didFailWithError(this, NSError(kCLErrorDomain, kCLErrorLocationUnknown,
                                                      "The operation couldn't be completed. (kCLErrorDomain error 0.)"));
            break;
        case DevicePosition::Status::Available:
            // Available but without a position yet: the delegate hears nothing this time.
            if (device.position())
                delegate_->didUpdateLocations(this, {CLLocation{*device.position()}});
            break;
        }
    });
}
