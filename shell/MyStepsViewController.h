#pragma once
// The three-step pickup flow: restaurant map, detail, shelter map.

#include "steps/StepsContainer.h"
#include "uikit/UIKit.h"

class MyStepsViewController : public StepsContainer {
public:
    UIBarButtonItem* barItem = nullptr;
    UIBarButtonItem* menuButton = nullptr;

    // The fixed number the "Problem?" dialog calls.
    static constexpr const char* kProblemPhoneURL = "tel://6505550123";

    std::vector<StepItem> stepViewControllers() override;
    void viewDidLoad() override;
    void cancelPressed(NSObject* sender);
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;
};
