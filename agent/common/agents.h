#pragma once
// The agents ostrel-agent serves, one row each: the word that names it, the names the app
// shows for it, what its hook runs do differently, and, for setup, the hook events it is
// connected for, the time-outs and their unit, and where it keeps its settings. Plain data, so that everything
// that needs an agent's particulars (a hook run, the MCP server, setup) reads them from one
// place.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace ostrel::common {

enum class AgentKind { Claude, Codex, Gemini, Antigravity };

enum class TimeUnit { Seconds, Milliseconds };

// How the agent keeps the MCP server registration of one scope.
enum class McpPlace {
    ClaudeCommand,  // the agent's own `claude mcp` command (its state file changes while it runs)
    JsonFile,       // "mcpServers" of a JSON file
    TomlFile,       // [mcp_servers.ostrel] of a TOML file
    None,
};

struct HookEventRow {
    std::string_view name;
    bool matchesTools;                // the group carries "matcher": "*"
    std::string_view extraArguments;  // behind the --from word, e.g. "--reply"
    long timeout;                     // written, in the agent's unit; 0: none (the agent caps it)
    long waitSeconds;                 // the longest wait of the hook here; the time-out must exceed it
    // The agent's first release that knows the event, "" when all do: setup writes the
    // event only for a release that knows it (setup/event_versions.h).
    std::string_view firstRelease = "";
};

// What only setup reads: the hooks it writes, and where the agent keeps its settings.
struct AgentSetup {
    std::span<const HookEventRow> events;
    bool hooksWritten;  // false: the person registers them, setup prints what
    TimeUnit unit;
    long defaultTimeout;        // what the agent allows a hook without a time-out, in its unit
    std::string_view hookName;  // the "name" every hook of ours carries; "" for none
    bool commentsAllowed;       // the agent reads its JSON settings with comments

    // Where: the user's folder is $homeVariable when set, else ~/userFolder; with
    // homeVariableIsHome the variable stands for the home folder instead.
    std::string_view homeVariable;
    bool homeVariableIsHome;
    std::string_view userFolder;
    std::string_view hooksFile;  // in the user's folder, and in the project's projectFolder
    std::string_view projectFolder;
    McpPlace userMcp;
    std::string_view userMcpFile;  // in the user's folder
    McpPlace projectMcp;
    std::string_view projectMcpFile;  // relative to the project
    std::string_view program = "";    // the agent's own command, which tells its release by --version
};

struct AgentRow {
    AgentKind kind;
    std::string_view word;           // the --setup word and the --from value
    std::string_view displayName;    // for people
    std::string_view fromArguments;  // what a hook command passes: "" for the default agent

    // What the app is told and how a hook run differs.
    std::string_view appName;         // the name the app shows: a record's and an MCP request's "app"
    bool recordNamesApp;              // false: the hook's records carry no "app"
    std::string_view clientNameWord;  // found in the client name an MCP client of this agent gives
    std::string_view exitOutput;      // what every hook run of it writes at its end; "" for none
    bool toolCallFallback;            // a hook input without "tool_name" may name its tool in "toolCall"
    // Its "PermissionRequest" waits for the phone's answer only briefly while the person has
    // just used the computer (hook/decide.h).
    bool quickPermissionTimeout;

    AgentSetup setup;
};

// The longest wait of a hook: the answer of the phone, and a typed reply after a finished turn.
inline constexpr long kAnswerWaitSeconds = 540;
inline constexpr long kTypedReplyWaitSeconds = 86400;

// clang-format off
inline constexpr std::array<HookEventRow, 10> kClaudeEvents{{
    {"PermissionRequest", true, "", 600, kAnswerWaitSeconds},
    {"PreToolUse", true, "", 600, kAnswerWaitSeconds},
    {"PostToolBatch", false, "", 600, kAnswerWaitSeconds, "2.1.118"},
    {"Notification", false, "", 600, kAnswerWaitSeconds},
    {"UserPromptSubmit", false, "", 600, kAnswerWaitSeconds},
    {"SessionStart", false, "", 600, kAnswerWaitSeconds},
    {"SessionEnd", false, "", 600, kAnswerWaitSeconds},
    // A minute above the day: the reply wait checks its limit only between reconnections.
    {"Stop", false, "--reply", 86460, kTypedReplyWaitSeconds},
    // The turns that end without a Stop: an API error, and the person's Esc.
    {"StopFailure", false, "", 600, kAnswerWaitSeconds, "2.1.78"},
    {"Interrupt", false, "", 600, kAnswerWaitSeconds, "2.1.335"},
}};
// clang-format on

