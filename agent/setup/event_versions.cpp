/*
 * Reads version numbers out of free text and compares them number by number, to decide which hook
 * events a release of an agent knows. The text comes from the event table or from the agent's own
 * --version output, and both go through parseRelease. A release that could not be read travels as
 * an empty optional, which releaseKnows refuses for an event with a first release.
 */
#include "agent/setup/event_versions.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "agent/setup/agent_program.h"

namespace ostrel::setup {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The numbers at the start of a word, when there are at least two of them ("2.1.358", "0.177.4-alpha").
std::optional<Release> leadingNumbers(std::string_view word) {
    Release out;
    size_t at = 0;
    // Each pass starts on a digit, so from_chars never meets a sign or an empty number.
    // "2.1.5-beta.1" gives 2, 1, 5 and stops at the hyphen; "2." stops after the 2, as no digit
    // follows the dot, and is then too short.
    while (at < word.size() && isDigit(word[at])) {
        long value = 0;
        auto [end, error] = std::from_chars(word.data() + at, word.data() + word.size(), value);
        if (error != std::errc()) return std::nullopt;  // too many digits to be a version
        out.push_back(value);
        at = size_t(end - word.data());
        if (at + 1 >= word.size() || word[at] != '.' || !isDigit(word[at + 1])) break;
        ++at;
    }
    if (out.size() < 2) return std::nullopt;
    return out;
}

// Compares as numbers, a missing one counting as 0 (2.1 is 2.1.0).
bool notOlder(const Release& a, const Release& b) {
    // For 2.1 against 2.1.78 the first two pairs are equal and the third is 0 against 78, so the
    // answer is false. Equal releases fall through to true.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return true;
}

}  // namespace

std::optional<Release> parseRelease(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        std::string_view word = text.substr(at, end - at);
        if (!word.empty() && (word[0] == 'v' || word[0] == 'V')) word.remove_prefix(1);
        if (auto release = leadingNumbers(word)) return release;
        at = end;
    }
    return std::nullopt;
}

std::string releaseText(const Release& release) {
    std::string out;
    for (long n : release) out += (out.empty() ? "" : ".") + std::to_string(n);
    return out;
}

bool releaseKnows(const common::HookEventRow& event, const std::optional<Release>& release) {
    if (event.firstRelease.empty()) return true;
    // A first release that can't be read makes the event unknown to every release.
    std::optional<Release> first = parseRelease(event.firstRelease);
    return first && release && notOlder(*release, *first);
}

Release releaseKnowingAll(const common::AgentRow& agent) {
    // Starts empty, which compares as all zeros, and stays empty when no event names a first
    // release.
    Release newest;
    for (const common::HookEventRow& event : agent.setup.events)
        if (auto first = parseRelease(event.firstRelease); first && !notOlder(newest, *first)) newest = *first;
    return newest;
}

bool hasNewerEvents(const common::AgentRow& agent) {
    return std::any_of(agent.setup.events.begin(), agent.setup.events.end(),
                       [](const common::HookEventRow& event) { return !event.firstRelease.empty(); });
}

std::string unknownEventReason(const common::AgentRow& agent, const common::HookEventRow& event,
                               const std::optional<Release>& release) {
    const std::string since = std::string(agent.displayName) + " " + std::string(event.firstRelease);
    if (!release)
        return std::string(agent.setup.program) + " is not on the PATH or told no version; an older release than " +
               since + " ignores the whole settings file that names it";
    return std::string(agent.displayName) + " " + releaseText(*release) + " does not know it; it comes with " + since;
}

std::optional<Release> installedRelease(const common::AgentRow& agent) {
    if (agent.setup.program.empty()) return std::nullopt;
    std::optional<std::string> path = findOnPath(std::string(agent.setup.program));
    if (!path) return std::nullopt;
    ProgramRun run = runAgentProgram(*path, {"--version"}, "", 20,
                                     [](const std::string& out) { return out.find('\n') != std::string::npos; });
    // A program that starts but prints no version ends like one that is not found: with nothing.
    return run.started ? parseRelease(run.out) : std::nullopt;
}

}  // namespace ostrel::setup
