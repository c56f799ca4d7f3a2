/*
 * Holds five independent texts, each with a getter and a setter. Nothing is checked or parsed: an
 * empty text is kept as it is, and the discount is wording, not a number to calculate with.
 */
#pragma once
// One restaurant and its offer, all as texts.

#include "uikit/Foundation.h"

#include <string>

class RestaurantObject : public NSObject {
public:
    // The only constructor: the texts are stored as given, in this order.
    RestaurantObject(std::string resName, std::string myHours, std::string myAddress, std::string myDiscount,
                     std::string myDescription);

    // The getters return references into the object, so copy a text that must outlast it or
    // survive a later set.
    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& hours() const { return hours_; }
    void setHours(std::string v) { hours_ = std::move(v); }
    const std::string& address() const { return address_; }
    void setAddress(std::string v) { address_ = std::move(v); }
    const std::string& discount() const { return discount_; }
    void setDiscount(std::string v) { discount_ = std::move(v); }
    const std::string& descrip() const { return descrip_; }
    void setDescrip(std::string v) { descrip_ = std::move(v); }

private:
    std::string name_;
    std::string hours_;
    std::string address_;
    std::string discount_;
    std::string descrip_;
};
