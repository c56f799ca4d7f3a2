#pragma once
// Step 2 of the pickup flow: the chosen restaurant, read from the shared
// state each time the step is shown, and the commitment to its pickup.

#include "model/Catalogue.h"
#include "uikit/UIKit.h"

#include <map>
#include <memory>
#include <string>

class DetailViewController : public UIViewController {
public:
    UILabel* restaurantNameLabel = nullptr;
    UILabel* hoursLabel = nullptr;
    UILabel* addressLabel = nullptr;
    UILabel* numberOfBagsLabel = nullptr;
    std::shared_ptr<UIAlertAction> yesAction = std::make_shared<UIAlertAction>("", UIAlertActionStyle::Default, nullptr);
    std::shared_ptr<UIAlertAction> noAction = std::make_shared<UIAlertAction>("", UIAlertActionStyle::Default, nullptr);
    UIButton* pickUpIconButton = nullptr;
    UIImageView* coverImageView = nullptr;
    std::map<std::string, std::string> imagesDict = Catalogue::imagesDict();
    std::map<std::string, std::string> websiteDict = Catalogue::websiteDict();
    std::map<std::string, std::string> phoneDict = Catalogue::phoneDict();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void openWebsite(NSObject* sender);
    void makeCall(NSObject* sender);
    void cancelWasPressed(NSObject* sender);
    void pickUpWasPressed(NSObject* sender);
    void addToFavs(NSObject* sender);
    void onHudTap();
    void dismissHUD(NSObject* sender);
    void didReceiveMemoryWarning() override;

    void connectOutlets(OutletConnector& c) override;

private:
    // The overlay's text names the restaurant chosen when the answer comes.
    static std::string waitingLabel();
    void openCatalogueURL(const std::map<std::string, std::string>& table);
};
