#pragma once
// The fixed list of tools the server offers: the drive tools, which work in one app's
// front window on this Mac, then the ostrel_ tools, which use the Ostrel app itself.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::mcp {

// The 30 tool descriptions in catalogue order, built once.
const nlohmann::ordered_json& toolCatalogue();

// The compact text of the tools/list result, {"tools":[...]}, built once.
const std::string& toolsListResultText();

}  // namespace ostrel::mcp
