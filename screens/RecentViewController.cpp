/*
 * Lists the built-in pictures of recentArray in a table, with the controller as both data source
 * and delegate. The table asks for three rows and cellForRowAtIndexPath uses the row number as the
 * index into the array.
 */
#include "RecentViewController.h"

#include "RecentTableViewCell.h"
#include "shell/TopLevelScreen.h"
#include "uikit/ClassRegistry.h"

void RecentViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    tableView->setDelegate(this);
    tableView->setDataSource(this);
    setAutomaticallyAdjustsScrollViewInsets(false);
    TopLevelScreen::wireMenuButton(*this, menuButton);
}

void RecentViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    TopLevelScreen::applyBarAppearance(*this, menuButton);
}

// Has to agree with the length of recentArray: with a fourth row, index 3 would read past its end.
long RecentViewController::numberOfRowsInSection(UITableView*, long) { return 3; }

double RecentViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 180; }

UITableViewCell* RecentViewController::cellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath)
{
    auto* cell = table->dequeueReusableCell<RecentTableViewCell>("recentCell", indexPath);
    cell->mapImage->setImage(UIImage::imageNamed(recentArray[static_cast<size_t>(indexPath.row)]));
    return cell;
}

void RecentViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void RecentViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("menuButton", menuButton);
    c.outlet("tableView", tableView);
    c.requireImage("ic_list_2x");
    // The names come from the array itself, so a picture added there is required here without a
    // second edit.
    for (const auto& picture : recentArray)
        c.requireImage(picture);
}

REGISTER_CONTROLLER(RecentViewController)
