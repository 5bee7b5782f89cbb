#include "agent/setup/entries.h"

#include <algorithm>

#include "agent/setup/command.h"

namespace ostrel::setup {

namespace {

using nlohmann::ordered_json;

struct HookPlace {
    JsonValue hook;
    std::vector<JsonMember> members;
    size_t group, index;
    const JsonMember* member(std::string_view name) const { return findMember(members, name); }
};

std::vector<std::string> disabledHooks(const JsonText& doc) {
    std::vector<std::string> out;
    auto root = membersOf(doc, doc.root);
    const JsonMember* config = findMember(root, "hooksConfig");
    if (!config) return out;
    auto members = membersOf(doc, config->value);
    const JsonMember* disabled = findMember(members, "disabled");
    if (!disabled) return out;
    for (const JsonValue& v : elementsOf(doc, disabled->value))
        if (v.kind == JsonKind::String) out.push_back(v.text);
    return out;
}

bool isDisabled(const HookPlace& place, const std::vector<std::string>& disabled) {
    const JsonMember* name = place.member("name");
    const JsonMember* command = place.member("command");
    std::string key = name && name->value.kind == JsonKind::String ? name->value.text
                      : command                                    ? command->value.text
                                                                   : "";
    return std::find(disabled.begin(), disabled.end(), key) != disabled.end();
}

// Our hooks in one event's list of groups.
std::vector<HookPlace> ourHooks(const JsonText& doc, const JsonValue& groups) {
    std::vector<HookPlace> out;
    std::vector<JsonValue> list = elementsOf(doc, groups);
    for (size_t g = 0; g < list.size(); ++g) {
        auto groupMembers = membersOf(doc, list[g]);
        const JsonMember* hooks = findMember(groupMembers, "hooks");
        if (!hooks) continue;
        std::vector<JsonValue> entries = elementsOf(doc, hooks->value);
        for (size_t i = 0; i < entries.size(); ++i) {
            HookPlace place{entries[i], membersOf(doc, entries[i]), g, i};
            const JsonMember* command = place.member("command");
            if (command && command->value.kind == JsonKind::String && isOurProgram(commandProgram(command->value.text)))
                out.push_back(std::move(place));
        }
    }
    return out;
}

ordered_json timeoutValue(long timeout) { return timeout; }

ordered_json desiredHook(const common::AgentRow& agent, const common::HookEventRow& event, const std::string& program,
                         bool withReply) {
    ordered_json hook = ordered_json::object();
    if (!agent.hookName.empty()) hook["name"] = agent.hookName;
    hook["type"] = "command";
    hook["command"] = hookCommand(agent, event, program, withReply);
    if (event.timeout != 0) hook["timeout"] = timeoutValue(event.timeout);
    return hook;
}

ordered_json desiredGroup(const common::AgentRow& agent, const common::HookEventRow& event, const std::string& program,
                          bool withReply) {
    ordered_json group = ordered_json::object();
    if (event.matchesTools) group["matcher"] = "*";
    group["hooks"] = ordered_json::array({desiredHook(agent, event, program, withReply)});
    return group;
}

bool sameValue(const JsonValue& have, const ordered_json& want) {
    if (want.is_string()) return have.kind == JsonKind::String && have.text == want.get<std::string>();
    return have.kind == JsonKind::Other && have.raw == want.dump();
}

// Makes one member of an object hold a value; true when it had to change.
bool ensureMember(JsonEditor& editor, const JsonValue& object, const std::vector<JsonMember>& members,
                  const std::string& name, const ordered_json& value) {
    const JsonMember* member = findMember(members, name);
    if (member && sameValue(member->value, value)) return false;
    if (member) editor.replaceValue(member->value, value);
    else editor.addMember(object, name, value);
    return true;
}

bool removeMember(JsonEditor& editor, const JsonValue& object, const std::vector<JsonMember>& members,
                  std::string_view name) {
    std::vector<Span> spans;
    std::vector<size_t> gone;
    for (size_t i = 0; i < members.size(); ++i) {
        spans.push_back(members[i].span());
        if (members[i].name == name) gone.push_back(i);
    }
    if (gone.empty()) return false;
    editor.removeItems(object, spans, gone);
    return true;
}

std::string listOf(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

std::vector<FoundHook> findOurHooks(const JsonText& doc, const common::AgentRow& agent) {
    std::vector<FoundHook> out;
    if (doc.blank) return out;
    auto root = membersOf(doc, doc.root);
    const JsonMember* hooks = findMember(root, "hooks");
    if (!hooks) return out;
    std::vector<std::string> disabled = disabledHooks(doc);
    for (const JsonMember& event : membersOf(doc, hooks->value)) {
        for (const HookPlace& place : ourHooks(doc, event.value)) {
            FoundHook found{event.name,   place.member("command")->value.text,
                            std::nullopt, !agent.hookName.empty() && isDisabled(place, disabled),
                            place.group,  place.index};
            if (const JsonMember* timeout = place.member("timeout");
                timeout && timeout->value.kind == JsonKind::Other) {
                try {
                    found.timeout = std::stod(timeout->value.raw);
                } catch (...) {}
            }
            out.push_back(std::move(found));
        }
    }
    return out;
}

bool planHookSetup(JsonEditor& editor, const common::AgentRow& agent, const std::string& program, bool withReply,
                   const std::optional<Release>& release, Planned* out, std::string* error) {
    const JsonText& doc = editor.doc;
    auto root = membersOf(doc, doc.root);
    const JsonMember* hooks = findMember(root, "hooks");
    for (const common::HookEventRow& event : agent.events)
        if (!releaseKnows(event, release))
            out->notes.push_back("left out: " + std::string(event.name) + " (" +
                                 unknownEventReason(agent, event, release) + ")");
    if (!hooks) {
        ordered_json all = ordered_json::object();
        for (const common::HookEventRow& event : agent.events) {
            if (!releaseKnows(event, release)) continue;
            all[std::string(event.name)] = ordered_json::array({desiredGroup(agent, event, program, withReply)});
            out->added.emplace_back(event.name);
        }
        editor.addMember(doc.root, "hooks", all);
        return true;
    }
    if (hooks->value.kind != JsonKind::Object) {
        *error = "its \"hooks\" is not an object";
        return false;
    }
    auto events = membersOf(doc, hooks->value);
    std::vector<std::string> disabled = disabledHooks(doc);
    std::vector<std::string> leftOff;
    for (const common::HookEventRow& event : agent.events) {
        const std::string name(event.name);
        const JsonMember* member = findMember(events, name);
        if (!releaseKnows(event, release)) {
            if (member && !ourHooks(doc, member->value).empty())
                out->notes.push_back("ours on " + name + " is still there, and a release that does not know " + name +
                                     " ignores the whole file: take it out with --setup-remove " +
                                     std::string(agent.word) + ", then run --setup again");
            continue;
        }
        if (!member) {
            editor.addMember(hooks->value, name, ordered_json::array({desiredGroup(agent, event, program, withReply)}));
            out->added.push_back(name);
            continue;
        }
        if (member->value.kind != JsonKind::Array) {
            *error = "its hooks of \"" + name + "\" are not a list";
            return false;
        }
        std::vector<HookPlace> ours = ourHooks(doc, member->value);
        if (ours.empty()) {
            // Behind every other entry: Codex keys its approvals by position.
            editor.addElement(member->value, desiredGroup(agent, event, program, withReply));
            out->added.push_back(name);
            continue;
        }
        ordered_json want = desiredHook(agent, event, program, withReply);
        bool changed = false;
        for (const HookPlace& place : ours) {
            if (!agent.hookName.empty() && isDisabled(place, disabled)) {
                leftOff.push_back(name);
                continue;
            }
            for (auto& [key, value] : want.items())
                if (key != "type") changed |= ensureMember(editor, place.hook, place.members, key, value);
            if (event.timeout == 0) changed |= removeMember(editor, place.hook, place.members, "timeout");
        }
        (changed ? out->updated : out->current).push_back(name);
    }
    if (!leftOff.empty())
        out->notes.push_back("turned off in hooksConfig.disabled, and left so: " + listOf(leftOff) +
                             " (take them out of that list to connect them)");
    return true;
}

bool planMcpSetup(JsonEditor& editor, const std::string& program, Planned* out, std::string* error) {
    const JsonText& doc = editor.doc;
    const std::string name(common::kMcpServerName);
    ordered_json want = {{"command", program}, {"args", ordered_json::array({"--mcp"})}};
    auto root = membersOf(doc, doc.root);
    const JsonMember* servers = findMember(root, "mcpServers");
    if (!servers) {
        editor.addMember(doc.root, "mcpServers", ordered_json{{name, want}});
        out->added.push_back("MCP server");
        return true;
    }
    if (servers->value.kind != JsonKind::Object) {
        *error = "its \"mcpServers\" is not an object";
        return false;
    }
    auto entries = membersOf(doc, servers->value);
    const JsonMember* ours = findMember(entries, name);
    if (!ours) {
        editor.addMember(servers->value, name, want);
        out->added.push_back("MCP server");
        return true;
    }
    auto members = membersOf(doc, ours->value);
    const JsonMember* command = findMember(members, "command");
    if (ours->value.kind != JsonKind::Object || !command || command->value.kind != JsonKind::String ||
        !isOurProgram(command->value.text)) {
        *error = "its MCP server \"ostrel\" runs another program; left alone";
        return false;
    }
    bool changed = ensureMember(editor, ours->value, members, "command", want["command"]);
    const JsonMember* args = findMember(members, "args");
    std::vector<JsonValue> list = args ? elementsOf(doc, args->value) : std::vector<JsonValue>{};
    if (!args || list.size() != 1 || list[0].kind != JsonKind::String || list[0].text != "--mcp") {
        if (args) editor.replaceValue(args->value, want["args"]);
        else editor.addMember(ours->value, "args", want["args"]);
        changed = true;
    }
    (changed ? out->updated : out->current).push_back("MCP server");
    return true;
}

void planHookRemoval(JsonEditor& editor, const common::AgentRow& agent, Removal* out) {
    const JsonText& doc = editor.doc;
    if (doc.blank) return;
    auto root = membersOf(doc, doc.root);
    const JsonMember* hooks = findMember(root, "hooks");
    if (!hooks || hooks->value.kind != JsonKind::Object) return;
    auto events = membersOf(doc, hooks->value);
    std::vector<Span> eventSpans;
    std::vector<size_t> goneEvents;
    for (size_t e = 0; e < events.size(); ++e) {
        eventSpans.push_back(events[e].span());
        std::vector<HookPlace> ours = ourHooks(doc, events[e].value);
        if (ours.empty()) continue;
        out->removed.push_back(events[e].name);
        std::vector<JsonValue> groups = elementsOf(doc, events[e].value);
        std::vector<Span> groupSpans;
        std::vector<size_t> goneGroups;
        size_t shifted = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            groupSpans.push_back(groups[g].span);
            auto groupMembers = membersOf(doc, groups[g]);
            const JsonMember* list = findMember(groupMembers, "hooks");
            std::vector<JsonValue> entries = list ? elementsOf(doc, list->value) : std::vector<JsonValue>{};
            std::vector<Span> entrySpans;
            std::vector<size_t> goneEntries;
            for (size_t i = 0; i < entries.size(); ++i) entrySpans.push_back(entries[i].span);
            for (const HookPlace& place : ours)
                if (place.group == g) goneEntries.push_back(place.index);
            // A hook behind a removed one, in its group or in a later group once a whole
            // group has gone, changes its position.
            const bool groupMoves = !goneGroups.empty();
            if (goneEntries.size() == entries.size() && !entries.empty()) {
                goneGroups.push_back(g);
                continue;
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                bool gone = std::find(goneEntries.begin(), goneEntries.end(), i) != goneEntries.end();
                if (!gone && (groupMoves || (!goneEntries.empty() && i > goneEntries.front()))) ++shifted;
            }
            if (!goneEntries.empty()) editor.removeItems(list->value, entrySpans, goneEntries);
        }
        if (goneGroups.size() == groups.size()) {
            goneEvents.push_back(e);
        } else if (!goneGroups.empty()) {
            editor.removeItems(events[e].value, groupSpans, goneGroups);
        }
        if (shifted > 0 && agent.kind == common::AgentKind::Codex)
            out->notes.push_back(
                std::to_string(shifted) + " other hook(s) of " + events[e].name +
                " stood behind ours and move up: Codex skips them until you approve them again in /hooks");
    }
    if (goneEvents.size() == events.size()) out->rootMembers.push_back("hooks");
    else if (!goneEvents.empty()) editor.removeItems(hooks->value, eventSpans, goneEvents);
}

bool planMcpRemoval(JsonEditor& editor, Removal* out, std::string* error) {
    const JsonText& doc = editor.doc;
    if (doc.blank) return true;
    auto root = membersOf(doc, doc.root);
    const JsonMember* servers = findMember(root, "mcpServers");
    if (!servers || servers->value.kind != JsonKind::Object) return true;
    auto entries = membersOf(doc, servers->value);
    const JsonMember* ours = findMember(entries, common::kMcpServerName);
    if (!ours) return true;
    auto members = membersOf(doc, ours->value);
    const JsonMember* command = findMember(members, "command");
    if (!command || command->value.kind != JsonKind::String || !isOurProgram(command->value.text)) {
        *error = "its MCP server \"ostrel\" runs another program; left alone";
        return false;
    }
    out->removed.push_back("MCP server");
    if (entries.size() == 1) out->rootMembers.push_back("mcpServers");
    else removeMember(editor, servers->value, entries, common::kMcpServerName);
    return true;
}

void finishRemoval(JsonEditor& editor, const Removal& removal) {
    if (removal.rootMembers.empty()) return;
    auto root = membersOf(editor.doc, editor.doc.root);
    std::vector<Span> spans;
    std::vector<size_t> gone;
    for (size_t i = 0; i < root.size(); ++i) {
        spans.push_back(root[i].span());
        if (std::find(removal.rootMembers.begin(), removal.rootMembers.end(), root[i].name) !=
            removal.rootMembers.end())
            gone.push_back(i);
    }
    editor.removeItems(editor.doc.root, spans, gone);
}

std::optional<FoundServer> findOurServer(const JsonText& doc) {
    if (doc.blank) return std::nullopt;
    auto root = membersOf(doc, doc.root);
    const JsonMember* servers = findMember(root, "mcpServers");
    if (!servers) return std::nullopt;
    auto entries = membersOf(doc, servers->value);
    const JsonMember* ours = findMember(entries, common::kMcpServerName);
    if (!ours) return std::nullopt;
    auto members = membersOf(doc, ours->value);
    const JsonMember* command = findMember(members, "command");
    FoundServer found;
    found.command = command && command->value.kind == JsonKind::String ? command->value.text : "";
    const JsonMember* args = findMember(members, "args");
    std::vector<JsonValue> list = args ? elementsOf(doc, args->value) : std::vector<JsonValue>{};
    found.argsCurrent = list.size() == 1 && list[0].kind == JsonKind::String && list[0].text == "--mcp";
    return found;
}

bool emptyDocument(const std::string& text) {
    std::string rest;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') rest += c;
    return rest == "{}" || rest.empty();
}

}  // namespace ostrel::setup
