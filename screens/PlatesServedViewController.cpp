/*
 * Shows one of two ready-made graph pictures and swaps them when the segmented control reports a
 * change. Nothing is drawn or computed here, and viewDidLoad sets no picture, so the first one
 * shown is the scene's own.
 */
#include "PlatesServedViewController.h"

#include "shell/TopLevelScreen.h"
#include "uikit/ClassRegistry.h"

namespace {
// Image names, not captions: indexChanged loads them and connectOutlets requires them.
constexpr const char* kGlobalGraph = "Global Graph";
constexpr const char* kPersonalGraph = "Personal Graph";
} // namespace

void PlatesServedViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TopLevelScreen::wireMenuButton(*this, menuButton);
}

void PlatesServedViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    TopLevelScreen::applyBarAppearance(*this, menuButton);
}

void PlatesServedViewController::indexChanged(NSObject*)
{
    // Index 0 gives the global graph and any other index the personal one, so a third segment
    // would need its own case.
    graphImageView->setImage(UIImage::imageNamed(segment->selectedSegmentIndex() == 0 ? kGlobalGraph : kPersonalGraph));
}

void PlatesServedViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void PlatesServedViewController::connectOutlets(OutletConnector& c)
{
    c.outlet("menuButton", menuButton);
    c.outlet("graphImageView", graphImageView);
    c.outlet("segment", segment);
    c.action("indexChanged", &PlatesServedViewController::indexChanged);
    c.requireImage("ic_list_2x");
    c.requireImage(kGlobalGraph);
    c.requireImage(kPersonalGraph);
}

REGISTER_CONTROLLER(PlatesServedViewController)
