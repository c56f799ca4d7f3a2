/*
 * Shows the active and the redeemed rewards in two tables and moves an entry from one to the other
 * when it is claimed. viewDidLoad copies six lists from the shared Util object, three for each
 * table, and row i of a table is entry i in its three lists. A confirmed tap raises the code
 * panel, moves the entry, hands the changed lists back to Util and reloads both tables. After
 * loading, the screen works on its own copies and does not read Util's lists again.
 */
#include "RewardsViewController.h"

#include "model/Util.h"
#include "RewardsActiveTableViewCell.h"
#include "shell/TopLevelScreen.h"
#include "uikit/ClassRegistry.h"

namespace {
constexpr double kPanelAnimation = 0.3;
constexpr double kDimmedAlpha = 0.8;

void frameLogo(UIImageView& imageView)
{
    imageView.layer().setBorderWidth(1);
    imageView.layer().setBorderColor(UIColor::blackColor());
    imageView.layer().setCornerRadius(10);
    // Without clipping, the square picture would show past the rounded corners.
    imageView.setClipsToBounds(true);
}

// Moves entry i of one list to the end of the other.
void moveEntry(std::vector<std::string>& from, std::vector<std::string>& to, size_t i)
{
    // The copy comes before the erase, because erasing shifts later entries down and index i would
    // then name another one. With from = {A, B, C} and i = 1, to gains B and from becomes {A, C}.
    // The index must be below from.size().
    to.push_back(from[i]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
}
} // namespace

void RewardsViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Outside the side-menu container there is nothing to register with.
    if (auto* container = enclosingContainer<SideMenuContainer>())
        container->setDelegate(this);
    Util& util = sharedUtil();
    restaurantNames = util.getRestaurantNames();
    rewardDescriptions = util.getRewardDescriptions();
    rewardImages = util.getRewardImages();
    redeemedNames = util.getRedeemedNames();
    redeemedDescriptions = util.getRedeemedDescriptions();
    redeemedImages = util.getRedeemedImages();
    TopLevelScreen::wireMenuButton(*this, menuButton);
    activeTableView->setDelegate(this);
    activeTableView->setDataSource(this);
    redeemedTableView->setDelegate(this);
    redeemedTableView->setDataSource(this);
    setAutomaticallyAdjustsScrollViewInsets(false);
    // Starts on the active list, the same one segControlSwitch shows for index 0.
    showList(activeTableView, redeemedTableView);
}

void RewardsViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    TopLevelScreen::applyBarAppearance(*this, menuButton);
}

void RewardsViewController::showList(UITableView* shown, UITableView* hidden)
{
    // Only the rows and other children change their alpha; the table keeps its own. Both tables
    // stay in the view, so the shown one must also come to the front and not lie under a table
    // whose rows are clear.
    alphaOutSubviews(shown, 1.0);
    view()->bringSubviewToFront(shown);
    alphaOutSubviews(hidden, 0.0);
}

long RewardsViewController::numberOfRowsInSection(UITableView* tableView, long)
{
    // The names list stands for its two companions, so the three lists of a table must have equal
    // lengths. A table other than activeTableView counts as the redeemed one.
    return static_cast<long>(tableView == activeTableView ? restaurantNames.size() : redeemedNames.size());
}

double RewardsViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 80; }

UITableViewCell* RewardsViewController::cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    const bool active = tableView == activeTableView;
    // Both tables draw from the active table's queue, so only it needs the prototype.
    auto* cell = activeTableView->dequeueReusableCell<RewardsActiveTableViewCell>("activeCell", indexPath);
    const auto row = static_cast<size_t>(indexPath.row);
    cell->rewardLabel->setText(active ? rewardDescriptions[row] : redeemedDescriptions[row]);
    cell->restaurantNameLabel->setText(active ? restaurantNames[row] : redeemedNames[row]);
    frameLogo(*cell->rewardsActiveCellImageView);
    cell->rewardsActiveCellImageView->setImage(UIImage::imageNamed(active ? rewardImages[row] : redeemedImages[row]));
    if (active) {
        // A fixed text, the same for all active rewards.
        cell->timeLabel->setText("Expires: Dec 12");
        cell->timeLabel->setTextColor(UIColor::initWithRed(1.0, 0.4, 0.4, 1.0));
        cell->timeLabel->setAlpha(1);
        // A cell back from the queue may have been a redeemed row.
        cell->timeLabel->setHidden(false);
    } else {
        cell->timeLabel->setHidden(true);
    }
    return cell;
}

