/*
 * Shows agents' JSON request lines to a person at the terminal and turns what they type into JSON
 * answer lines. askPerson prints the text from describeRecord, reads a line only if the record
 * wants an answer, and passes it to answerFor. Both the prompt and the reading of the answer
 * depend on whatItWants, which keeps them in step. Only the functions that touch the terminal take
 * the mutex; the other two work from their arguments alone.
 */
#include "tools/ostrel-app/interactive.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace ostrel::app {

namespace {

// Held from the request's text through the typed line to the result, so another thread's request
// cannot appear in between. It is not recursive: nothing called under it may lock it again.
std::mutex terminal;

// Parsing runs without exceptions, so bad JSON gives a discarded value. That, like an array or a
// bare number, becomes an empty object, and callers can look up keys without checking the type.
nlohmann::json parsed(std::string_view line) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// A missing key and a value that is not a string both read as empty text.
std::string textOf(const nlohmann::json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

bool isTrue(const nlohmann::json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

// describeRecord numbers this list and answerFor checks the typed number against its length, so
// both must get it here.
std::vector<std::string> optionsOf(const nlohmann::json& record) {
    std::vector<std::string> options;
    auto found = record.find("options");
    if (found == record.end() || !found->is_array()) return options;
    for (const auto& option : *found)
        if (option.is_string()) options.push_back(option.get<std::string>());
    return options;
}

enum class Wants { nothing, decision, option, reply };

// The order decides when several apply: awaitReply beats options, and options beat the permission
// kind. A permission request that carries options is therefore answered by option, not by allow or
// deny.
Wants whatItWants(const nlohmann::json& record) {
    if (isTrue(record, "awaitReply")) return Wants::reply;
    if (!optionsOf(record).empty()) return Wants::option;
    if (textOf(record, "kind") == "permission") return Wants::decision;
    return Wants::nothing;
}

std::string answerLine(const nlohmann::json& answer) { return answer.dump() + "\n"; }

}  // namespace

void startInteractive(const std::string& socketPath) {
    std::lock_guard guard(terminal);
    std::cout << "Ostrel stand-in, listening on " << socketPath << "\n"
              << "Agents' requests appear here; answer them when asked.\n"
              << std::flush;
}

std::string describeRecord(std::string_view requestLine) {
    nlohmann::json record = parsed(requestLine);
    std::string kind = textOf(record, "kind");
    std::string agent = textOf(record, "app");
    if (agent.empty()) agent = kind == "drive" || kind == "app" ? "an agent" : "Claude Code";
    std::string where = textOf(record, "project");
    std::string out = "[" + agent + (where.empty() ? "" : " in " + where) + "] ";

    // Tool requests return here, before any option list or prompt is added.
    if (kind == "drive" || kind == "app") {
        auto args = record.find("args");
        return out + "asks for the tool " + textOf(record, "tool") +
               (args != record.end() ? " with " + args->dump() : "") + "\n";
    }
    if (kind == "ping") return out + "checks that the app is running\n";
    std::string title = textOf(record, "title");
    std::string message = textOf(record, "message");
    // Tested before the kind, matching the precedence in whatItWants.
    if (isTrue(record, "awaitReply")) {
        out += "has finished and waits for your reply\n";
        if (std::string last = textOf(record, "lastMessage"); !last.empty()) out += "    \"" + last + "\"\n";
    } else if (kind == "permission") out += "asks for permission: " + title + "\n    " + message + "\n";
    else if (kind == "question") out += "asks: " + (message.empty() ? title : message) + "\n";
    else if (kind == "finished") {
        out += "has finished: " + title + "\n";
        if (std::string last = textOf(record, "lastMessage"); !last.empty()) out += "    \"" + last + "\"\n";
    } else if (kind == "settled") out += "settled (" + textOf(record, "scope") + ")\n";
    else if (kind == "state")
        out += textOf(record, "state") + (record.contains("step") ? ": " + textOf(record, "step") : "") + "\n";
    else out += "sent " + std::string(requestLine) + "\n";
    if (isTrue(record, "resumed")) out += "    (sent again: the agent is still waiting)\n";

    std::vector<std::string> options = optionsOf(record);
    for (size_t i = 0; i < options.size(); ++i) out += "    " + std::to_string(i + 1) + ") " + options[i] + "\n";
    switch (whatItWants(record)) {
    case Wants::decision: out += "  allow or deny? "; break;
    case Wants::option: out += "  an option number, or type an answer: "; break;
    case Wants::reply: out += "  type a reply for the agent (Enter for none): "; break;
    case Wants::nothing: break;
    }
    return out;
}

// An empty line is no answer for every kind of request, including a reply.
std::optional<std::string> answerFor(std::string_view requestLine, std::string_view typed) {
    nlohmann::json record = parsed(requestLine);
    if (typed.empty()) return std::nullopt;
    switch (whatItWants(record)) {
    case Wants::decision:
        // Matches are exact and case-sensitive: "Allow" or "yes " gives no answer.
        if (typed == "allow" || typed == "a" || typed == "y" || typed == "yes")
            return answerLine({{"decision", "allow"}});
        if (typed == "deny" || typed == "d" || typed == "n" || typed == "no") return answerLine({{"decision", "deny"}});
        return std::nullopt;
    case Wants::option: {
        size_t number = 0;
        // With three options, "2" sends option:1, because the list shown counts from 1 and the
        // answer from 0. "0", "4" and "2nd" are sent as text, as is a number too large for size_t;
        // the check on end rejects trailing characters.
        auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), number);
        if (error == std::errc() && end == typed.data() + typed.size() && number >= 1 &&
            number <= optionsOf(record).size())
            return answerLine({{"decision", "option:" + std::to_string(number - 1)}});
        return answerLine({{"decision", "text:" + std::string(typed)}});
    }
    case Wants::reply: return answerLine({{"reply", std::string(typed)}});
    case Wants::nothing: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> askPerson(std::string_view requestLine) {
    std::lock_guard guard(terminal);
    std::cout << describeRecord(requestLine) << std::flush;
    // Returns before touching standard input, so a purely informative record does not consume a
    // line meant for a later question.
    if (whatItWants(parsed(requestLine)) == Wants::nothing) return std::nullopt;
    std::string typed;
    // At end of input the newline closes the open prompt line, and the request counts as
    // unanswered.
    if (!std::getline(std::cin, typed)) {
        std::cout << "\n" << std::flush;
        return std::nullopt;
    }
    if (!isatty(0)) std::cout << typed << "\n";  // answers from a pipe are shown as if typed
    auto answer = answerFor(requestLine, typed);
    // answerLine already ends its text with a newline, so only the other branch supplies one.
    std::cout << (answer ? "  -> sent " + *answer : std::string("  -> no answer\n")) << std::flush;
    return answer;
}

}  // namespace ostrel::app
