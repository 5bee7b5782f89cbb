#include "agent/setup/setup.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include "agent/common/agents.h"
#include "agent/common/paths.h"
#include "agent/json/lookup.h"
#include "agent/setup/agent_program.h"
#include "agent/setup/command.h"
#include "agent/setup/entries.h"
#include "agent/setup/json_text.h"
#include "agent/setup/settings_file.h"
#include "agent/setup/toml_entry.h"
#include "platform/bundle.h"
#include "platform/paths.h"

namespace ostrel::setup {

namespace {

using common::AgentRow;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  ostrel-agent [--from claude|codex|gemini|antigravity] [--event NAME] [--reply]\n"
    "      hook mode: an agent runs it with one hook event as JSON on standard input\n"
    "  ostrel-agent --mcp\n"
    "      the MCP server, on standard input and output\n"
    "  ostrel-agent --setup AGENT [--project DIR] [--no-reply] [--dry-run]\n"
    "      connects AGENT (claude, codex, gemini or antigravity): its hooks and its MCP server,\n"
    "      in your own settings or, with --project, in that project's; --no-reply leaves out\n"
    "      typed replies to a finished Claude Code turn; --dry-run shows the change only\n"
    "  ostrel-agent --setup-status [AGENT] [--project DIR]\n"
    "      what is connected; exit status 0 when everything is\n"
    "  ostrel-agent --setup-remove AGENT [--project DIR] [--dry-run]\n"
    "      removes our entries, and only ours\n";

struct Options {
    std::string mode;
    const AgentRow* agent = nullptr;
    std::optional<std::string> project;
    bool withReply = true, dryRun = false;
};

void say(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }
void complain(const std::string& line) { std::fputs(("ostrel-agent: " + line + "\n").c_str(), stderr); }

std::optional<Options> parseOptions(const std::vector<std::string_view>& args, std::string& error) {
    Options o;
    o.mode = std::string(args[1]);
    for (size_t i = 2; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--project" && i + 1 < args.size()) {
            o.project = common::standardizedPath(args[++i]);
        } else if (a == "--no-reply" && o.mode == "--setup") {
            o.withReply = false;
        } else if (a == "--dry-run" && o.mode != "--setup-status") {
            o.dryRun = true;
        } else if (!a.starts_with("--") && !o.agent) {
            o.agent = common::agentRow(a);
            if (!o.agent) {
                error = "unknown agent \"" + std::string(a) + "\" (claude, codex, gemini or antigravity)";
                return std::nullopt;
            }
        } else {
            error = "unexpected argument \"" + std::string(a) + "\"";
            return std::nullopt;
        }
    }
    if (!o.agent && o.mode != "--setup-status") {
        error = "which agent? (claude, codex, gemini or antigravity)";
        return std::nullopt;
    }
    if (o.project && o.agent && o.agent->projectMcp == common::McpPlace::None) {
        error = std::string(o.agent->displayName) + " keeps its settings only in your own folder; leave out --project";
        return std::nullopt;
    }
    return o;
}

std::string userFolder(const AgentRow& agent) {
    if (!agent.homeVariable.empty()) {
        const char* value = std::getenv(std::string(agent.homeVariable).c_str());
        if (value && *value) {
            std::string folder = common::standardizedPath(value);
            return agent.homeVariableIsHome ? folder + "/" + std::string(agent.userFolder) : folder;
        }
    }
    return common::homeFolder() + "/" + std::string(agent.userFolder);
}

std::string hooksPath(const AgentRow& agent, const Options& o) {
    if (o.project) return *o.project + "/" + std::string(agent.projectFolder) + "/" + std::string(agent.hooksFile);
    return userFolder(agent) + "/" + std::string(agent.hooksFile);
}

common::McpPlace mcpPlace(const AgentRow& agent, const Options& o) {
    return o.project ? agent.projectMcp : agent.userMcp;
}

std::string mcpPath(const AgentRow& agent, const Options& o) {
    if (o.project) return *o.project + "/" + std::string(agent.projectMcpFile);
    return userFolder(agent) + "/" + std::string(agent.userMcpFile);
}

std::string ownProgram() { return platform::ownExecutablePath().value_or(common::standardizedPath("ostrel-agent")); }

std::string claudeAddCommand(const std::string& program) {
    return "claude mcp add --scope user ostrel -- " + shellWord(program) + " --mcp";
}

// One file and what we do in it.
struct Job {
    std::string path;
    bool hooks = false, mcpJson = false, mcpToml = false;
    SettingsFile file;
    std::string after;
    bool remove = false;
    std::vector<std::string> said;
};

std::vector<Job> jobsFor(const AgentRow& agent, const Options& o) {
    std::vector<Job> jobs;
    auto job = [&](const std::string& path) -> Job& {
        for (Job& j : jobs)
            if (j.path == path) return j;
        jobs.emplace_back().path = path;
        return jobs.back();
    };
    if (agent.hooksWritten) job(hooksPath(agent, o)).hooks = true;
    switch (mcpPlace(agent, o)) {
    case common::McpPlace::JsonFile: job(mcpPath(agent, o)).mcpJson = true; break;
    case common::McpPlace::TomlFile: job(mcpPath(agent, o)).mcpToml = true; break;
    default: break;
    }
    return jobs;
}

std::string listOf(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The file with our entries taken out, as a tree: what a change must leave as it was.
std::optional<nlohmann::ordered_json> withoutUs(const std::string& text, const AgentRow& agent, const Job& job) {
    std::string error;
    std::optional<JsonText> doc = readJsonText(text, agent.commentsAllowed, error);
    if (!doc) return std::nullopt;
    JsonEditor editor(*doc);
    Removal removal;
    if (job.hooks) planHookRemoval(editor, agent, removal);
    if (job.mcpJson) planMcpRemoval(editor, removal);
    finishRemoval(editor, removal);
    std::string rest = editor.empty() ? text : editor.result();
    if (emptyDocument(rest) && commentsOf(*doc).empty()) return nlohmann::ordered_json::object();
    try {
        return nlohmann::ordered_json::parse(rest, nullptr, true, true);
    } catch (...) {
        return std::nullopt;
    }
}

// Plans one file's change; false (and said why) when the file is refused.
bool planJob(Job& job, const AgentRow& agent, const Options& o, const std::string& program) {
    std::string error;
    std::optional<SettingsFile> file = readSettingsFile(job.path, error);
    if (!file) {
        complain(error + "; nothing was changed");
        return false;
    }
    job.file = *file;
    const bool setup = o.mode == "--setup";
    if (job.mcpToml) {
        TomlOutcome t = setup ? setupTomlServer(file->text, program) : removeTomlServer(file->text);
        if (!t.text) {
            complain(job.path + ": " + t.error + "; nothing was changed");
            return false;
        }
        job.after = *t.text;
        job.remove = !setup && job.after != file->text && job.after.find_first_not_of(" \t\r\n") == std::string::npos &&
                     access(backupPath(*file).c_str(), F_OK) != 0;
        static constexpr const char* kChange[] = {"added", "updated", "already set up", "removed", "not there"};
        job.said.push_back("MCP server: " + std::string(kChange[int(t.change)]));
        return true;
    }
    const bool comments = agent.commentsAllowed && job.hooks;
    std::optional<JsonText> doc = readJsonText(file->text, comments, error);
    if (!doc) {
        complain(job.path + ": " + error + "; nothing was changed");
        return false;
    }
    JsonEditor editor(*doc);
    if (setup) {
        Planned planned;
        if (job.hooks) planHookSetup(editor, agent, program, o.withReply, planned);
        if (planned.error.empty() && job.mcpJson) planMcpSetup(editor, program, planned);
        if (!planned.error.empty()) {
            complain(job.path + ": " + planned.error + "; nothing was changed");
            return false;
        }
        if (!planned.added.empty()) job.said.push_back("added: " + listOf(planned.added));
        if (!planned.updated.empty()) job.said.push_back("updated: " + listOf(planned.updated));
        if (!planned.current.empty()) job.said.push_back("already set up: " + listOf(planned.current));
        for (const std::string& note : planned.notes) job.said.push_back(note);
    } else {
        Removal removal;
        if (job.hooks) planHookRemoval(editor, agent, removal);
        if (removal.error.empty() && job.mcpJson) planMcpRemoval(editor, removal);
        if (!removal.error.empty()) {
            complain(job.path + ": " + removal.error + "; nothing was changed");
            return false;
        }
        finishRemoval(editor, removal);
        job.said.push_back(removal.removed.empty() ? "nothing of ours" : "removed: " + listOf(removal.removed));
        for (const std::string& note : removal.notes) job.said.push_back(note);
    }
    job.after = editor.empty() ? file->text : editor.result();
    if (!setup && file->exists && job.after != file->text && emptyDocument(job.after)) {
        // Left with nothing: a file we made goes; one that held nothing before gets that back.
        std::string ignored;
        std::optional<SettingsFile> backup = readSettingsFile(backupPath(*file), ignored);
        if (!backup || !backup->exists) job.remove = true;
        else if (emptyDocument(backup->text)) job.after = backup->text;
    }
    // What we did not mean to change must be as it was; otherwise refuse.
    std::optional<JsonText> check = readJsonText(job.after, comments, error);
    if (!check || (setup && commentsOf(*check) != commentsOf(*doc)) ||
        withoutUs(job.after, agent, job) != withoutUs(file->text, agent, job)) {
        complain(job.path + ": the change would touch more than our entries; nothing was changed");
        return false;
    }
    return true;
}

// `claude mcp get ostrel`: the registered command, when there is one in the user's scope.
struct ClaudeServer {
    bool found = false, user = false;
    std::string command, args;
};
ClaudeServer claudeServer(const std::string& claude) {
    ClaudeServer s;
    ProgramRun run = runAgentProgram(claude, {"mcp", "get", "ostrel"}, "", 60);
    if (run.status != 0) return s;
    s.found = true;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (line.starts_with("Scope:")) s.user = line.find("User") != std::string::npos;
        if (line.starts_with("Command: ")) s.command = line.substr(9);
        if (line.starts_with("Args: ")) s.args = line.substr(6);
    }
    return s;
}

// The user-scope registration through Claude Code's own command; false when it failed.
bool claudeMcp(const Options& o, const std::string& program) {
    std::optional<std::string> claude = findOnPath("claude");
    const bool setup = o.mode == "--setup";
    if (!claude) {
        if (setup) say("MCP server: claude is not on the PATH; register it with:\n  " + claudeAddCommand(program));
        else say("MCP server: claude is not on the PATH; remove it with:\n  claude mcp remove --scope user ostrel");
        return true;
    }
    ClaudeServer s = claudeServer(*claude);
    const bool current = s.found && s.user && s.command == program && s.args == "--mcp";
    if (setup && current) {
        say("MCP server: already set up (claude mcp, user scope)");
        return true;
    }
    if (!setup && !s.found) {
        say("MCP server: not registered");
        return true;
    }
    if (o.dryRun) {
        if (s.found) say("--dry-run: would run: claude mcp remove --scope user ostrel");
        if (setup) say("--dry-run: would run: " + claudeAddCommand(program));
        return true;
    }
    if (s.found) {
        // Absent from the user's scope (it is in another), this fails; that is fine.
        ProgramRun removed = runAgentProgram(*claude, {"mcp", "remove", "--scope", "user", "ostrel"}, "", 60);
        if (!setup) {
            say(removed.status == 0 ? "MCP server: removed (claude mcp, user scope)"
                                    : "MCP server: not in the user scope; left as it is");
            return true;
        }
    }
    ProgramRun added =
        runAgentProgram(*claude, {"mcp", "add", "--scope", "user", "ostrel", "--", program, "--mcp"}, "", 60);
    if (added.status != 0) {
        complain("claude mcp add failed: " + added.out + "register it with:\n  " + claudeAddCommand(program));
        return false;
    }
    say(std::string("MCP server: ") + (s.found ? "updated" : "added") + " (claude mcp, user scope)");
    return true;
}

void antigravityHooks(const std::string& program) {
    const AgentRow& agent = *common::agentRow("antigravity");
    std::string events;
    for (const common::HookEventRow& e : agent.events)
        events += (events.empty() ? "\"" : ", \"") + std::string(e.name) + "\"";
    say("Hooks: Antigravity's hooks are registered in Antigravity itself. Register\n  " +
        hookCommand(agent, agent.events[0], program, false) + "\nas the command of its " + events +
        " hooks, with a time-out of 600 s.");
}

int changeFiles(const Options& o) {
    const AgentRow& agent = *o.agent;
    const std::string program = ownProgram();
    std::vector<Job> jobs = jobsFor(agent, o);
    for (Job& job : jobs)
        if (!planJob(job, agent, o, program)) return 1;
    for (const Job& job : jobs) {
        std::string error;
        if (job.after != job.file.text && !o.dryRun && !canWrite(job.file, error)) {
            complain(error + "; nothing was changed");
            return 1;
        }
    }
    say(std::string(agent.displayName) + ":");
    bool changed = false;
    for (const Job& job : jobs) {
        for (const std::string& line : job.said) say("  " + job.path + ": " + line);
        if (job.after == job.file.text && !job.remove) continue;
        changed = true;
        if (o.dryRun) {
            say("--dry-run: would " + std::string(job.remove ? "remove " : "change ") + job.path + ":");
            std::fputs(lineChanges(job.file.text, job.remove ? "" : job.after).c_str(), stdout);
            continue;
        }
        std::string error;
        const bool firstBackup = job.file.exists && access(backupPath(job.file).c_str(), F_OK) != 0;
        if (!writeSettingsFile(job.file, job.after, job.remove, error)) {
            complain(error);
            return 1;
        }
        if (firstBackup) say("  the old contents are kept in " + backupPath(job.file));
    }
    bool ok = true;
    if (mcpPlace(agent, o) == common::McpPlace::ClaudeCommand) ok = claudeMcp(o, program);
    if (!changed && ok && o.mode == "--setup") say("Nothing to change: already set up.");
    if (o.mode == "--setup") {
        if (agent.kind == common::AgentKind::Codex)
            say("Codex runs a new or changed hook only after you approve it: open /hooks in Codex and approve "
                "ostrel-agent's hooks." +
                std::string(o.project ? " It reads a project's .codex only when the project is trusted." : ""));
        if (agent.kind == common::AgentKind::Gemini) say("Gemini CLI runs hooks only in a trusted folder.");
        if (agent.kind == common::AgentKind::Antigravity) antigravityHooks(program);
        if (agent.kind == common::AgentKind::Claude && o.project)
            say("Claude Code asks once before it starts a project's MCP server.");
    }
    return ok ? 0 : 1;
}

// --- status ---

bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether Gemini trusts a folder, by its trustedFolders.json; nothing when no rule says.
std::optional<bool> geminiTrusts(const std::string& geminiFolder, const std::string& folder) {
    std::string error;
    std::optional<SettingsFile> file = readSettingsFile(geminiFolder + "/trustedFolders.json", error);
    if (!file || !file->exists) return std::nullopt;
    simdjson::dom::parser parser;
    auto object = json::parseObject(parser, file->text);
    if (!object) return std::nullopt;
    const std::string location = platform::resolvedPath(folder);
    size_t longest = 0;
    enum class Trust { Unsaid, Trusted, Untrusted } trust = Trust::Unsaid;
    for (auto [key, value] : *object) {
        std::string_view level;
        if (value.get_string().get(level) != simdjson::SUCCESS) continue;
        std::string rule(key);
        std::string effective = platform::resolvedPath(level == "TRUST_PARENT" ? platform::parentPath(rule) : rule);
        bool inside = location == effective || effective == "/" || location.starts_with(effective + "/");
        if (!inside || rule.size() < longest) continue;
        longest = rule.size();
        trust = level == "TRUST_FOLDER" || level == "TRUST_PARENT" ? Trust::Trusted
                : level == "DO_NOT_TRUST"                          ? Trust::Untrusted
                                                                   : Trust::Unsaid;
    }
    if (trust == Trust::Unsaid) return std::nullopt;
    return trust == Trust::Trusted;
}

// Codex's own view of our hooks: their trust status by event, through `codex app-server`.
std::optional<std::map<std::string, std::string>> codexTrust(const std::string& hooksFile, const std::string& cwd) {
    std::optional<std::string> codex = findOnPath("codex");
    if (!codex) return std::nullopt;
    std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"ostrel-agent\","
        "\"version\":\"1\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"hooks/list\",\"params\":{\"cwds\":[" +
        nlohmann::json(cwd).dump() + "]}}\n";
    auto answer = [](const std::string& out) -> std::optional<std::string> {
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) return std::nullopt;
            std::string line = out.substr(start, end - start);
            start = end + 1;
            simdjson::dom::parser parser;
            auto object = json::parseObject(parser, line);
            if (!object) continue;
            int64_t id;
            if ((*object)["id"].get_int64().get(id) == simdjson::SUCCESS && id == 2) return line;
        }
        return std::nullopt;
    };
    ProgramRun run = runAgentProgram(*codex, {"app-server"}, input, 20,
                                     [&](const std::string& out) { return answer(out).has_value(); });
    std::optional<std::string> line = answer(run.out);
    if (!line) return std::nullopt;
    simdjson::dom::parser parser;
    auto object = json::parseObject(parser, *line);
    std::map<std::string, std::string> trust;
    simdjson::dom::array data;
    if (!object || (*object)["result"]["data"].get_array().get(data) != simdjson::SUCCESS) return std::nullopt;
    for (auto folder : data) {
        simdjson::dom::array hooks;
        if (folder["hooks"].get_array().get(hooks) != simdjson::SUCCESS) continue;
        for (auto hook : hooks) {
            std::string_view command, source, event, status;
            if (hook["command"].get_string().get(command) || hook["sourcePath"].get_string().get(source) ||
                hook["eventName"].get_string().get(event) || hook["trustStatus"].get_string().get(status))
                continue;
            if (source != hooksFile || !isOurProgram(commandProgram(command))) continue;
            std::string name(event);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            trust[name] = std::string(status);
        }
    }
    return trust;
}

