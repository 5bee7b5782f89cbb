// The README's hand-written snippets say what --setup writes: each is checked against what
// the table of agents makes of an empty settings file.

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/common/agents.h"
#include "agent/hook/translate.h"
#include "agent/setup/entries.h"
#include "agent/setup/toml_entry.h"

namespace ostrel::setup {
namespace {

// Collects the text between each opening fence of the language and the next fence. The line feed
// is part of the search, so "json" does not match a longer word such as "json5". A block keeps its
// final line feed. An unreadable README gives an empty list.
std::vector<std::string> readmeBlocks(const std::string& language) {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    std::vector<std::string> blocks;
    const std::string open = "```" + language + "\n";
    for (size_t at = all.find(open); at != std::string::npos; at = all.find(open, at)) {
        // A fence that is never closed leaves `end` at npos: the block then runs to the end of the
        // text, and the next search finds nothing, which ends the loop.
        at += open.size();
        size_t end = all.find("```", at);
        blocks.push_back(all.substr(at, end - at));
        at = end;
    }
    return blocks;
}

// Plans the chosen entries over an empty text and parses what the editor makes of it. The agent's
// row matters only with `hooks`; the MCP plan is made without it. Errors are not looked at here,
// but a result that is not JSON makes the parse throw and the test fail.
nlohmann::ordered_json written(const common::AgentRow& agent, const std::string& program, bool hooks, bool mcp) {
    std::string error;
    JsonText doc;
    readJsonText("", false, &doc, &error);
    JsonEditor editor(doc);
    Planned planned;
    if (hooks) planHookSetup(editor, agent, program, true, releaseKnowingAll(agent), &planned, &error);
    if (mcp) planMcpSetup(editor, program, &planned, &error);
    return nlohmann::ordered_json::parse(editor.result());
}

TEST(Readme, HookSnippetsAreWhatSetupWrites) {
    std::vector<nlohmann::ordered_json> snippets;
    for (const std::string& block : readmeBlocks("json")) {
        // With exceptions off, a block that does not parse gives a discarded value, which is no
        // object and so is passed over.
        auto doc = nlohmann::ordered_json::parse(block, nullptr, false);
        if (doc.is_object() && doc.contains("hooks")) snippets.push_back(doc);
    }
    for (const common::AgentRow& agent : common::kAgentRows) {
        if (!agent.setup.hooksWritten) continue;
        SCOPED_TRACE(agent.word);
        auto want = written(agent, "/path/ostrel-agent", true, false);
        // The comparison is between parsed values, so the README's spacing is free, but
        // `ordered_json` also compares the order of members.
        EXPECT_NE(std::find(snippets.begin(), snippets.end(), want), snippets.end()) << want.dump(2);
    }
}

TEST(Readme, McpSnippetsAreWhatSetupWrites) {
    const std::string program = "/Applications/Ostrel.app/Contents/MacOS/ostrel-agent";
    auto want = written(*common::agentRow("gemini"), program, false, true);
    bool found = false;
    // One matching block is enough; the others may show something else.
    for (const std::string& block : readmeBlocks("json"))
        found = found || nlohmann::ordered_json::parse(block, nullptr, false) == want;
    EXPECT_TRUE(found) << want.dump();
    auto toml = readmeBlocks("toml");
    // Fatal, because `front()` below needs at least one block.
    ASSERT_FALSE(toml.empty());
    TomlOutcome outcome;
    std::string error;
    ASSERT_TRUE(setupTomlServer("", program, &outcome, &error)) << error;
    // The TOML is compared as text, so blanks and the final line feed count here, and only the
    // README's first TOML block is looked at.
    EXPECT_EQ(outcome.text, toml.front());
}

// Ties two tables together: an event added to an agent's setup row without a rule in the hook code
// fails here, with the agent and the event named.
TEST(Readme, TheTableConnectsTheEventsTheHookHandles) {
    for (const common::AgentRow& agent : common::kAgentRows)
        for (const common::HookEventRow& event : agent.setup.events)
            EXPECT_TRUE(hook::hasRule(&agent, event.name)) << agent.word << " " << event.name;
}

}  // namespace
}  // namespace ostrel::setup
