#pragma once
// The favourite restaurants, as copied from the shared state when the view loads.

#include "uikit/UIKit.h"

#include <string>
#include <vector>

class FavoritesViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    UITableView* tableView = nullptr;
    UIBarButtonItem* menuButton = nullptr;
    // The favourites' image names and names, whatever the field names suggest.
    std::vector<std::string> rewardImages;
    std::vector<std::string> restaurantNames;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    std::unique_ptr<UIView> viewForHeaderInSection(UITableView* tableView, long section) override;
    double heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    long numberOfRowsInSection(UITableView* tableView, long section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};