// Reports one agent; true when everything is connected. `any` is set when something of ours is there.
bool agentStatus(const AgentRow& agent, const Options& o, bool& any) {
    bool ok = true;
    const std::string program = ownProgram();
    say(std::string(agent.displayName) + ":");
    auto problem = [&](const std::string& line) {
        ok = false;
        say("  " + line);
    };
    auto describeProgram = [&](const std::string& command) -> std::string {
        std::string p = commandProgram(command);
        if (!executable(p)) return "stale: " + p + " no longer exists";
        return "";
    };
    const double unit = agent.unit == common::TimeUnit::Milliseconds ? 1000.0 : 1.0;
    const std::string unitName = agent.unit == common::TimeUnit::Milliseconds ? " ms" : " s";
    if (agent.hooksWritten) {
        const std::string path = hooksPath(agent, o);
        std::string error;
        std::optional<SettingsFile> file = readSettingsFile(path, error);
        std::optional<JsonText> doc = file ? readJsonText(file->text, agent.commentsAllowed, error) : std::nullopt;
        if (!doc) {
            problem("hooks: " + (file ? path + ": " : "") + error);
        } else {
            say("  hooks in " + path + ":");
            std::vector<FoundHook> found = findOurHooks(*doc, agent);
            if (!found.empty()) any = true;
            std::optional<std::map<std::string, std::string>> trust;
            if (agent.kind == common::AgentKind::Codex && !found.empty())
                trust = codexTrust(file->target, o.project.value_or(common::standardizedPath(".")));
            for (const common::HookEventRow& event : agent.events) {
                const FoundHook* hook = nullptr;
                for (const FoundHook& f : found)
                    if (f.event == event.name) hook = hook ? hook : &f;
                std::string name = "    " + std::string(event.name) + ": ";
                if (!hook) {
                    problem(name.substr(2) + "not connected");
                    continue;
                }
                std::string stale = describeProgram(hook->command);
                std::string from = commandFromWord(hook->command);
                if (stale.empty() && from != agent.word && !(from.empty() && agent.fromArguments.empty()))
                    stale = from.empty() ? "stale: the command has no --from " + std::string(agent.word)
                                         : "stale: the command says --from " + from;
                double wait = double(commandHasWord(hook->command, "--reply") ? common::kTypedReplyWaitSeconds
                                                                              : event.waitSeconds);
                double timeout = hook->timeout.value_or(double(agent.defaultTimeout));
                if (stale.empty() && event.waitSeconds > 0 && timeout <= wait * unit)
                    stale = "stale: its time-out of " + std::to_string(long(timeout)) + unitName +
                            " is shorter than the wait of " + std::to_string(long(wait * unit)) + unitName +
                            " it must cover";
                if (stale.empty() && hook->disabled) stale = "turned off in hooksConfig.disabled";
                if (stale.empty() && trust) {
                    std::string key(event.name);
                    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
                    auto it = trust->find(key);
                    if (it != trust->end() && it->second != "trusted" && it->second != "managed")
                        stale = "not approved yet: approve it in Codex's /hooks";
                }
                if (stale.empty()) say(name + "connected: " + hook->command);
                else problem(name.substr(2) + stale + " (" + hook->command + ")");
            }
            if (agent.kind == common::AgentKind::Codex && !found.empty() && !trust)
                say("  (codex is not on the PATH or did not answer, so whether you approved these hooks in /hooks is "
                    "unknown)");
            if (agent.kind == common::AgentKind::Gemini) {
                const std::string folder = o.project.value_or(common::standardizedPath("."));
                std::optional<bool> trusted = geminiTrusts(userFolder(agent), folder);
                if (trusted != true)
                    say("  " + folder + " is not a trusted folder: Gemini CLI runs no hooks there until you trust it");
            }
        }
    } else {
        antigravityHooks(program);
    }
    switch (mcpPlace(agent, o)) {
    case common::McpPlace::ClaudeCommand: {
        std::optional<std::string> claude = findOnPath("claude");
        if (!claude) {
            problem("MCP server: claude is not on the PATH, so its registration cannot be checked");
            break;
        }
        ClaudeServer s = claudeServer(*claude);
        if (!s.found) {
            problem("MCP server: not registered (" + claudeAddCommand(program) + ")");
            break;
        }
        any = true;
        std::string stale = describeProgram(shellWord(s.command));
        if (stale.empty() && s.args != "--mcp") stale = "stale: it is not started with --mcp";
        if (stale.empty()) say("  MCP server: connected: " + s.command + " " + s.args);
        else problem("MCP server: " + stale);
        break;
    }
    case common::McpPlace::JsonFile:
    case common::McpPlace::TomlFile: {
        const std::string path = mcpPath(agent, o);
        std::string error;
        std::optional<SettingsFile> file = readSettingsFile(path, error);
        std::optional<FoundServer> server;
        bool read = file.has_value();
        if (file && mcpPlace(agent, o) == common::McpPlace::TomlFile) {
            auto t = tomlServer(file->text, error);
            read = error.empty();
            if (t) server = FoundServer{t->command, t->argsCurrent};
        } else if (file) {
            auto doc = readJsonText(file->text, agent.commentsAllowed && agent.hooksWritten, error);
            read = doc.has_value();
            if (doc) server = findOurServer(*doc);
        }
        if (!read) {
            problem("MCP server: " + path + ": " + error);
        } else if (!server) {
            problem("MCP server: not registered in " + path);
        } else {
            any = true;
            std::string stale = describeProgram(shellWord(server->command));
            if (stale.empty() && !server->argsCurrent) stale = "stale: it is not started with --mcp";
            if (stale.empty()) say("  MCP server: connected in " + path + ": " + server->command + " --mcp");
            else problem("MCP server: " + stale + " (" + path + ")");
        }
        break;
    }
    default: break;
    }
    return ok;
}

}  // namespace

bool isSetupCommand(const std::vector<std::string_view>& args) {
    if (args.size() == 2 && args[1] == "--help") return true;
    return args.size() >= 2 && (args[1] == "--setup" || args[1] == "--setup-status" || args[1] == "--setup-remove");
}

int runSetupCommand(const std::vector<std::string_view>& args) {
    if (args[1] == "--help") {
        std::fputs(std::string(kUsage).c_str(), stdout);
        return 0;
    }
    std::string error;
    std::optional<Options> o = parseOptions(args, error);
    if (!o) {
        complain(error);
        std::fputs(std::string(kUsage).c_str(), stderr);
        return 2;
    }
    if (o->mode != "--setup-status") return changeFiles(*o);
    if (o->agent) {
        bool any = false;
        return agentStatus(*o->agent, *o, any) ? 0 : 1;
    }
    bool allOk = true, anyConnected = false;
    for (const AgentRow& agent : common::kAgentRows) {
        if (o->project && agent.projectMcp == common::McpPlace::None) continue;
        bool any = false;
        bool ok = agentStatus(agent, *o, any);
        if (any) {
            anyConnected = true;
            allOk = allOk && ok;
        }
    }
    return allOk && anyConnected ? 0 : 1;
}

}  // namespace ostrel::setup
