/*
 * Both answers end in the same waiting overlay; Yes merely tries to open a navigation link first.
 * Since the wait follows whether or not the link opened, the host's tap handler remains the way
 * onward in each case.
 */
#include "DirectionsHandOff.h"

#include "hud/ProgressHUD.h"

namespace DirectionsHandOff {

void askForDirections(UIViewController& host, const std::string& message,
                      const std::shared_ptr<UIAlertAction>& noAction, const std::shared_ptr<UIAlertAction>& yesAction)
{
    auto alert = UIAlertController::alertControllerWithTitle(kQuestionTitle, message, UIAlertControllerStyle::Alert);
    // The actions are shared with the host, which keeps them and can offer them again in a later
    // question.
    alert->addAction(noAction);
    alert->addAction(yesAction);
    host.presentViewController(std::move(alert), true, nullptr);
}

namespace {
std::string replacedBlanks(const std::string& destination)
{
    return stringByReplacingOccurrencesOfString(destination, " ", "+");
}
} // namespace

std::string handOffURLText(const std::string& destination)
{
    // For "1 Main St" the middle part becomes "1+Main+St", directly after "daddr=".
    return kHandOffPrefix + replacedBlanks(destination) + kHandOffSuffix;
}

void answerYes(UIViewController& host, const std::string& destination, const std::string& overlayLabel,
               Selector onHudTap)
{
    NSLog("tryna go to google maps with navigation");
    auto& application = UIApplication::sharedApplication();
    auto probe = NSURL::URLWithString(kProbeURL);
    // The probe holds only the scheme, so the test for the application does not depend on the
    // destination. Checking probe first avoids dereferencing an empty result.
    if (probe && application.canOpenURL(*probe)) {
        NSLog("my addr is " + replacedBlanks(destination));
        // A destination that does not form a link hands off nothing; the wait goes on as usual.
        if (auto url = NSURL::URLWithString(handOffURLText(destination)))
            application.openURL(*url);
    } else {
        NSLog("Can't use comgooglemaps://");
    }
    waitForConfirmation(host, overlayLabel, std::move(onHudTap));
}

void answerNo(UIViewController& host, const std::string& overlayLabel, Selector onHudTap)
{
    NSLog("No directions requested");
    waitForConfirmation(host, overlayLabel, std::move(onHudTap));
}

ProgressHUD* waitForConfirmation(UIViewController& host, const std::string& overlayLabel, Selector onHudTap)
{
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo(host.view(), true);
    // Without an overlay there is nothing to label or tap; both answers ignore the returned
    // pointer.
    if (!hud)
        return nullptr;
    hud->setLabelText(overlayLabel);
    // The recogniser gets the host as a plain pointer, so the host must outlive the overlay placed
    // in its view.
    hud->addGestureRecognizer(std::make_unique<UITapGestureRecognizer>(&host, std::move(onHudTap)));
    return hud;
}

} // namespace DirectionsHandOff
