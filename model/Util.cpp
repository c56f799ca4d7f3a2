#include "Util.h"

Util::Util()
    : restaurantNames{"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"},
      rewardDescriptions{"Free Single Scoop Cone", "Free Dessert with Meal", "50% off wine pairing", "Free fries", "Free taco"},
      rewardImages{"scoop", "cheesecake-factory-logo", "zola-logo", "in-n-out-logo", "tacoliciousicon"},
      favImages{"scoop", "cheesecake-factory-logo", "zola-logo", "in-n-out-logo", "tacoliciousicon"},
      favRestaurantNames{"Scoop", "Cheesecake Factory", "Zola", "In-n-Out", "Tacolicious"}
{
}

Util& sharedUtil()
{
    // A function-local static is initialised exactly once even when two
    // threads reach it first at the same time.
    static Util instance;
    return instance;
}
