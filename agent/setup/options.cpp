/*
 * Turns the command's arguments into options, and an agent's table row with those options into the
 * paths of its settings files. `parseOptions` comes first; the path functions then look only at
 * the project in its result and choose between the project's folder and the person's own. For the
 * latter they build on `userFolder`, which lets an environment variable override the home folder.
 * Messages go out through two small printers, one for each output stream.
 */
#include "agent/setup/options.h"

#include <cstdio>
#include <cstdlib>

#include "agent/common/paths.h"
#include "platform/bundle.h"

namespace ostrel::setup {

using common::AgentRow;

void say(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }
void complain(const std::string& line) { std::fputs(("ostrel-agent: " + line + "\n").c_str(), stderr); }

// `args` must hold at least two entries, as the mode is read from `args[1]` unchecked. `*out` is
// written only on success; on failure only `*error` is set.
bool parseOptions(const std::vector<std::string_view>& args, Options* out, std::string* error) {
    Options o;
    o.mode = std::string(args[1]);
    for (size_t i = 2; i < args.size(); ++i) {
        std::string_view a = args[i];
        // A final --project with no folder behind it fails this test and ends as an unexpected
        // argument.
        if (a == "--project" && i + 1 < args.size()) {
            o.project = common::standardizedPath(args[++i]);
        } else if (a == "--no-reply" && o.mode == "--setup") {
            o.withReply = false;
        } else if (a == "--dry-run" && o.mode != "--setup-status") {
            o.dryRun = true;
        } else if (!a.starts_with("--") && !o.agent) {
            // Only the first bare word is looked up as an agent; a second one falls through to the
            // unexpected arguments.
            o.agent = common::agentRow(a);
            if (!o.agent) {
                *error = "unknown agent \"" + std::string(a) + "\" (claude, codex, gemini or antigravity)";
                return false;
            }
        } else {
            *error = "unexpected argument \"" + std::string(a) + "\"";
            return false;
        }
    }
    if (!o.agent && o.mode != "--setup-status") {
        *error = "which agent? (claude, codex, gemini or antigravity)";
        return false;
    }
    // A status call without an agent has no row to check, so its --project passes here.
    if (o.project && o.agent && o.agent->setup.projectMcp == common::McpPlace::None) {
        *error = std::string(o.agent->displayName) + " keeps its settings only in your own folder; leave out --project";
        return false;
    }
    *out = o;
    return true;
}

// The agent's variable wins when it is set and not empty. Depending on the row, its value is a
// home folder, so that "/x" with ".a" gives "/x/.a", or already the settings folder, which gives
// "/x".
std::string userFolder(const AgentRow& agent) {
    if (!agent.setup.homeVariable.empty()) {
        const char* value = std::getenv(std::string(agent.setup.homeVariable).c_str());
        if (value && *value) {
            std::string folder = common::standardizedPath(value);
            return agent.setup.homeVariableIsHome ? folder + "/" + std::string(agent.setup.userFolder) : folder;
        }
    }
    return common::homeFolder() + "/" + std::string(agent.setup.userFolder);
}

std::string hooksPath(const AgentRow& agent, const Options& o) {
    if (o.project)
        return *o.project + "/" + std::string(agent.setup.projectFolder) + "/" + std::string(agent.setup.hooksFile);
    return userFolder(agent) + "/" + std::string(agent.setup.hooksFile);
}

// Chooses by the project just as `mcpPath` does, so the place and the file always belong to the
// same settings.
common::McpPlace mcpPlace(const AgentRow& agent, const Options& o) {
    return o.project ? agent.setup.projectMcp : agent.setup.userMcp;
}

// In a project the file is named from the project's root, without the `projectFolder` that
// `hooksPath` puts between.
std::string mcpPath(const AgentRow& agent, const Options& o) {
    if (o.project) return *o.project + "/" + std::string(agent.setup.projectMcpFile);
    return userFolder(agent) + "/" + std::string(agent.setup.userMcpFile);
}

std::string ownProgram() { return platform::ownExecutablePath().value_or(common::standardizedPath("ostrel-agent")); }

}  // namespace ostrel::setup
