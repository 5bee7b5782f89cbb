/*
 * Finds arguments by exact comparison of whole elements; a value is the element after the first
 * match, even one that looks like an option itself.
 */
#include "agent/common/args.h"

#include <algorithm>

namespace ostrel::common {

bool hasArgument(Arguments args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

std::optional<std::string_view> argumentValue(Arguments args, std::string_view name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

}  // namespace ostrel::common
