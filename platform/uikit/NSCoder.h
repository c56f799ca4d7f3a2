#pragma once
// Reads a storyboard node's attributes for the view being built.

#include "json/JSON.h"
#include "UIImage.h"
#include "UIView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads one storyboard node's attributes; every attribute must be read, so a
// misspelt one is a configuration error rather than silently ignored.
class NSCoder {
public:
    // `where` names the node in errors; a named string is only referred to,
    // so it must outlive the coder (a scene builds hundreds of coders).
    NSCoder(const json::Value& node, const std::string& where);
    NSCoder(const json::Value& node, std::string&& where);
    NSCoder(const NSCoder&) = delete;
    NSCoder& operator=(const NSCoder&) = delete;

    bool contains(std::string_view key) const { return node_.find(key) != nullptr; }
    const json::Value& node() const { return node_; }
    std::optional<std::string> decodeString(std::string_view key);
    std::optional<double> decodeNumber(std::string_view key);
    std::optional<bool> decodeBool(std::string_view key);
    std::optional<UIColor> decodeColor(std::string_view key);
    std::optional<CGRect> decodeFrame(std::string_view key);
    std::optional<std::vector<std::string>> decodeStrings(std::string_view key);
    // An image the storyboard names must exist.
    UIImagePtr decodeImage(std::string_view key);
    const json::Value* decodeRaw(std::string_view key);
    void finish() const;
    const std::string& where() const { return *where_; }
    [[noreturn]] void fail(const std::string& what) const;

private:
    void start();

    const json::Value& node_;
    std::string ownedWhere_;
    const std::string* where_;
    // Which of the node's members were read, by position; a byte each, held
    // in place for the usual handful of members.
    std::string read_;
};
