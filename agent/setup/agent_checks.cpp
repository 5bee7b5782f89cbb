/*
 * Finds out how the Claude, Gemini and Codex agents on this machine are set up for this program,
 * by running their command-line programs or reading their settings. Each check stands alone and
 * keeps no state between calls. Where a result is optional, nothing means that no answer could be
 * had, which callers must keep apart from a clear no or an empty map.
 */
#include "agent/setup/agent_checks.h"

#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "agent/json/lookup.h"
#include "agent/setup/agent_program.h"
#include "agent/setup/command.h"
#include "agent/setup/settings_file.h"
#include "platform/paths.h"

namespace ostrel::setup {

std::string claudeAddCommand(const std::string& program) {
    // The lone -- ends claude's own options, so that --mcp goes to our program.
    return "claude mcp add --scope user ostrel -- " + shellWord(program) + " --mcp";
}

ClaudeServer claudeServer(const std::string& claude) {
    ClaudeServer s;
    ProgramRun run = runAgentProgram(claude, {"mcp", "get", "ostrel"}, "", 60);
    // A failed run leaves found unset and the other fields at their defaults.
    if (run.status != 0) return s;
    s.found = true;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        // For a last line without a line feed this lands one past the size, which ends the loop
        // after that line has been read.
        start = end + 1;
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (line.starts_with("Scope:")) s.user = line.find("User") != std::string::npos;
        // The offsets here and below are the prefix lengths: "Args: --mcp" cut at 6 leaves
        // "--mcp".
        if (line.starts_with("Command: ")) s.command = line.substr(9);
        if (line.starts_with("Args: ")) s.args = line.substr(6);
    }
    return s;
}

// Goes through all the rules and lets the longest one that covers the folder decide. Nothing when
// the file is absent or unreadable, no rule covers the folder, or the deciding rule has a level
// not known here.
std::optional<bool> geminiTrusts(const std::string& geminiFolder, const std::string& folder) {
    std::string error;
    SettingsFile file;
    if (!readSettingsFile(geminiFolder + "/trustedFolders.json", &file, &error) || !file.exists) return std::nullopt;
    simdjson::dom::parser parser;
    auto object = json::parseObject(parser, file.text);
    if (!object) return std::nullopt;
    const std::string location = platform::resolvedPath(folder);
    size_t longest = 0;
    enum class Trust { Unsaid, Trusted, Untrusted } trust = Trust::Unsaid;
    for (auto [key, value] : *object) {
        std::string_view level;
        if (value.get_string().get(level) != simdjson::SUCCESS) continue;
        std::string rule(key);
        std::string effective = platform::resolvedPath(level == "TRUST_PARENT" ? platform::parentPath(rule) : rule);
        // The added slash keeps a rule for /work/app from covering /work/app2. The root needs its
        // own case, since "//" would begin no resolved path.
        bool inside = location == effective || effective == "/" || location.starts_with(effective + "/");
        // Length is that of the rule as written, not of the folder it takes effect on:
        // TRUST_PARENT on /a/b covers /a/c and, with 4 characters, beats DO_NOT_TRUST on /a with
        // 2. Of two equally long rules the later one wins.
        if (!inside || rule.size() < longest) continue;
        longest = rule.size();
        trust = level == "TRUST_FOLDER" || level == "TRUST_PARENT" ? Trust::Trusted
                : level == "DO_NOT_TRUST"                          ? Trust::Untrusted
                                                                   : Trust::Unsaid;
    }
    if (trust == Trust::Unsaid) return std::nullopt;
    return trust == Trust::Trusted;
}

// Maps the lower-cased event name of each of our hooks in hooksFile to the trust status codex
// reports. An empty map means codex answered but listed no such hook.
std::optional<std::map<std::string, std::string>> codexTrust(const std::string& hooksFile, const std::string& cwd) {
    std::optional<std::string> codex = findOnPath("codex");
    if (!codex) return std::nullopt;
    // The handshake has to come before the question: a request with id 1, a notification, then
    // hooks/list with id 2, whose reply is the one looked for. The folder goes through the JSON
    // writer for its escapes.
    std::string input =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"ostrel-agent\","
        "\"version\":\"1\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"hooks/list\",\"params\":{\"cwds\":[" +
        nlohmann::json(cwd).dump() + "]}}\n";
    // Finds the reply with id 2, passing over the one to initialize and any notifications. A line
    // without its line feed may still be growing, so it does not count yet.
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
    // The same search runs on the output while it arrives, to tell when the reply is there, and
    // once more on the final output to fetch it.
    ProgramRun run = runAgentProgram(*codex, {"app-server"}, input, 20,
                                     [&](const std::string& out) { return answer(out).has_value(); });
    std::optional<std::string> line = answer(run.out);
    if (!line) return std::nullopt;
    simdjson::dom::parser parser;
    auto object = json::parseObject(parser, *line);
    std::map<std::string, std::string> trust;
    simdjson::dom::array data;
    // An error reply has no result, so it ends here as nothing rather than as an empty map.
    if (!object || (*object)["result"]["data"].get_array().get(data) != simdjson::SUCCESS) return std::nullopt;
    for (auto folder : data) {
        simdjson::dom::array hooks;
        if (folder["hooks"].get_array().get(hooks) != simdjson::SUCCESS) continue;
        for (auto hook : hooks) {
            std::string_view command, source, event, status;
            // Each get gives an error code that is zero on success, so a hook lacking any of the
            // four texts is passed over.
            if (hook["command"].get_string().get(command) || hook["sourcePath"].get_string().get(source) ||
                hook["eventName"].get_string().get(event) || hook["trustStatus"].get_string().get(status))
                continue;
            // The same hooks file may hold other programs' hooks, so both the file and the program
            // must match.
            if (source != hooksFile || !isOurProgram(commandProgram(command))) continue;
            std::string name(event);
            // The cast matters because tolower is undefined for negative char values. "PreToolUse"
            // becomes "pretooluse"; if an event has several of our hooks, the last one's status
            // stays.
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            trust[name] = std::string(status);
        }
    }
    return trust;
}

}  // namespace ostrel::setup
