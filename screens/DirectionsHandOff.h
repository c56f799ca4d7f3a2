#pragma once
// After a committed pickup or delivery: the "Get directions?" question, the
// hand-off of the destination to the navigation application, and the overlay
// that waits until the volunteer taps it. The host screen owns the two answer
// actions and the overlay's tap handler; the procedure keeps no state.

#include "uikit/UIKit.h"

#include <memory>
#include <string>

class ProgressHUD;

namespace DirectionsHandOff {

inline constexpr const char* kQuestionTitle = "Get directions?";
inline constexpr const char* kProbeURL = "comgooglemaps-x-callback://";
inline constexpr const char* kHandOffPrefix = "comgooglemaps-x-callback://?daddr=";
inline constexpr const char* kHandOffSuffix = "&x-success=sourceapp://?resume=true&x-source=VavUro";
// Every delivery is directed to the South Palo Alto Food Closet, whichever shelter was tapped.
inline constexpr const char* kShelterDestination = "670 E Meadow Dr, Palo Alto, CA 94306";

// "No" first, then "Yes", presented from the host.
void askForDirections(UIViewController& host, const std::string& message,
                      const std::shared_ptr<UIAlertAction>& noAction, const std::shared_ptr<UIAlertAction>& yesAction);

// Opens the navigation application at the destination when the device has it, then waits.
void answerYes(UIViewController& host, const std::string& destination, const std::string& overlayLabel,
               Selector onHudTap);

void answerNo(UIViewController& host, const std::string& overlayLabel, Selector onHudTap);

// An overlay over the host's view whose tap calls the host's onHudTap.
ProgressHUD* waitForConfirmation(UIViewController& host, const std::string& overlayLabel, Selector onHudTap);

// The hand-off link for a destination: its blanks become "+", nothing else is escaped.
std::string handOffURLText(const std::string& destination);

// The host's tap handler in the form the overlay's recogniser takes.
template <class Host>
Selector hudTapOf()
{
    return Selector::make("onHudTap", &Host::onHudTap);
}

} // namespace DirectionsHandOff
