#pragma once
// The Foundation stand-in: root object, URLs, errors, index paths, geometry.

#include "json/JSON.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

// A missing storyboard object, identifier, image or bad setting. The
// application stops with exit status 2 and this one-line message.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;

    // The class name as the storyboard and the snapshot spell it.
    const std::string& className() const;
    virtual bool respondsToSelector(std::string_view selector) const;
};

std::string demangledName(const std::type_info& type);

template <class T>
std::string NSStringFromClass() { return demangledName(typeid(T)); }

// Property lists (launch options, notification payloads) are JSON objects.
using NSDictionary = json::Value;
using NSData = std::vector<uint8_t>;

class NSURL {
public:
    // No URL when the text does not form one (empty, no scheme, spaces, bad escapes).
    static std::optional<NSURL> URLWithString(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;

private:
    explicit NSURL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

class NSError {
public:
    NSError(std::string domain, long code, std::string localizedDescription)
        : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
};

struct NSIndexPath {
    long row = 0;
    long section = 0;
    static NSIndexPath indexPathForRow(long row, long section) { return {row, section}; }
    bool operator==(const NSIndexPath&) const = default;
};

struct CGPoint {
    double x = 0, y = 0;
    bool operator==(const CGPoint&) const = default;
};
struct CGSize {
    double width = 0, height = 0;
    bool operator==(const CGSize&) const = default;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    static CGRect make(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }
    bool operator==(const CGRect&) const = default;
};
inline CGRect CGRectMake(double x, double y, double w, double h) { return CGRect::make(x, y, w, h); }

// Every occurrence of `target` replaced by `replacement`, by literal comparison.
std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement);
// Lower case for ASCII letters; other characters unchanged.
std::string lowercaseString(std::string_view text);
