/*
 * Turns a JSON script into lists of actions and picks one for each request the app receives. main
 * loads the script before it starts to serve; each connection thread then calls chooseAction with
 * its request line, and fillIn completes the answer's text before it is written. The rules sit in
 * one object behind a mutex, because choosing from a rule also advances it. Parsers for request
 * lines are kept per thread, so parsing needs no lock.
 */
#include "tools/ostrel-app/script.h"

#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace ostrel::app {

namespace {

// One entry of the script: its actions in turn, the last one repeating.
struct Rule {
    // Not empty once ruleFrom has accepted the rule; nextOf subtracts one from the size and relies
    // on this.
    std::vector<Action> actions;
    size_t used = 0;
};

struct Script {
    std::mutex lock;
    std::map<std::string, Rule, std::less<>> byTool;
    std::map<std::string, Rule, std::less<>> byKind;
    std::optional<Rule> fallback;
};

Script script;

// A missing key and a value that is no number both give `otherwise`, since a failed lookup carries
// its error through the conversion.
double numberOr(simdjson::dom::object object, std::string_view key, double otherwise) {
    double value = 0;
    int64_t whole = 0;
    if (object[key].get_double().get(value) == simdjson::SUCCESS) return value;
    if (object[key].get_int64().get(whole) == simdjson::SUCCESS) return double(whole);
    return otherwise;
}

bool flagAt(simdjson::dom::object object, std::string_view key) {
    bool value = false;
    return object[key].get_bool().get(value) == simdjson::SUCCESS && value;
}

bool actionFrom(simdjson::dom::element element, Action* into, std::string* error) {
    simdjson::dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
        *error = "an action must be an object";
        return false;
    }
    Action action;
    simdjson::dom::element answer;
    std::string_view text;
    // `raw` wins over `answer` and gets no line feed added, so a script can send a line that is
    // broken or unfinished.
    if (object["raw"].get_string().get(text) == simdjson::SUCCESS) {
        action.hasAnswer = true;
        action.answer = std::string(text);
    } else if (object["answer"].get(answer) == simdjson::SUCCESS) {
        action.hasAnswer = true;
        action.answer = simdjson::minify(answer) + "\n";
    }
    if (object["then"].get_string().get(text) == simdjson::SUCCESS) action.then = std::string(text);
    action.delay = numberOr(object, "delay", 0);
    // serveConnection divides by this number, so 0 and negative values become 1; a fraction is
    // cut, 2.9 giving 2.
    action.fragments = std::max(1, int(numberOr(object, "fragments", 1)));
    action.fragmentPause = numberOr(object, "fragmentPause", 0.05);
    action.hold = numberOr(object, "hold", 0);
    action.silent = flagAt(object, "silent");
    action.ask = flagAt(object, "ask");
    // Wins over `raw` and `answer`. `delay` still applies, and so do `silent` and `ask`, which
    // serveConnection looks at first.
    if (flagAt(object, "close")) action.hasAnswer = false;
    *into = std::move(action);
    return true;
}

// Accepts a single action or a list. The rule is built aside and moved out at the end, so a
// failure leaves `into` as it was.
bool ruleFrom(simdjson::dom::element element, Rule* into, std::string* error) {
    Rule rule;
    simdjson::dom::array list;
    if (element.get_array().get(list) == simdjson::SUCCESS) {
        for (simdjson::dom::element item : list)
            if (!actionFrom(item, &rule.actions.emplace_back(), error)) return false;
        if (rule.actions.empty()) {
            *error = "an empty list of actions";
            return false;
        }
    } else if (!actionFrom(element, &rule.actions.emplace_back(), error)) {
        return false;
    }
    *into = std::move(rule);
    return true;
}

bool rulesFrom(simdjson::dom::object root, std::string_view key, std::map<std::string, Rule, std::less<>>& into,
               std::string* error) {
    simdjson::dom::element section;
    if (root[key].get(section) != simdjson::SUCCESS) return true;
    simdjson::dom::object rules;
    if (section.get_object().get(rules) != simdjson::SUCCESS) {
        *error = std::string(key) + " must be an object";
        return false;
    }
    for (auto [name, value] : rules) {
        Rule rule;
        if (!ruleFrom(value, &rule, error)) return false;
        into[std::string(name)] = std::move(rule);
    }
    return true;
}

