#pragma once
// The plates-served graph, global or personal, switched by a segmented control.

#include "uikit/UIKit.h"

class PlatesServedViewController : public UIViewController {
public:
    UIBarButtonItem* menuButton = nullptr;
    UIImageView* graphImageView = nullptr;
    UISegmentedControl* segment = nullptr;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void indexChanged(NSObject* sender);
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};
