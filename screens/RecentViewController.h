#pragma once
// Recent pickups: three built-in map pictures, one per row.

#include "uikit/UIKit.h"

#include <string>
#include <vector>

class RecentViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    UIBarButtonItem* menuButton = nullptr;
    UITableView* tableView = nullptr;
    // Not in time order: this is the order the rows show.
    const std::vector<std::string> recentArray{
        "Screen Shot 2015-11-29 at 9.23.17 PM",
        "Screen Shot 2015-11-29 at 9.25.06 PM",
        "Screen Shot 2015-11-29 at 9.24.49 PM",
    };

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    long numberOfRowsInSection(UITableView* tableView, long section) override;
    double heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};
