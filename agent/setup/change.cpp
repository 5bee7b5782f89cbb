#include "agent/setup/change.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/setup/agent_checks.h"
#include "agent/setup/agent_program.h"
#include "agent/setup/command.h"
#include "agent/setup/entries.h"
#include "agent/setup/json_text.h"
#include "agent/setup/settings_file.h"
#include "agent/setup/toml_entry.h"
#include "platform/paths.h"

namespace ostrel::setup {

namespace {

using common::AgentRow;

// One file and what we do in it.
struct Job {
    std::string path;
    bool hooks = false, mcpJson = false, mcpToml = false;
    SettingsFile file;
    std::optional<SettingsFile> backup;
    bool ours = false;             // the file holds only what we wrote
    bool backupPointless = false;  // its backup holds nothing of the person's that the file lacks
    // The planned text. Equal to file.text it means there is nothing to write, unless `remove` is
    // set, which deletes the file whatever this holds.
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
    if (agent.setup.hooksWritten) job(hooksPath(agent, o)).hooks = true;
    switch (mcpPlace(agent, o)) {
    case common::McpPlace::JsonFile: job(mcpPath(agent, o)).mcpJson = true; break;
    case common::McpPlace::TomlFile: job(mcpPath(agent, o)).mcpToml = true; break;
    default: break;
    }
    return jobs;
}

bool blankText(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The text with our entries taken out; nothing when it cannot be read.
std::optional<std::string> withoutUs(const std::string& text, const AgentRow& agent, const Job& job, unsigned keep,
                                     bool comments) {
    std::string error;
    if (job.mcpToml) {
        TomlOutcome t;
        if (!removeTomlServer(text, &t, &error)) return std::nullopt;
        return t.text;
    }
    JsonText doc;
    if (!readJsonText(text, comments, &doc, &error)) return std::nullopt;
    JsonEditor editor(doc);
    Removal removal;
    removal.keep = keep;
    if (job.hooks) planHookRemoval(editor, agent, &removal);
    if (job.mcpJson && !planMcpRemoval(editor, &removal, &error)) return std::nullopt;
    return editor.result();
}

// Whether a text holds nothing but what we wrote: ours are there, and without them nothing is.
bool onlyOurs(const std::string& text, const AgentRow& agent, const Job& job, bool comments) {
    std::optional<std::string> rest = withoutUs(text, agent, job, 0, comments);
    return rest && *rest != text && (job.mcpToml ? blankText(*rest) : emptyDocument(*rest));
}

// What a change of our TOML entry is called for the person.
// clang-format off
constexpr std::pair<EntryChange, std::string_view> kChangeWords[] = {
    {EntryChange::Added, "added"},
    {EntryChange::Updated, "updated"},
    {EntryChange::Current, "already set up"},
    {EntryChange::Removed, "removed"},
    {EntryChange::Absent, "not there"},
};
// clang-format on

std::string_view changeWord(EntryChange change) {
    for (const auto& [listed, word] : kChangeWords)
        if (listed == change) return word;
    return "";
}

// The change of a TOML file: our table set up or taken out.
bool planToml(Job& job, bool setup, const std::string& program, std::string* error) {
    TomlOutcome t;
    if (setup ? !setupTomlServer(job.file.text, program, &t, error) : !removeTomlServer(job.file.text, &t, error))
        return false;
    job.after = t.text;
    job.said.push_back("MCP server: " + std::string(changeWord(t.change)));
    return true;
}

// Our entries added to a JSON file, or brought up to date.
bool planJsonSetup(Job& job, JsonEditor& editor, const AgentRow& agent, const Options& o, const std::string& program,
                   std::string* error) {
    Planned planned;
    const std::optional<Release> release = job.hooks && hasNewerEvents(agent) ? installedRelease(agent) : std::nullopt;
    if (job.hooks && !planHookSetup(editor, agent, program, o.withReply, release, &planned, error)) return false;
    if (job.mcpJson && !planMcpSetup(editor, program, &planned, error)) return false;
    if (!planned.added.empty()) job.said.push_back("added: " + listOf(planned.added));
    if (!planned.updated.empty()) job.said.push_back("updated: " + listOf(planned.updated));
    if (!planned.current.empty()) job.said.push_back("already set up: " + listOf(planned.current));
    for (const std::string& note : planned.notes) job.said.push_back(note);
    return true;
}

// Our entries taken out of a JSON file.
bool planJsonRemoval(Job& job, JsonEditor& editor, const AgentRow& agent, std::string* error) {
    Removal removal;
    if (job.hooks) planHookRemoval(editor, agent, &removal);
    if (job.mcpJson && !planMcpRemoval(editor, &removal, error)) return false;
    job.said.push_back(removal.removed.empty() ? "nothing of ours" : "removed: " + listOf(removal.removed));
    for (const std::string& note : removal.notes) job.said.push_back(note);
    return true;
}

// A file that a removal leaves with nothing: one we made goes; one that held nothing
// before gets that nothing back, byte for byte.
void planEmptiedFile(Job& job, bool blank) {
    if (!job.file.exists || job.after == job.file.text || !blank) return;
    if (!job.backup) job.remove = true;
    else if (job.mcpToml ? blankText(job.backup->text) : emptyDocument(job.backup->text)) job.after = job.backup->text;
}

// Plans one file's change; false (and said why) when the file is refused.
bool planJob(Job& job, const AgentRow& agent, const Options& o, const std::string& program) {
    std::string error;
    if (!readSettingsFile(job.path, &job.file, &error)) {
        complain(error + "; nothing was changed");
        return false;
    }
    SettingsFile backup;
    if (readSettingsFile(backupPath(job.file), &backup, &error) && backup.exists) job.backup = backup;
    const bool setup = o.mode == "--setup";
    const bool comments = agent.setup.commentsAllowed && job.hooks;
    JsonText doc;
    bool planned = false;
    if (job.mcpToml) {
        planned = planToml(job, setup, program, &error);
    } else if (readJsonText(job.file.text, comments, &doc, &error)) {
        JsonEditor editor(doc);
        planned =
            setup ? planJsonSetup(job, editor, agent, o, program, &error) : planJsonRemoval(job, editor, agent, &error);
        if (planned) job.after = editor.empty() ? job.file.text : editor.result();
        // A "hooks" or "mcpServers" that stood empty before setup comes back so.
        for (unsigned keep = kKeepHooks; planned && !setup && job.backup && keep <= kKeepBoth; ++keep)
            if (withoutUs(job.file.text, agent, job, keep, comments) == job.backup->text) job.after = job.backup->text;
        if (planned && !doc.repeated.empty()) {
            error = doc.repeated.front() + ", and the agents do not agree on which one counts; make it one";
            planned = false;
        }
    }
    if (!planned) {
        complain(job.path + ": " + error + "; nothing was changed");
        return false;
    }
    job.ours = onlyOurs(job.file.text, agent, job, comments);
    job.backupPointless = job.backup && onlyOurs(job.backup->text, agent, job, comments);
    // After a removal, a backup that holds nothing beyond the restored file has served.
    if (!setup && job.backup && !job.backupPointless)
        job.backupPointless =
            job.backup->text == job.after || withoutUs(job.backup->text, agent, job, 0, comments) == job.after;
    if (!setup) planEmptiedFile(job, job.mcpToml ? blankText(job.after) : emptyDocument(job.after));
    if (job.mcpToml || job.after == job.file.text) return true;
    // What we did not mean to change is as it was, byte for byte.
    bool kept = false;
    for (unsigned keep = 0; keep <= kKeepBoth; ++keep) {
        std::optional<std::string> before = withoutUs(job.file.text, agent, job, keep, comments);
        std::optional<std::string> after = withoutUs(job.after, agent, job, keep, comments);
        // A file of nothing (or of comments only) gets an object behind what it held.
        if (!before || !after) continue;
        const bool grown = doc.blank && after->starts_with(*before) && emptyDocument(after->substr(before->size()));
        const bool emptied = !setup && emptyDocument(*before) && emptyDocument(*after);
        kept = kept || *before == *after || grown || emptied;
    }
    if (!kept) {
        complain(job.path + ": the change would touch more than our entries; nothing was changed");
        return false;
    }
    return true;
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
    if (s.found && !isOurProgram(s.command)) {
        // As in the files: a server of that name that is not ours stays.
        say("MCP server: \"ostrel\" (claude mcp) runs another program (" + s.command + "); left alone");
        return false;
    }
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

// What the person must still do after a setup, the agent being as it is.
void whatIsLeftToDo(const AgentRow& agent, const Options& o, const std::string& program) {
    if (agent.kind == common::AgentKind::Codex)
        say("Codex runs a new or changed hook only after you approve it: open /hooks in Codex and approve "
            "ostrel-agent's hooks." +
            std::string(o.project ? " It reads a project's .codex only when the project is trusted." : ""));
    if (agent.kind == common::AgentKind::Gemini) say("Gemini CLI runs hooks only in a trusted folder.");
    if (agent.kind == common::AgentKind::Antigravity) antigravityHooks(program);
    if (agent.kind == common::AgentKind::Claude && o.project)
        say("Claude Code asks once before it starts a project's MCP server.");
}

}  // namespace

void antigravityHooks(const std::string& program) {
    const AgentRow& agent = *common::agentRow("antigravity");
    std::string events;
    for (const common::HookEventRow& e : agent.setup.events)
        events += (events.empty() ? "\"" : ", \"") + std::string(e.name) + "\"";
    say("Hooks: Antigravity's hooks are registered in Antigravity itself. Register\n  " +
        hookCommand(agent, agent.setup.events[0], program, false) + "\nas the command of its " + events +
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
        if (job.after != job.file.text && !o.dryRun && !canWrite(job.file, &error)) {
            complain(error + "; nothing was changed");
            return 1;
        }
    }
    say(std::string(agent.displayName) + ":");
    bool changed = false;
    const bool setup = o.mode == "--setup";
    for (const Job& job : jobs) {
        for (const std::string& line : job.said) say("  " + job.path + ": " + line);
        const bool changes = job.after != job.file.text || job.remove;
        changed = changed || changes;
        if (o.dryRun) {
            if (!changes) continue;
            say("--dry-run: would " + std::string(job.remove ? "remove " : "change ") + job.path + ":");
            std::fputs(lineChanges(job.file.text, job.remove ? "" : job.after).c_str(), stdout);
            continue;
        }
        std::string error;
        // The person's bytes, once, before the first change; a backup of only ours gives way.
        const bool backup = setup && changes && job.file.exists && !job.ours && (!job.backup || job.backupPointless);
        if (backup && !writeBackup(job.file, &error)) {
            complain(error + "; nothing was changed");
            return 1;
        }
        if (changes && !writeSettingsFile(job.file, job.after, job.remove, &error)) {
            complain(error);
            return 1;
        }
        if (backup) say("  the old contents are kept in " + backupPath(job.file));
        if (setup) continue;
        // A backup that no longer serves goes, and nothing of ours stays in a project.
        if (job.backup && (o.project || job.backupPointless || job.remove || job.backup->text == job.after)) {
            removeBackup(job.file);
            say("  removed " + backupPath(job.file));
        }
        // The agent's folder in a project, when taking our file left it empty; never the project itself.
        const std::string folder = platform::parentPath(job.file.target);
        if (job.remove && o.project && folder.starts_with(platform::resolvedPath(*o.project) + "/"))
            rmdir(folder.c_str());
    }
    bool ok = true;
    if (mcpPlace(agent, o) == common::McpPlace::ClaudeCommand) ok = claudeMcp(o, program);
    if (!changed && ok && o.mode == "--setup") say("Nothing to change: already set up.");
    if (o.mode == "--setup") whatIsLeftToDo(agent, o, program);
    return ok ? 0 : 1;
}

}  // namespace ostrel::setup
