/*
 * Turns the members of one JSON object into typed attribute values and keeps account of which were
 * read. The typed decoders get their member through decodeRaw, which marks it in read_; an absent
 * member gives an empty result, while one of the wrong shape throws a ConfigurationError naming
 * the node. finish() must come after the last decode, since it rejects the first member still
 * unmarked.
 */
#include "NSCoder.h"

#include <map>

// Both the node and the name are only referred to here, so both must outlive the coder.
NSCoder::NSCoder(const json::Value& node, const std::string& where) : node_(node), where_(&where) { start(); }

// A temporary name would be gone after the call, so it is moved into ownedWhere_ and where_ points
// at that member. A copied coder would point into the other one's string, hence no copying.
NSCoder::NSCoder(const json::Value& node, std::string&& where)
    : node_(node), ownedWhere_(std::move(where)), where_(&ownedWhere_)
{
    start();
}

void NSCoder::start()
{
    if (!node_.isObject())
        fail("must be an object");
    const auto& members = node_.asObject();
    // One mark per member, by position: this holds only while the node's members are neither added
    // to nor reordered.
    read_.assign(members.size(), '\0');
}

void NSCoder::fail(const std::string& what) const { throw ConfigurationError("storyboard: " + *where_ + ": " + what); }

// The mark is set before the caller checks the type. Only the first member of that name is marked,
// so a repeated key would be reported by finish(). contains() marks nothing.
const json::Value* NSCoder::decodeRaw(std::string_view key)
{
    const auto& members = node_.asObject();
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) {
            read_[i] = 1;
            return &members[i].second;
        }
    }
    return nullptr;
}

std::optional<std::string> NSCoder::decodeString(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    // A member written as null is present, so it fails here instead of counting as absent.
    if (!v->isString())
        fail(std::string(key) + " must be a string");
    return v->asString();
}

std::optional<double> NSCoder::decodeNumber(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isNumber())
        fail(std::string(key) + " must be a number");
    return v->asNumber();
}

std::optional<bool> NSCoder::decodeBool(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool())
        fail(std::string(key) + " must be true or false");
    return v->asBool();
}

std::optional<UIColor> NSCoder::decodeColor(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (v->isString()) {
        static const std::map<std::string, UIColor, std::less<>> named{
            {"white", UIColor::whiteColor()}, {"black", UIColor::blackColor()}, {"gray", UIColor::grayColor()},
            {"lightGray", UIColor::lightGrayColor()}, {"clear", UIColor::clearColor()}, {"red", UIColor::redColor()}};
        auto it = named.find(v->asString());
        if (it == named.end())
            fail(std::string(key) + ": unknown colour \"" + v->asString() + "\"");
        return it->second;
    }
    if (!v->isArray() || (v->size() != 3 && v->size() != 4))
        fail(std::string(key) + " must be [r, g, b] or [r, g, b, a] from 0 to 1, or a colour name");
    // Alpha starts at 1, so [0.2, 0.4, 0.6] becomes (0.2, 0.4, 0.6, 1); a fourth element
    // overwrites it.
    double c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < v->size(); ++i) {
        const auto& n = v->asArray()[i];
        if (!n.isNumber() || n.asNumber() < 0 || n.asNumber() > 1)
            fail(std::string(key) + " must be [r, g, b] or [r, g, b, a] from 0 to 1");
        c[i] = n.asNumber();
    }
    return UIColor{c[0], c[1], c[2], c[3]};
}

std::optional<CGRect> NSCoder::decodeFrame(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    // The length is settled first, as the loop below indexes four elements unchecked. Values have
    // no range check, so negative origins pass.
    if (!v->isArray() || v->size() != 4)
        fail(std::string(key) + " must be [x, y, width, height]");
    double f[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!v->asArray()[i].isNumber())
            fail(std::string(key) + " must be [x, y, width, height]");
        f[i] = v->asArray()[i].asNumber();
    }
    return CGRectMake(f[0], f[1], f[2], f[3]);
}

std::optional<std::vector<std::string>> NSCoder::decodeStrings(std::string_view key)
{
    const json::Value* v = decodeRaw(key);
    if (!v)
        return std::nullopt;
    if (!v->isArray())
        fail(std::string(key) + " must be an array of strings");
    // An empty array gives an empty list, which differs from the nullopt of an absent attribute.
    std::vector<std::string> out;
    for (const auto& s : v->asArray()) {
        if (!s.isString())
            fail(std::string(key) + " must be an array of strings");
        out.push_back(s.asString());
    }
    return out;
}

// Null means only that the attribute is absent; a name without an image throws.
UIImagePtr NSCoder::decodeImage(std::string_view key)
{
    auto name = decodeString(key);
    if (!name)
        return nullptr;
    auto image = UIImage::imageNamed(*name);
    if (!image)
        fail("image \"" + *name + "\" is not in the image assets");
    return image;
}

// With "titel" written for "title", decodeString("title") answers nullopt and this then fails on
// "titel".
void NSCoder::finish() const
{
    const auto& members = node_.asObject();
    for (size_t i = 0; i < members.size(); ++i)
        if (!read_[i])
            fail("unknown attribute \"" + members[i].first + "\"");
}