// clang-format off
inline constexpr std::array<HookEventRow, 8> kCodexEvents{{
    {"PermissionRequest", true, "", 600, kAnswerWaitSeconds},
    {"PreToolUse", true, "", 600, kAnswerWaitSeconds},
    {"PostToolUse", true, "", 600, kAnswerWaitSeconds},
    {"UserPromptSubmit", false, "", 600, kAnswerWaitSeconds},
    {"SessionStart", false, "", 600, kAnswerWaitSeconds},
    // Codex gives this event a few seconds and warns about a longer time-out; its record
    // needs no answer.
    {"SessionEnd", false, "", 0, 0},
    {"Stop", false, "", 600, kAnswerWaitSeconds},
    // Limited to a few seconds as well, with the same warning; its record needs no answer either.
    {"Interrupt", false, "", 0, 0},
}};
// clang-format on

// clang-format off
inline constexpr std::array<HookEventRow, 7> kGeminiEvents{{
    {"BeforeTool", true, "", 600000, kAnswerWaitSeconds},
    {"AfterTool", true, "", 600000, kAnswerWaitSeconds},
    {"BeforeAgent", false, "", 600000, kAnswerWaitSeconds},
    {"AfterAgent", false, "", 600000, kAnswerWaitSeconds},
    {"Notification", false, "", 600000, kAnswerWaitSeconds},
    {"SessionStart", false, "", 600000, kAnswerWaitSeconds},
    {"SessionEnd", false, "", 600000, kAnswerWaitSeconds},
}};
// clang-format on

// clang-format off
inline constexpr std::array<HookEventRow, 4> kAntigravityEvents{{
    {"SessionStart", false, "", 600, kAnswerWaitSeconds},
    {"PreToolUse", false, "", 600, kAnswerWaitSeconds},
    {"PostToolUse", false, "", 600, kAnswerWaitSeconds},
    {"Stop", false, "", 600, kAnswerWaitSeconds},
}};
// clang-format on

