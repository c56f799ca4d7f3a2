/*
 * Lists the menu's entries and, on a tap, performs the segue whose name is derived from the
 * entry's label. Labels and images are parallel lists indexed by row, and connectOutlets checks
 * them, with the segues they imply, before the table shows its rows.
 */
#include "MenuViewController.h"

#include "MenuTableViewCell.h"
#include "uikit/ClassRegistry.h"

#include <algorithm>

namespace {
// The segue an entry performs is named after its label: "Plates Served"
// performs "PlatesServedSegue", so a new entry needs its label, its image and
// its segue in the scene, and nothing more here.
std::string segueForEntry(std::string label)
{
    // std::remove only moves the kept characters forward and returns the new end; erase then cuts
    // off the leftover tail.
    label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
    return label + "Segue";
}
} // namespace

void MenuViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    tableView->setDelegate(this);
    tableView->setDataSource(this);
}

// Counting the images is enough, because connectOutlets refuses label and image lists of different
// lengths.
long MenuViewController::numberOfRowsInSection(UITableView*, long) { return static_cast<long>(CellImages.size()); }

double MenuViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 60; }

UITableViewCell* MenuViewController::cellForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath)
{
    auto* cell = table->dequeueReusableCell<MenuTableViewCell>("menuCell", indexPath);
    auto row = static_cast<size_t>(indexPath.row);
    cell->menuCellTitle->setText(CellLabels[row]);
    // As a template the picture is drawn in the tint colour, and only its shape counts.
    cell->menuCellImage->setImage(UIImage::imageNamed(CellImages[row])->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate));
    return cell;
}

void MenuViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    performSegueWithIdentifier(segueForEntry(CellLabels[static_cast<size_t>(indexPath.row)]), this);
}

void MenuViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void MenuViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("tableView", tableView);
    // A missing label would otherwise surface only later, as a read past the end when its row is
    // built.
    if (CellLabels.size() != CellImages.size())
        throw ConfigurationError("MenuViewController: every menu entry needs a label and an image");
    for (const auto& image : CellImages)
        c.requireImage(image);
    // Uses the same function as the tap, so the names required here are exactly those performed
    // later.
    for (const auto& label : CellLabels)
        c.requireSegue(segueForEntry(label));
}

REGISTER_CONTROLLER(MenuViewController)
