/*
 * Lists the favourite restaurants in a table for which this screen is both delegate and data
 * source. The image and name lists are taken from the shared state once, when the view loads, and
 * the table callbacks read those members. One row number indexes both lists, so they must stay
 * parallel.
 */
#include "FavoritesViewController.h"

#include "FavoritesTableViewCell.h"
#include "model/Util.h"
#include "shell/TopLevelScreen.h"
#include "uikit/ClassRegistry.h"

void FavoritesViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Both lists are filled before the table learns of its data source, so its first row count
    // already sees them.
    rewardImages = sharedUtil().getFavImages();
    restaurantNames = sharedUtil().getFavRestaurantNames();
    TopLevelScreen::wireMenuButton(*this, menuButton);
    setAutomaticallyAdjustsScrollViewInsets(false);
    tableView->setDelegate(this);
    tableView->setDataSource(this);
}

void FavoritesViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    TopLevelScreen::applyBarAppearance(*this, menuButton);
}

std::unique_ptr<UIView> FavoritesViewController::viewForHeaderInSection(UITableView*, long)
{
    // The header spans the screen's width, not the table's, and the label shares its frame so that
    // right alignment reaches the far edge.
    const double width = UIScreen::mainScreen().bounds().size.width;
    const CGRect frame = CGRectMake(0, 0, width, 30);
    auto header = std::make_unique<UIView>(frame);
    auto label = std::make_unique<UILabel>(frame);
    label->setTextAlignment(NSTextAlignmentRight);
    label->setText("Notifications");
    label->setTextColor(UIColor::grayColor());
    header->addSubview(std::move(label));
    // Only the background colour is made translucent; fading the whole view would fade the label
    // too.
    header->setBackgroundColor(UIColor::lightGrayColor().colorWithAlphaComponent(0.3));
    return header;
}

double FavoritesViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 100; }

// The images alone set the count, so there must be at least as many names, or
// cellForRowAtIndexPath would read past their end.
long FavoritesViewController::numberOfRowsInSection(UITableView*, long) { return static_cast<long>(rewardImages.size()); }

UITableViewCell* FavoritesViewController::cellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath)
{
    // A dequeued cell may still show an earlier row, so both the image and the name are set on
    // every call.
    auto* cell = table->dequeueReusableCell<FavoritesTableViewCell>("FavoriteCell", indexPath);
    const auto row = static_cast<size_t>(indexPath.row);
    UIImagePtr image = UIImage::imageNamed(rewardImages[row]);
    cell->restaurantImage->layer().setBorderWidth(1);
    cell->restaurantImage->layer().setBorderColor(UIColor::blackColor());
    cell->restaurantImage->layer().setCornerRadius(10);
    // Rounding the layer's corners does not by itself trim the picture; clipping keeps it inside
    // the rounded border.
    cell->restaurantImage->setClipsToBounds(true);
    cell->restaurantImage->setImage(image);
    cell->restaurantNameLabel->setText(restaurantNames[row]);
    return cell;
}

void FavoritesViewController::didSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath)
{
    // Selecting a row opens nothing, so the highlight is simply taken away again.
    table->deselectRowAtIndexPath(indexPath, true);
}

void FavoritesViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void FavoritesViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("tableView", tableView);
    c.outlet("menuButton", menuButton);
    c.requireImage("ic_list_2x");
}

REGISTER_CONTROLLER(FavoritesViewController)
