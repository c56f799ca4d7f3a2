#pragma once
// The one shared state object of the application. Lists have value
// semantics: a getter hands out a copy, and a change shows only once the
// list is handed back.

#include <string>
#include <vector>

class Util {
public:
    Util();

    std::string restaurantName;
    std::string restaurantHours;
    std::string restaurantAddr;
    std::vector<std::string> restaurantNames;
    std::vector<std::string> rewardDescriptions;
    std::vector<std::string> rewardImages;
    // The favourites grow by one on every "add to favourites", duplicates
    // included, and the redeemed lists by one on every redemption: both are
    // the volunteer's own history, kept for the whole run on purpose, unlike
    // the platform's records, which keep only their newest entries. (Redeemed
    // entries come from the five rewards, so those lists stay short.)
    std::vector<std::string> favImages;
    std::vector<std::string> favRestaurantNames;
    std::vector<std::string> redeemedNames;
    std::vector<std::string> redeemedDescriptions;
    std::vector<std::string> redeemedImages;

    std::string getRestaurantAddr() const { return restaurantAddr; }
    void setRestaurantAddr(std::string v) { restaurantAddr = std::move(v); }
    std::vector<std::string> getFavImages() const { return favImages; }
    std::vector<std::string> getFavRestaurantNames() const { return favRestaurantNames; }
    void setFavRestaurantNames(std::vector<std::string> v) { favRestaurantNames = std::move(v); }
    void setFavImages(std::vector<std::string> v) { favImages = std::move(v); }
    std::string getRestaurantHours() const { return restaurantHours; }
    void setRestaurantHours(std::string v) { restaurantHours = std::move(v); }
    std::vector<std::string> getRestaurantNames() const { return restaurantNames; }
    std::vector<std::string> getRewardDescriptions() const { return rewardDescriptions; }
    std::vector<std::string> getRewardImages() const { return rewardImages; }
    std::vector<std::string> getRedeemedImages() const { return redeemedImages; }
    std::vector<std::string> getRedeemedNames() const { return redeemedNames; }
    std::vector<std::string> getRedeemedDescriptions() const { return redeemedDescriptions; }
    void setRedeemedNames(std::vector<std::string> v) { redeemedNames = std::move(v); }
    void setRestaurantNames(std::vector<std::string> v) { restaurantNames = std::move(v); }
    void setRewardDescriptions(std::vector<std::string> v) { rewardDescriptions = std::move(v); }
    void setRedeemedDescriptions(std::vector<std::string> v) { redeemedDescriptions = std::move(v); }
    void setRewardImages(std::vector<std::string> v) { rewardImages = std::move(v); }
    void setRedeemedImages(std::vector<std::string> v) { redeemedImages = std::move(v); }
    std::string getRestaurantName() const { return restaurantName; }
    void setRestaurantName(std::string v) { restaurantName = std::move(v); }
};

// The shared instance, created by the first access from any thread, once.
Util& sharedUtil();
