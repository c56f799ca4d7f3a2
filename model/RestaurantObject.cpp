/*
 * The constructor takes its texts by value and moves them into the members, so passing temporaries
 * costs no copies.
 */
#include "RestaurantObject.h"

RestaurantObject::RestaurantObject(std::string resName, std::string myHours, std::string myAddress, std::string myDiscount,
                                   std::string myDescription)
    : name_(std::move(resName)), hours_(std::move(myHours)), address_(std::move(myAddress)), discount_(std::move(myDiscount)),
      descrip_(std::move(myDescription))
{
}
