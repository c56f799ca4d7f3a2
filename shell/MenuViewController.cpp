#include "MenuViewController.h"

#include "MenuTableViewCell.h"

void MenuViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    tableView->setDelegate(this);
    tableView->setDataSource(this);
}

long MenuViewController::numberOfRowsInSection(UITableView*, long) { return static_cast<long>(CellImages.size()); }

double MenuViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 60; }

UITableViewCell* MenuViewController::cellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath)
{
    auto* cell = table->dequeueReusableCell<MenuTableViewCell>("menuCell", indexPath);
    auto row = static_cast<size_t>(indexPath.row);
    cell->menuCellTitle->setText(CellLabels[row]);
    cell->menuCellImage->setImage(UIImage::imageNamed(CellImages[row])->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate));
    return cell;
}

void MenuViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    std::string segue = indexPath.row == 3 ? "PlatesServedSegue" : CellLabels[static_cast<size_t>(indexPath.row)] + "Segue";
    performSegueWithIdentifier(segue, this);
}

void MenuViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void MenuViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("tableView", tableView);
    for (const auto& image : CellImages)
        c.requireImage(image);
    for (const char* segue : {"HomeSegue", "RecentSegue", "RewardsSegue", "PlatesServedSegue", "FavoritesSegue"})
        c.requireSegue(segue);
}
