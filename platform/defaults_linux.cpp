/*
 * Turns a suite name into a file path, parses that file and judges one top-level value by its node
 * type. Whatever fails on the way ends in false, so a caller cannot tell a missing key from a
 * false one.
 */
#include "platform/defaults.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "platform/paths.h"
#include "platform/plist_library.h"

namespace ostrel::platform {

namespace {

bool textMeansTrue(const char* text) {
    if (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0) return true;
    // A whole decimal number; anything after it makes the text a plain word.
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an ERANGE from earlier would make "0" count as
    // true.
    errno = 0;
    long long number = std::strtoll(text, &end, 10);
    // "1abc" stops at the "a" and is false; a number too large for long long is still not zero and
    // is true.
    return end != text && *end == '\0' && (number != 0 || errno == ERANGE);
}

bool nodeMeansTrue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return number != 0;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return number != 0;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return text != nullptr && textMeansTrue(text);
    }
    default: return false;
    }
}

}  // namespace

std::optional<std::string> userDefaultsPath(const std::string& suite) {
    // The explicit length 2 makes the zero byte one of the characters searched for.
    if (suite.empty() || suite == "." || suite == ".." ||
        suite.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return homeFolder(WithoutHome::Root) + "/Library/Preferences/" + suite + ".plist";
}

bool userDefaultsBool(const std::string& suite, const std::string& key) {
    auto path = userDefaultsPath(suite);
    if (!path) return false;
    plist_t root = readPlistFile(*path);
    if (root == nullptr) return false;
    bool result = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The item belongs to root, so it is judged before root is freed and is not freed itself.
        if (plist_t item = plist_dict_get_item(root, key.c_str())) result = nodeMeansTrue(item);
    }
    plist_free(root);
    return result;
}

}  // namespace ostrel::platform
