/*
 * One object is data source and delegate for both tables, so the callbacks compare the table they
 * are given with activeTableView to pick the list. The rows live in six string vectors, and
 * removeActiveAddToRedeemed is the place where they change after loading and go back to the shared
 * state.
 */
#pragma once
// The volunteer's rewards: the active and the redeemed list, one shown at a
// time, and the redemption with its code panel.

#include "sidemenu/SideMenuContainer.h"
#include "uikit/UIKit.h"

#include <string>
#include <vector>

class RewardsViewController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate,
                              public SideMenuContainerDelegate {
public:
    UISegmentedControl* ActiveOrRedeemSegControl = nullptr;
    UITableView* redeemedTableView = nullptr;
    // The code panel: a claim brings it to the front and DonePressed sends it to the back.
    UIView* QRView = nullptr;
    UILabel* QRLabel = nullptr;
    UITableView* activeTableView = nullptr;
    // The active rewards as three parallel lists: entry i of each describes the same reward, so an
    // insertion or removal must touch all three.
    std::vector<std::string> restaurantNames;
    std::vector<std::string> rewardDescriptions;
    std::vector<std::string> rewardImages;
    // The redeemed rewards, parallel in the same way, with the latest claim at the end.
    std::vector<std::string> redeemedNames;
    std::vector<std::string> redeemedDescriptions;
    std::vector<std::string> redeemedImages;
    UIBarButtonItem* menuButton = nullptr;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    long numberOfRowsInSection(UITableView* tableView, long section) override;
    double heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void segControlSwitch(NSObject* sender);
    void alphaOutSubviews(UIView* view, double value);
    void DonePressed(NSObject* sender);
    // Takes a row of the active table, so i must lie between 0 and restaurantNames.size() - 1.
    void removeActiveAddToRedeemed(long i);
    void willMoveToPosition(SideMenuContainer* container, FrontViewPosition position) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;

private:
    // The shown table's rows go opaque and in front; the other one's go clear.
    void showList(UITableView* shown, UITableView* hidden);
};
