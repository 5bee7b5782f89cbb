#pragma once
// Command-line rules: options are matched by exact text anywhere in the argument list
// (the program path included); a value is the argument after the first occurrence.

#include <optional>
#include <span>
#include <string_view>

namespace ostrel::common {

using Arguments = std::span<const std::string_view>;

bool hasArgument(Arguments args, std::string_view name);
std::optional<std::string_view> argumentValue(Arguments args, std::string_view name);

}  // namespace ostrel::common
