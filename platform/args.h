#pragma once
// Command-line arguments matched by their exact text, anywhere in the list (the program path
// included): "--mcp=1" and "--MCP" are not "--mcp". A value is the argument after the first
// occurrence of its name.

#include <optional>
#include <span>
#include <string_view>

namespace ostrel::platform {

using Arguments = std::span<const std::string_view>;

bool hasArgument(Arguments args, std::string_view name);

// Nothing when the name is absent or is the last argument.
std::optional<std::string_view> argumentValue(Arguments args, std::string_view name);

}  // namespace ostrel::platform
