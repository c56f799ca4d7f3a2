/*
 * Gives objects their readable class names, checks the form of URLs and does plain text
 * replacement and lowercasing. Class names come from the runtime type, are demangled and then
 * cached per thread. A URL object exists only if its text passed the check, so reading its scheme
 * can rely on a colon being there.
 */
#include "Foundation.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <unordered_map>

std::string demangledName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
    // the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string full = status == 0 && name ? name.get() : type.name();
    // Only the part after the last "::" is kept, so ui::MapView becomes MapView.
    auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

const std::string& NSObject::className() const
{
    // Snapshots ask for every view's class; demangle each type once.
    // Keyed by the type_info's address: hashing a type_index hashes the mangled name.
    thread_local std::unordered_map<const std::type_info*, std::string> names;
    // NSObject is polymorphic, so this is the type of the actual object, not NSObject.
    const std::type_info* type = &typeid(*this);
    auto it = names.find(type);
    if (it == names.end())
        it = names.emplace(type, demangledName(*type)).first;
    // The reference survives later insertions, since the map does not move its elements, but not
    // the end of this thread.
    return it->second;
}

bool NSObject::respondsToSelector(std::string_view) const { return false; }

namespace {

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

bool isURLChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(c) != std::string_view::npos;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text)
{
    auto colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(text[i]))
            return std::nullopt;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        char c = text[i];
        if (!isURLChar(c))
            return std::nullopt;
        // The length test comes first so that neither digit is read past the end: in "a:%4" the
        // percent sign is at 2, and 2 + 2 reaches the size.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    return NSURL(std::string(text));
}

std::string NSURL::scheme() const { return lowercaseString(text_.substr(0, text_.find(':'))); }

std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement)
{
    // An empty target matches at every position without advancing, so the loop below would never
    // end.
    if (target.empty())
        return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(target, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
        // The search resumes after the match in the source text, so replacements are not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + target.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string lowercaseString(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
