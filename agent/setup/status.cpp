#include "agent/setup/status.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/common/paths.h"
#include "agent/setup/agent_checks.h"
#include "agent/setup/agent_program.h"
#include "agent/setup/change.h"
#include "agent/setup/command.h"
#include "agent/setup/entries.h"
#include "agent/setup/event_versions.h"
#include "agent/setup/json_text.h"
#include "agent/setup/settings_file.h"
#include "agent/setup/toml_entry.h"
#include "platform/paths.h"

namespace ostrel::setup {

using common::AgentRow;

namespace {

// The regular-file test is needed because a folder normally has execute permission too.
bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// One agent's report as it is said: whether everything is connected, and whether anything of ours is there.
struct Report {
    // `ok` starts true and only problem() clears it, so a single problem decides the whole report.
    // `any` is set separately, which lets a stale entry count as present.
    bool ok = true, any = false;
    void problem(const std::string& line) {
        ok = false;
        say("  " + line);
    }
};

// Why the program a command starts is stale; "" when it is there.
std::string describeProgram(const std::string& command) {
    std::string p = commandProgram(command);
    if (!executable(p)) return "stale: " + p + " no longer exists";
    return "";
}

std::string lowercase(std::string text) {
    // The cast matters: passing a negative char to tolower is undefined.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What is wrong with one hook of ours; "" when it is connected.
std::string hookProblem(const AgentRow& agent, const common::HookEventRow& event, const FoundHook& hook,
                        const std::optional<std::map<std::string, std::string>>& trust) {
    const double unit = agent.setup.unit == common::TimeUnit::Milliseconds ? 1000.0 : 1.0;
    const std::string unitName = agent.setup.unit == common::TimeUnit::Milliseconds ? " ms" : " s";
    if (isSplitPath(hook.command))
        return "never ran: the path needs quoting (--setup " + std::string(agent.word) + " writes it quoted)";
    std::string stale = describeProgram(hook.command);
    std::string from = commandFromWord(hook.command);
    if (stale.empty() && from != agent.word && !(from.empty() && agent.fromArguments.empty()))
        stale = from.empty() ? "stale: the command has no --from " + std::string(agent.word)
                             : "stale: the command says --from " + from;
    double wait = double(commandHasWord(hook.command, "--reply") ? common::kTypedReplyWaitSeconds : event.waitSeconds);
    double timeout = hook.timeout.value_or(double(agent.setup.defaultTimeout));
    if (stale.empty() && event.waitSeconds > 0 && timeout <= wait * unit)
        stale = "stale: its time-out of " + std::to_string(long(timeout)) + unitName + " is shorter than the wait of " +
                std::to_string(long(wait * unit)) + unitName + " it must cover";
    if (stale.empty() && hook.disabled) stale = "turned off in hooksConfig.disabled";
    if (stale.empty() && trust) {
        auto it = trust->find(lowercase(std::string(event.name)));
        if (it == trust->end()) stale = "not loaded: codex app-server does not list it";
        else if (it->second != "trusted" && it->second != "managed")
            stale = "not approved yet: approve it in Codex's /hooks";
    }
    return stale;
}

// Each event's hook: connected, stale, or missing.
void eventsStatus(const AgentRow& agent, const std::vector<FoundHook>& found,
                  const std::optional<std::map<std::string, std::string>>& trust, const std::optional<Release>& release,
                  Report& report) {
    for (const common::HookEventRow& event : agent.setup.events) {
        const FoundHook* hook = nullptr;
        for (const FoundHook& f : found)
            if (f.event == event.name) hook = hook ? hook : &f;
        std::string name = "    " + std::string(event.name) + ": ";
        const bool known = releaseKnows(event, release);
        if (!hook) {
            if (!known) say(name + "not connected: " + unknownEventReason(agent, event, release));
            else if (!event.firstRelease.empty())
                report.problem(name.substr(2) + "not connected (your release knows it now: run --setup again)");
            else report.problem(name.substr(2) + "not connected");
            continue;
        }
        if (!known && release) {
            report.problem(name.substr(2) + std::string(agent.displayName) + " " + releaseText(*release) +
                           " does not know it, and ignores the whole file while it names it: run --setup " +
                           std::string(agent.word) + " again, which takes it out (" + hook->command + ")");
            continue;
        }
        std::string stale = hookProblem(agent, event, *hook, trust);
        if (stale.empty()) say(name + "connected: " + hook->command);
        else report.problem(name.substr(2) + stale + " (" + hook->command + ")");
    }
}

// What the agent itself must still allow before it runs the hooks: Codex's approval, Gemini's trust.
void hookTrustNotes(const AgentRow& agent, const Options& o, bool found, bool trustKnown, Report& report) {
    if (agent.kind == common::AgentKind::Codex && found && !trustKnown)
        report.problem(
            "whether you approved these hooks is unknown: codex is not on the PATH or did not answer; "
            "put codex on the PATH and run this again, or open /hooks in Codex and approve them");
    if (agent.kind == common::AgentKind::Gemini) {
        const std::string folder = o.project.value_or(common::standardizedPath("."));
        std::optional<bool> trusted = geminiTrusts(userFolder(agent), folder);
        if (trusted != true)
            say("  " + folder + " is not a trusted folder: Gemini CLI runs no hooks there until you trust it");
    }
}

// A settings file of the agent read as JSON; nothing when it is absent or unreadable.
std::optional<JsonText> settingsAt(const std::string& path, bool comments) {
    SettingsFile file;
    JsonText doc;
    std::string error;
    if (!readSettingsFile(path, &file, &error) || !file.exists || !readJsonText(file.text, comments, &doc, &error))
        return std::nullopt;
    return doc;
}

// The agent's own switches that turn all hooks off, in each file that applies to the folder.
void offSwitches(const AgentRow& agent, const Options& o, const std::string& path, const JsonText& doc,
                 Report& report) {
    const std::string folder = o.project.value_or(common::standardizedPath("."));
    std::vector<std::string> scopes;
    if (agent.kind == common::AgentKind::Claude)
        scopes = {userFolder(agent) + "/settings.json", folder + "/.claude/settings.json",
                  folder + "/.claude/settings.local.json", "/etc/claude-code/managed-settings.json",
                  "/Library/Application Support/ClaudeCode/managed-settings.json"};
    if (agent.kind == common::AgentKind::Gemini)
        scopes = {userFolder(agent) + "/settings.json", folder + "/.gemini/settings.json"};
    if (agent.kind == common::AgentKind::Codex)
        scopes = {userFolder(agent) + "/config.toml", folder + "/.codex/config.toml"};
    std::vector<std::string> seen;
    for (const std::string& scope : scopes) {
        const std::string place = platform::resolvedPath(scope);
        if (std::find(seen.begin(), seen.end(), place) != seen.end()) continue;
        seen.push_back(place);
        if (agent.kind == common::AgentKind::Codex) {
            SettingsFile file;
            std::string error;
            if (readSettingsFile(scope, &file, &error) && file.exists &&
                tomlFlag(file.text, "features", "hooks") == false)
                report.problem("turned off: [features] hooks = false in " + scope +
                               " runs no hook at all; take it out to run them");
            continue;
        }
        std::optional<JsonText> other =
            scope == path ? std::optional<JsonText>(doc) : settingsAt(scope, agent.setup.commentsAllowed);
        if (!other) continue;
        if (agent.kind == common::AgentKind::Claude && flagAt(*other, {"disableAllHooks"}) == true)
            report.problem("turned off: \"disableAllHooks\": true in " + scope +
                           " runs no hook at all; take it out (or set it to false) to run them");
        if (agent.kind == common::AgentKind::Gemini && flagAt(*other, {"hooksConfig", "enabled"}) == false)
            report.problem("turned off: \"hooksConfig\": {\"enabled\": false} in " + scope +
                           " runs no hook at all; set it to true to run them");
    }
}

// The hooks in the agent's settings file.
void hooksStatus(const AgentRow& agent, const Options& o, Report& report) {
    const std::string path = hooksPath(agent, o);
    std::string error;
    SettingsFile file;
    JsonText doc;
    if (!readSettingsFile(path, &file, &error)) {
        report.problem("hooks: " + error);
        return;
    }
    if (!readJsonText(file.text, agent.setup.commentsAllowed, &doc, &error)) {
        report.problem("hooks: " + path + ": " + error);
        return;
    }
    say("  hooks in " + path + ":");
    std::vector<FoundHook> found = findOurHooks(doc, agent);
    if (!found.empty()) report.any = true;
    std::optional<std::map<std::string, std::string>> trust;
    if (agent.kind == common::AgentKind::Codex && !found.empty())
        trust = codexTrust(file.target, o.project.value_or(common::standardizedPath(".")));
    const std::optional<Release> release = hasNewerEvents(agent) ? installedRelease(agent) : std::nullopt;
    eventsStatus(agent, found, trust, release, report);
    hookTrustNotes(agent, o, !found.empty(), trust.has_value(), report);
    offSwitches(agent, o, path, doc, report);
    if (!doc.repeated.empty())
        report.problem(
            path + ": " + doc.repeated.front() +
            ": the agents do not agree on which one counts, so ours may not be the one it reads; make it one");
}

// The MCP server as Claude Code's own command reports it.
void claudeMcpStatus(const std::string& program, Report& report) {
    std::optional<std::string> claude = findOnPath("claude");
    if (!claude) {
        report.problem("MCP server: claude is not on the PATH, so its registration cannot be checked");
        return;
    }
    ClaudeServer s = claudeServer(*claude);
    if (!s.found) {
        report.problem("MCP server: not registered (" + claudeAddCommand(program) + ")");
        return;
    }
    if (!isOurProgram(s.command)) {
        report.problem("MCP server: \"ostrel\" runs another program (" + s.command + "); left alone");
        return;
    }
    report.any = true;
    std::string stale = describeProgram(shellWord(s.command));
    if (stale.empty() && s.args != "--mcp") stale = "stale: it is not started with --mcp";
    if (stale.empty()) say("  MCP server: connected: " + s.command + " " + s.args);
    else report.problem("MCP server: " + stale);
}

// Our MCP server entry in the agent's JSON or TOML settings file, nothing when it has none;
// false, and why, when the file cannot be read.
bool readServer(const AgentRow& agent, const Options& o, const std::string& path, std::optional<FoundServer>* server,
                std::string* error) {
    SettingsFile file;
    if (!readSettingsFile(path, &file, error)) return false;
    if (mcpPlace(agent, o) == common::McpPlace::TomlFile) {
        std::optional<TomlServer> t;
        if (!tomlServer(file.text, &t, error)) return false;
        if (t) *server = FoundServer{t->command, t->argsCurrent, t->enabled};
        return true;
    }
    JsonText doc;
    if (!readJsonText(file.text, agent.setup.commentsAllowed && agent.setup.hooksWritten, &doc, error)) return false;
    *server = findOurServer(doc);
    return true;
}

// The MCP server in the agent's JSON or TOML settings file.
void fileMcpStatus(const AgentRow& agent, const Options& o, Report& report) {
    const std::string path = mcpPath(agent, o);
    std::string error;
    std::optional<FoundServer> server;
    if (!readServer(agent, o, path, &server, &error)) {
        report.problem("MCP server: " + path + ": " + error);
        return;
    }
    if (!server) {
        report.problem("MCP server: not registered in " + path);
        return;
    }
    if (!isOurProgram(server->command)) {
        report.problem("MCP server: \"ostrel\" in " + path + " runs another program (" + server->command +
                       "); left alone");
        return;
    }
    report.any = true;
    std::string stale = describeProgram(shellWord(server->command));
    if (stale.empty() && !server->argsCurrent) stale = "stale: it is not started with --mcp";
    if (stale.empty() && !server->enabled) stale = "turned off: enabled = false; take it out to start the server";
    if (stale.empty()) say("  MCP server: connected in " + path + ": " + server->command + " --mcp");
    else report.problem("MCP server: " + stale + " (" + path + ")");
}

}  // namespace

bool agentStatus(const AgentRow& agent, const Options& o, bool* any) {
    Report report;
    const std::string program = ownProgram();
    say(std::string(agent.displayName) + ":");
    if (agent.setup.hooksWritten) hooksStatus(agent, o, report);
    else antigravityHooks(program);
    switch (mcpPlace(agent, o)) {
    case common::McpPlace::ClaudeCommand: claudeMcpStatus(program, report); break;
    case common::McpPlace::JsonFile:
    case common::McpPlace::TomlFile: fileMcpStatus(agent, o, report); break;
    default: break;
    }
    if (report.any) *any = true;
    return report.ok;
}

}  // namespace ostrel::setup