// With two actions, successive calls use index 0, 1, 1 and so on. The caller must hold the
// script's lock; it gets a copy that stays usable after the lock is released.
Action nextOf(Rule& rule) {
    size_t index = std::min(rule.used, rule.actions.size() - 1);
    ++rule.used;
    return rule.actions[index];
}

Action answerWith(const nlohmann::json& value) {
    Action action;
    action.hasAnswer = true;
    action.answer = value.dump() + "\n";
    return action;
}

}  // namespace

bool loadScript(const std::string& path, std::string* error) {
    static simdjson::dom::parser parser;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) {
        *error = "cannot read " + path;
        return false;
    }
    simdjson::dom::object root;
    if (parser.parse(text).get_object().get(root) != simdjson::SUCCESS) {
        *error = path + " is not a JSON object";
        return false;
    }
    std::lock_guard guard(script.lock);
    if (!rulesFrom(root, "tools", script.byTool, error) || !rulesFrom(root, "kinds", script.byKind, error))
        return false;
    simdjson::dom::element fallback;
    if (root["default"].get(fallback) == simdjson::SUCCESS) {
        Rule rule;
        if (!ruleFrom(fallback, &rule, error)) return false;
        script.fallback = std::move(rule);
    }
    return true;
}

// Tries the tool's rule, then the kind's, then the default, and only then the built-in answers. A
// line that is not a JSON object leaves both names empty, so it can still reach the default rule.
Action chooseAction(std::string_view requestLine, bool interactive) {
    // `kind` and `tool` point into this parser's memory, so it has to outlive the block that fills
    // them.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::object request;
    std::string_view kind, tool;
    if (parser.parse(requestLine.data(), requestLine.size()).get_object().get(request) == simdjson::SUCCESS) {
        if (request["kind"].get_string().get(kind) != simdjson::SUCCESS) kind = {};
        if (request["tool"].get_string().get(tool) != simdjson::SUCCESS) tool = {};
    }
    {
        std::lock_guard guard(script.lock);
        if (auto found = script.byTool.find(tool); !tool.empty() && found != script.byTool.end())
            return nextOf(found->second);
        if (auto found = script.byKind.find(kind); !kind.empty() && found != script.byKind.end())
            return nextOf(found->second);
        if (script.fallback) return nextOf(*script.fallback);
    }
    if (kind == "drive" || kind == "app") {
        // Tool "click" gives {"content":[{"text":"Done: click.","type":"text"}]}.
        std::string said = tool == "__end" ? "Session ended." : "Done: " + std::string(tool) + ".";
        return answerWith({{"content", {{{"type", "text"}, {"text", said}}}}});
    }
    if (kind == "ping") return answerWith({{"ok", true}});
    Action action;
    action.ask = interactive;
    return action;
}

std::string fillIn(std::string_view text, std::string_view requestLine) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    thread_local simdjson::dom::parser parser;
    simdjson::dom::object request;
    bool parsed = parser.parse(requestLine.data(), requestLine.size()).get_object().get(request) == simdjson::SUCCESS;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find("{{", at);
        size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        // A marker that is never closed ends the loop, and the rest of the text goes out as it
        // stands.
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        std::string_view key = text.substr(open + 2, close - open - 2);
        simdjson::dom::element value;
        std::string_view string;
        // A key the request lacks, or a request that did not parse, makes the marker vanish.
        if (parsed && request[key].get(value) == simdjson::SUCCESS) {
            if (value.get_string().get(string) == simdjson::SUCCESS) {
                std::string quoted = nlohmann::json(std::string(string)).dump();
                // The three characters a"b dump as six, "a\"b"; copying four from index 1 drops
                // the outer quotes and keeps the escape, so a marker can sit inside a JSON string.
                out.append(quoted, 1, quoted.size() - 2);
            } else {
                out.append(simdjson::minify(value));
            }
        }
        at = close + 2;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace ostrel::app
