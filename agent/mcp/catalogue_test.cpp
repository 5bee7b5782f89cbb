/*
 * Checks the finished catalogue rather than the tables behind it: the number and order of the
 * tools, the members each family has, the hints, and the property schemas that differ from tool to
 * tool. The last test compares the tools/list text with the catalogue it was made from. A change
 * to a table usually needs a matching change here.
 */
#include "agent/mcp/catalogue.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::mcp {
namespace {

// The pointer leads into toolCatalogue's static list, so it stays valid after the return. The
// tests use it without a null check and therefore ask only for names the catalogue holds.
const nlohmann::ordered_json* findTool(const std::string& name) {
    for (const auto& tool : toolCatalogue())
        if (tool["name"] == name) return &tool;
    return nullptr;
}

// ASSERT_EQ on the size ends the test early, since the fixed indexes below must exist. They are
// the first and last place of each family.
TEST(Catalogue, ThirtyToolsDriveFirstThenOstrelInOrder) {
    const auto& tools = toolCatalogue();
    ASSERT_EQ(tools.size(), 30u);
    EXPECT_EQ(tools[0]["name"], "open_app");
    EXPECT_EQ(tools[6]["name"], "list_windows");
    EXPECT_EQ(tools[7]["name"], "ostrel_status");
    EXPECT_EQ(tools[29]["name"], "ostrel_remote_menu_press");
    std::set<std::string> names;
    for (size_t i = 0; i < tools.size(); ++i) {
        std::string name = tools[i]["name"];
        names.insert(name);
        // Ties the prefix to the position both ways: no drive tool may have it, and no tool from
        // place 7 on may lack it.
        EXPECT_EQ(name.starts_with("ostrel_"), i >= 7) << name;
    }
    // A set drops repeats, so 30 entries means that no name occurs twice.
    EXPECT_EQ(names.size(), 30u);
}

// The shape that tells the two families apart: `required` and `title`.
TEST(Catalogue, FamiliesDifferInRequiredAndTitle) {
    for (const auto& tool : toolCatalogue()) {
        const std::string name = tool["name"];
        const bool app = name.starts_with("ostrel_");
        // The four are name, description, inputSchema and annotations; a further member would fail
        // here.
        EXPECT_EQ(tool.size(), 4u) << name;
        EXPECT_TRUE(tool["description"].is_string()) << name;
        const auto& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object") << name;
        EXPECT_TRUE(schema["properties"].is_object()) << name;
        EXPECT_EQ(schema.size(), app ? 2u : 3u) << name;
        if (!app) {
            ASSERT_TRUE(schema["required"].is_array()) << name;
            // A required argument that the schema does not describe would be one the client knows
            // nothing about.
            for (const auto& required : schema["required"]) EXPECT_TRUE(schema["properties"].contains(required));
        }
        const auto& hints = tool["annotations"];
        EXPECT_EQ(hints.contains("title"), app) << name;
        EXPECT_EQ(hints.size(), app ? 5u : 4u) << name;
        EXPECT_EQ(hints["openWorldHint"], false) << name;
        for (auto& [property, propertySchema] : schema["properties"].items()) {
            EXPECT_TRUE(propertySchema["type"] == "string" || propertySchema["type"] == "number" ||
                        propertySchema["type"] == "integer")
                << property;
            // Rejects a misspelt or additional member, which the check of `type` above would let
            // through.
            for (auto& [member, value] : propertySchema.items())
                EXPECT_TRUE(member == "type" || member == "description" || member == "enum") << name << "." << property;
        }
    }
    // Compared with an empty array, so neither null nor a missing member passes.
    EXPECT_EQ(findTool("screenshot")->at("inputSchema")["required"], nlohmann::ordered_json::array());
    EXPECT_EQ(findTool("scroll")->at("inputSchema")["required"], nlohmann::ordered_json({"x", "y", "amount"}));
    EXPECT_EQ(findTool("ostrel_remote_menu_press")->at("annotations")["title"], "Choose Menu Item");
}

TEST(Catalogue, HintsFollowTheTables) {
    std::set<std::string> destructive, readOnly, idempotent;
    for (const auto& tool : toolCatalogue()) {
        const auto& hints = tool["annotations"];
        if (hints["destructiveHint"] == true) destructive.insert(tool["name"]);
        if (hints["readOnlyHint"] == true) readOnly.insert(tool["name"]);
        if (hints["idempotentHint"] == true) idempotent.insert(tool["name"]);
    }
    // Both are ostrel_ tools, as describe writes false for every drive tool.
    EXPECT_EQ(destructive, (std::set<std::string>{"ostrel_pause", "ostrel_disconnect"}));
    const std::set<std::string> reading = {
        "screenshot",          "list_windows",       "ostrel_status",      "ostrel_list_macs",
        "ostrel_list_devices", "ostrel_activity",    "ostrel_wait",        "ostrel_remote_screenshot",
        "ostrel_remote_zoom",  "ostrel_remote_apps", "ostrel_remote_menus"};
    EXPECT_EQ(readOnly, reading);
    // The same set as for readOnly: in this catalogue a tool is idempotent exactly when it only
    // reads.
    EXPECT_EQ(idempotent, reading);
}

TEST(Catalogue, PropertySchemasThatDiffer) {
    auto property = [](const std::string& tool, const std::string& name) {
        // The property must exist, as [] on a const json cannot add it. The lambda returns a copy.
        return findTool(tool)->at("inputSchema")["properties"][name];
    };
    EXPECT_EQ(property("click", "button")["enum"], nlohmann::ordered_json({"left", "right"}));
    EXPECT_EQ(property("ostrel_remote_click", "button")["enum"], nlohmann::ordered_json({"left", "right", "middle"}));
    EXPECT_EQ(property("ostrel_connect", "wait")["type"], "number");
    EXPECT_EQ(property("ostrel_activity", "limit")["type"], "integer");
    EXPECT_EQ(property("ostrel_remote_key", "repeat")["type"], "integer");
    // Comparing the whole entry shows that neither a null description nor an empty enum was
    // written.
    EXPECT_EQ(property("click", "x"), nlohmann::ordered_json({{"type", "number"}}));
    EXPECT_EQ(property("type_text", "text"), nlohmann::ordered_json({{"type", "string"}}));
    // ordered_json compares members in order too, so `type` has to come before `description`.
    EXPECT_EQ(property("ostrel_remote_apps", "mac"),
              nlohmann::ordered_json(
                  {{"type", "string"}, {"description", "Which connected Mac, when there is more than one."}}));
    // The tool's own text, not that of the `mac` shared by the ostrel_remote_ tools.
    EXPECT_EQ(findTool("ostrel_connect")->at("inputSchema")["properties"]["mac"]["description"],
              "The Mac's name, as ostrel_list_macs gives it.");
    EXPECT_EQ(findTool("ostrel_status")->at("inputSchema")["properties"], nlohmann::ordered_json::object());
}

TEST(Catalogue, ListResultIsTheCatalogueAsText) {
    auto parsed = nlohmann::ordered_json::parse(toolsListResultText());
    EXPECT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed["tools"], toolCatalogue());
    // dump escapes a newline inside a string, so a raw one could only come from indented output;
    // without it the result fits on one line.
    EXPECT_EQ(toolsListResultText().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace ostrel::mcp
