#pragma once
// The side menu: five entries, each replacing the front screen by a segue.

#include "uikit/UIKit.h"

#include <string>
#include <vector>

class MenuViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    UITableView* tableView = nullptr;
    // The menu's entries, one a row: its label and its image. Each entry's
    // segue is named after its label (see MenuViewController.cpp).
    std::vector<std::string> CellLabels{"Home", "Recent", "Rewards", "Plates Served", "Favorites"};
    std::vector<std::string> CellImages{"ic_home_3x", "ic_update_3x", "ic_card_giftcard_3x", "ic_local_dining_3x", "ic_favorite_3x"};

    void viewDidLoad() override;
    long numberOfRowsInSection(UITableView* tableView, long section) override;
    double heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};