// clang-format off
inline constexpr std::array<AgentRow, 4> kAgentRows{{
    // The default agent: its records name no app, and it names its tool only in "tool_name".
    {
        .kind = AgentKind::Claude,
        .word = "claude",
        .displayName = "Claude Code",
        .fromArguments = "",
        .appName = "Claude Code",
        .recordNamesApp = false,
        .clientNameWord = "claude",
        .exitOutput = "",
        .toolCallFallback = false,
        .quickPermissionTimeout = false,
        .setup = {
            .events = kClaudeEvents,
            .hooksWritten = true,
            .unit = TimeUnit::Seconds,
            .defaultTimeout = 600,
            .hookName = "",
            .commentsAllowed = false,
            .homeVariable = "CLAUDE_CONFIG_DIR",
            .homeVariableIsHome = false,
            .userFolder = ".claude",
            .hooksFile = "settings.json",
            .projectFolder = ".claude",
            .userMcp = McpPlace::ClaudeCommand,
            .userMcpFile = "",
            .projectMcp = McpPlace::JsonFile,
            .projectMcpFile = ".mcp.json",
            .program = "claude",
        },
    },
    {
        .kind = AgentKind::Codex,
        .word = "codex",
        .displayName = "Codex",
        .fromArguments = "--from codex",
        .appName = "Codex",
        .recordNamesApp = true,
        .clientNameWord = "codex",
        .exitOutput = "",
        .toolCallFallback = true,
        .quickPermissionTimeout = true,
        .setup = {
            .events = kCodexEvents,
            .hooksWritten = true,
            .unit = TimeUnit::Seconds,
            .defaultTimeout = 600,
            .hookName = "",
            .commentsAllowed = false,
            .homeVariable = "CODEX_HOME",
            .homeVariableIsHome = false,
            .userFolder = ".codex",
            .hooksFile = "hooks.json",
            .projectFolder = ".codex",
            .userMcp = McpPlace::TomlFile,
            .userMcpFile = "config.toml",
            .projectMcp = McpPlace::TomlFile,
            .projectMcpFile = ".codex/config.toml",
            .program = "codex",
        },
    },
    {
        .kind = AgentKind::Gemini,
        .word = "gemini",
        .displayName = "Gemini CLI",
        .fromArguments = "--from gemini",
        .appName = "Gemini",
        .recordNamesApp = true,
        .clientNameWord = "gemini",
        .exitOutput = "{}",
        .toolCallFallback = true,
        .quickPermissionTimeout = false,
        .setup = {
            .events = kGeminiEvents,
            .hooksWritten = true,
            .unit = TimeUnit::Milliseconds,
            .defaultTimeout = 60000,
            .hookName = "ostrel",
            .commentsAllowed = true,
            .homeVariable = "GEMINI_CLI_HOME",
            .homeVariableIsHome = true,
            .userFolder = ".gemini",
            .hooksFile = "settings.json",
            .projectFolder = ".gemini",
            .userMcp = McpPlace::JsonFile,
            .userMcpFile = "settings.json",
            .projectMcp = McpPlace::JsonFile,
            .projectMcpFile = ".gemini/settings.json",
            .program = "gemini",
        },
    },
    {
        .kind = AgentKind::Antigravity,
        .word = "antigravity",
        .displayName = "Antigravity",
        .fromArguments = "--from antigravity",
        .appName = "Antigravity",
        .recordNamesApp = true,
        .clientNameWord = "antigravity",
        .exitOutput = "",
        .toolCallFallback = true,
        .quickPermissionTimeout = false,
        .setup = {
            .events = kAntigravityEvents,
            .hooksWritten = false,
            .unit = TimeUnit::Seconds,
            .defaultTimeout = 600,
            .hookName = "",
            .commentsAllowed = false,
            .homeVariable = "",
            .homeVariableIsHome = false,
            .userFolder = ".gemini",
            .hooksFile = "",
            .projectFolder = "",
            .userMcp = McpPlace::JsonFile,
            .userMcpFile = "antigravity/mcp_config.json",
            .projectMcp = McpPlace::None,
            .projectMcpFile = "",
        },
    },
}};
// clang-format on

// The row of an agent word; nullptr for a word no row holds.
constexpr const AgentRow* agentRow(std::string_view word) {
    for (const AgentRow& row : kAgentRows)
        if (row.word == word) return &row;
    return nullptr;
}

// The agent a hook run serves when its command passes no --from: the one row whose command
// passes nothing.
constexpr const AgentRow& defaultAgentRow() {
    for (const AgentRow& row : kAgentRows)
        if (row.fromArguments.empty()) return row;
    return kAgentRows.front();
}
static_assert(defaultAgentRow().fromArguments.empty());

// The order in which an MCP client name is searched for the agents' words: a name holding
// two of them takes the first. Antigravity's word goes before Gemini's.
// clang-format off
inline constexpr std::array<AgentKind, 4> kClientNameOrder{
    AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity, AgentKind::Gemini};
// clang-format on

constexpr bool inClientNameOrder(AgentKind kind) {
    for (AgentKind listed : kClientNameOrder)
        if (listed == kind) return true;
    return false;
}
static_assert(std::all_of(kAgentRows.begin(), kAgentRows.end(),
                          [](const AgentRow& row) { return inClientNameOrder(row.kind); }));

// The agent whose word a lower-cased MCP client name holds; nullptr for none.
constexpr const AgentRow* agentOfClientName(std::string_view lowerCasedName) {
    for (AgentKind kind : kClientNameOrder)
        for (const AgentRow& row : kAgentRows)
            if (row.kind == kind && lowerCasedName.find(row.clientNameWord) != std::string_view::npos) return &row;
    return nullptr;
}

// The name the MCP server is registered under, for every agent.
inline constexpr std::string_view kMcpServerName = "ostrel";

}  // namespace ostrel::common
