/*
 * Builds the shell command lines put into hook entries and decides whether a command found there
 * is ours. Building quotes the program path as one word and appends the arguments of the agent and
 * the event. Recognition goes the other way: it splits the command into words and looks at the
 * last path component of the first one. A second test catches an unquoted path with a blank in it,
 * which the splitting would cut in two.
 */
#include "agent/setup/command.h"

#include <vector>

#include "platform/paths.h"

namespace ostrel::setup {

namespace {

// Compares with ASCII ranges, so the bytes of a non-ASCII letter in UTF-8 are not plain and
// shellWord quotes the path.
bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
}

// The words of a command as /bin/sh splits them, quotes undone (no expansions).
std::vector<std::string> shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built in it.
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quotes are looked at, so that '' yields an empty word and not none.
        inWord = true;
        // A backslash that ends the command has nothing to escape; it falls through to the last
        // branch and is kept as a character.
        if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
        } else if (c == '\'') {
            size_t end = command.find('\'', i + 1);
            // An unclosed quote takes everything up to the end of the command.
            if (end == std::string_view::npos) end = command.size();
            word += command.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            // Between double quotes a backslash escapes only the four characters listed: "a\$b"
            // gives a$b, while "a\b" keeps its backslash.
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                word += command[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::string shellWord(std::string_view path) {
    // An empty path is not plain, so it becomes '' and still counts as a word.
    bool plain = !path.empty();
    for (char c : path) plain = plain && isPlain(c);
    if (plain) return std::string(path);
    std::string out = "'";
    for (char c : path) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string commandProgram(std::string_view command) {
    std::vector<std::string> words = shellWords(command);
    return words.empty() ? "" : words.front();
}

bool isOurProgram(std::string_view program) { return platform::lastPathComponent(program) == "ostrel-agent"; }

bool isSplitPath(std::string_view command) {
    constexpr std::string_view kName = "/ostrel-agent";
    // A command whose first word already names our program is not split, so it is answered here
    // with false.
    if (!command.starts_with('/') || isOurProgram(commandProgram(command))) return false;
    for (size_t at = command.find(kName); at != std::string_view::npos; at = command.find(kName, at + 1)) {
        const size_t end = at + kName.size();
        // The name has to end its word: in "/a b/ostrel-agent-old/ostrel-agent --from x" the first
        // match is followed by "-" and skipped, and the second one decides.
        if (end < command.size() && command[end] != ' ' && command[end] != '\t') continue;
        std::string_view path = command.substr(0, end);
        return path.find_first_of(" \t") != std::string_view::npos &&
               path.find_first_of("'\"\\$`") == std::string_view::npos;
    }
    return false;
}

bool isOurCommand(std::string_view command) { return isOurProgram(commandProgram(command)) || isSplitPath(command); }

std::string hookCommand(const common::AgentRow& agent, const common::HookEventRow& event, std::string_view program,
                        bool withReply) {
    std::string command = shellWord(program);
    if (!agent.fromArguments.empty()) command += " " + std::string(agent.fromArguments);
    // "--reply" is added only on request; other extra arguments of an event are added in either
    // case.
    if (!event.extraArguments.empty() && (withReply || event.extraArguments != "--reply"))
        command += " " + std::string(event.extraArguments);
    return command;
}

bool commandHasWord(std::string_view command, std::string_view word) {
    std::vector<std::string> words = shellWords(command);
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i] == word) return true;
    return false;
}

std::string commandFromWord(std::string_view command) {
    std::vector<std::string> words = shellWords(command);
    // Stops one word early, so a "--from" that ends the command gives "" and no read past the last
    // word.
    for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "--from") return words[i + 1];
    return "";
}

}  // namespace ostrel::setup
