#pragma once
// Location permission and position updates from the device. Answers arrive
// on a later turn of the run loop, through the delegate.

#include "uikit/Device.h"
#include "uikit/Foundation.h"

#include <memory>
#include <vector>

struct CLLocation {
    CLLocationCoordinate2D coordinate;
};

class CLLocationManager;

class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    virtual void didUpdateLocations(CLLocationManager*, const std::vector<CLLocation>&) {}
    virtual void didFailWithError(CLLocationManager*, const NSError&) {}
};

inline constexpr double kCLLocationAccuracyBest = -1;
inline const std::string kCLErrorDomain = "kCLErrorDomain";
enum CLError { kCLErrorLocationUnknown = 0, kCLErrorDenied = 1 };

class CLLocationManager : public NSObject {
public:
    CLLocationManager();
    ~CLLocationManager() override;

    CLLocationManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(CLLocationManagerDelegate* d) { delegate_ = d; }
    // The device reports one position whatever the accuracy asked for, and
    // the settings decide whether the person allows it: neither is kept.
    void setDesiredAccuracy(double) {}
    void requestWhenInUseAuthorization() {}
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return updating_; }

private:
    void deliver();
    CLLocationManagerDelegate* delegate_ = nullptr;
    bool updating_ = false;
    // Each start is a new session; an answer meant for a stopped one is dropped.
    unsigned session_ = 0;
    int listener_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