void RewardsViewController::didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    // A redeemed reward cannot be claimed again, so its row only loses the highlight and no alert
    // appears.
    if (tableView != activeTableView) {
        tableView->deselectRowAtIndexPath(indexPath, true);
        return;
    }
    const auto row = static_cast<size_t>(indexPath.row);
    std::string message = "Click OK to claim your " + rewardDescriptions[row] + " from " + restaurantNames[row];
    auto alert = UIAlertController::alertControllerWithTitle("Redeem Reward?", message, UIAlertControllerStyle::Alert);
    auto ok = UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [this, indexPath](UIAlertAction*) {
        NSLog("clicked ok");
        // The text must be read before removeActiveAddToRedeemed runs below. Afterwards this row
        // number belongs to the next reward, or to none if the claimed one was last.
        QRLabel->setText(rewardDescriptions[static_cast<size_t>(indexPath.row)]);
        UIView::animateWithDuration(kPanelAnimation, [this] {
            // Dims the direct children of the view and leaves the panel bright in front of them;
            // DonePressed undoes both.
            for (auto* child : view()->subviews())
                if (child != QRView)
                    child->setAlpha(kDimmedAlpha);
            view()->bringSubviewToFront(QRView);
        });
        removeActiveAddToRedeemed(indexPath.row);
    });
    auto cancel = UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Default,
                                                 [](UIAlertAction*) { NSLog("cancel clicked"); });
    alert->addAction(cancel);
    alert->addAction(ok);
    // The highlight is removed once the alert is up, so it is gone whichever answer follows.
    presentViewController(std::move(alert), true, [tableView, indexPath] { tableView->deselectRowAtIndexPath(indexPath, true); });
}

void RewardsViewController::segControlSwitch(NSObject* sender)
{
    // A sender that is no segmented control reads as index 0.
    auto* control = dynamic_cast<UISegmentedControl*>(sender);
    if (control && control->selectedSegmentIndex() == 1)
        showList(redeemedTableView, activeTableView);
    else
        showList(activeTableView, redeemedTableView);
}

void RewardsViewController::alphaOutSubviews(UIView* view, double value)
{
    for (auto* subview : view->subviews())
        subview->setAlpha(value);
}

void RewardsViewController::DonePressed(NSObject*)
{
    // Restores the view's direct children to full alpha and puts the panel behind them, ready for
    // the next claim. The hidden table's rows stay clear all the same, because showList sets the
    // alpha one level deeper, on the table's own children.
    UIView::animateWithDuration(kPanelAnimation, [this] {
        for (auto* child : view()->subviews())
            child->setAlpha(1.0);
        view()->sendSubviewToBack(QRView);
    });
}

void RewardsViewController::removeActiveAddToRedeemed(long i)
{
    // Names, then descriptions, then images: each pair is handed back before the next moves.
    const auto index = static_cast<size_t>(i);
    Util& util = sharedUtil();
    // The same index serves all three moves, which keeps the lists in step. Claiming row 0 of two
    // active rewards leaves one entry in each active list and adds one at the end of each redeemed
    // list.
    moveEntry(restaurantNames, redeemedNames, index);
    util.setRestaurantNames(restaurantNames);
    util.setRedeemedNames(redeemedNames);
    moveEntry(rewardDescriptions, redeemedDescriptions, index);
    util.setRewardDescriptions(rewardDescriptions);
    util.setRedeemedDescriptions(redeemedDescriptions);
    moveEntry(rewardImages, redeemedImages, index);
    util.setRewardImages(rewardImages);
    util.setRedeemedImages(redeemedImages);
    // Row counts and texts come straight from the lists, so the tables reload only after all six
    // have changed. Both need it: one lost a row and the other gained one.
    activeTableView->reloadData();
    redeemedTableView->reloadData();
}

// The menu sliding in or out changes nothing on this screen.
void RewardsViewController::willMoveToPosition(SideMenuContainer*, FrontViewPosition) {}

void RewardsViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void RewardsViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("ActiveOrRedeemSegControl", ActiveOrRedeemSegControl);
    c.outlet("redeemedTableView", redeemedTableView);
    c.outlet("QRView", QRView);
    c.outlet("QRLabel", QRLabel);
    c.outlet("activeTableView", activeTableView);
    c.outlet("menuButton", menuButton);
    c.action("segControlSwitch", &RewardsViewController::segControlSwitch);
    c.action("DonePressed", &RewardsViewController::DonePressed);
    c.requireImage("ic_list_2x");
}

REGISTER_CONTROLLER(RewardsViewController)
