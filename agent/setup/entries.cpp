/*
 * Finds our hooks and our MCP server in a parsed settings document and plans how to add, update or
 * remove them. Each planning function looks members up in the editor's document and passes its
 * changes to the editor, while names and notes for the report collect in Planned or Removal.
 * Entries are recognised by the program they run, so those of other programs stay as they are.
 * When a planning function returns false, its error text gives the reason.
 */
#include "agent/setup/entries.h"

#include <algorithm>

#include "agent/setup/command.h"

namespace ostrel::setup {

namespace {

using nlohmann::ordered_json;

// One hook of ours: a pointer into the parsed document, so it is usable only as long as that
// document, and its position as the index of the group and the index within the group's "hooks"
// list.
struct HookPlace {
    const JsonValue* hook;
    size_t group, index;
};

const JsonItem* member(const JsonText& doc, const JsonValue& object, std::string_view name) {
    return findMember(doc, object, name);
}

// A missing member and one that is not a string both give "".
std::string stringAt(const JsonText& doc, const JsonValue& object, std::string_view name) {
    const JsonItem* m = member(doc, object, name);
    return m && m->value.kind == JsonKind::String ? m->value.text : "";
}

// Reads the strings of hooksConfig.disabled. A missing or differently shaped list counts as
// nothing disabled, and entries that are not strings are passed over.
std::vector<std::string> disabledHooks(const JsonText& doc) {
    std::vector<std::string> out;
    const JsonItem* config = member(doc, doc.root, "hooksConfig");
    const JsonItem* disabled = config ? member(doc, config->value, "disabled") : nullptr;
    if (!disabled || disabled->value.kind != JsonKind::Array) return out;
    for (const JsonItem& v : disabled->value.items)
        if (v.value.kind == JsonKind::String) out.push_back(v.value.text);
    return out;
}

// A hook is looked up in the disabled list by its "name"; without a string there, its whole
// command text serves as the key.
bool isDisabled(const JsonText& doc, const HookPlace& place, const std::vector<std::string>& disabled) {
    const JsonItem* name = member(doc, *place.hook, "name");
    std::string key =
        name && name->value.kind == JsonKind::String ? name->value.text : stringAt(doc, *place.hook, "command");
    return std::find(disabled.begin(), disabled.end(), key) != disabled.end();
}

// Our hooks in one event's list of groups.
std::vector<HookPlace> ourHooks(const JsonText& doc, const JsonValue& groups) {
    std::vector<HookPlace> out;
    if (groups.kind != JsonKind::Array) return out;
    for (size_t g = 0; g < groups.items.size(); ++g) {
        const JsonItem* hooks = member(doc, groups.items[g].value, "hooks");
        // A group without a "hooks" array holds nothing of ours and is passed over, but it still
        // counts in the group index.
        if (!hooks || hooks->value.kind != JsonKind::Array) continue;
        for (size_t i = 0; i < hooks->value.items.size(); ++i) {
            const JsonValue& hook = hooks->value.items[i].value;
            const JsonItem* command = member(doc, hook, "command");
            if (command && command->value.kind == JsonKind::String && isOurCommand(command->value.text))
                out.push_back({&hook, g, i});
        }
    }
    return out;
}

// The hook as setup wants it. Name and timeout are left out when the agent's or the event's row
// has none, so planHookSetup must deal with a leftover timeout itself.
ordered_json desiredHook(const common::AgentRow& agent, const common::HookEventRow& event, const std::string& program,
                         bool withReply) {
    ordered_json hook = ordered_json::object();
    if (!agent.setup.hookName.empty()) hook["name"] = agent.setup.hookName;
    hook["type"] = "command";
    hook["command"] = hookCommand(agent, event, program, withReply);
    if (event.timeout != 0) hook["timeout"] = event.timeout;
    return hook;
}

ordered_json desiredGroup(const common::AgentRow& agent, const common::HookEventRow& event, const std::string& program,
                          bool withReply) {
    ordered_json group = ordered_json::object();
    if (event.matchesTools) group["matcher"] = "*";
    group["hooks"] = ordered_json::array({desiredHook(agent, event, program, withReply)});
    return group;
}

// Strings are compared by their decoded text, other values by their spelling in the file: a wanted
// 5 matches 5 but not 5.0, which then counts as a change. A wanted array or object does not match
// here.
bool sameValue(const JsonValue& have, const ordered_json& want) {
    if (want.is_string()) return have.kind == JsonKind::String && have.text == want.get<std::string>();
    return have.kind == JsonKind::Other && have.raw == want.dump();
}

// Makes one member of an object hold a value; true when it had to change.
bool ensureMember(JsonEditor& editor, const JsonValue& object, const std::string& name, const ordered_json& value) {
    const JsonItem* m = member(editor.doc(), object, name);
    if (m && sameValue(m->value, value)) return false;
    if (m) editor.set(m->value, value);
    else editor.add(object, name, value);
    return true;
}

// Goes through the whole object instead of using the lookup, so that a repeated name is removed at
// every occurrence.
bool removeMember(JsonEditor& editor, const JsonValue& object, std::string_view name) {
    bool removed = false;
    for (size_t i = 0; i < object.items.size(); ++i)
        if (object.items[i].name == name) {
            editor.remove(object, i);
            removed = true;
        }
    return removed;
}

// Whether a server's args are exactly ["--mcp"].
bool onlyMcp(const JsonItem* args) {
    return args && args->value.kind == JsonKind::Array && args->value.items.size() == 1 &&
           args->value.items[0].value.kind == JsonKind::String && args->value.items[0].value.text == "--mcp";
}

// Takes our hooks out of one event's list; true when the list held nothing else.
bool removeEventHooks(JsonEditor& editor, const common::AgentRow& agent, const JsonItem& event,
                      const std::vector<HookPlace>& ours, Removal* out) {
    // The positions in ours must come from ourHooks on this same event, as they are used as
    // indexes into its groups and their lists.
    const JsonText& doc = editor.doc();
    const auto& groups = event.value.items;
    size_t goneGroups = 0, shifted = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const JsonItem* list = member(doc, groups[g].value, "hooks");
        // A group without a usable list counts as zero entries. None of our hooks can be in it, so
        // list is not dereferenced below.
        const size_t entries = list && list->value.kind == JsonKind::Array ? list->value.items.size() : 0;
        std::vector<size_t> gone;
        for (const HookPlace& place : ours)
            if (place.group == g) gone.push_back(place.index);
        // A hook behind a removed one, in its group or in a later group once a whole group
        // has gone, changes its position.
        const bool groupMoves = goneGroups > 0;
        // A group that held only our hooks goes as a whole, its matcher included. One that was
        // already empty has nothing in gone and stays.
        if (!gone.empty() && gone.size() == entries) {
            editor.remove(event.value, g);
            ++goneGroups;
            continue;
        }
        for (size_t i = 0; i < entries; ++i) {
            bool removed = std::find(gone.begin(), gone.end(), i) != gone.end();
            // The indexes in gone ascend, so its front is the first gap. With entries 0 to 3 and
            // ours at 1, entries 2 and 3 move and count; entry 0 does not. Once an earlier group
            // has gone, every entry that stays counts.
            if (!removed && (groupMoves || (!gone.empty() && i > gone.front()))) ++shifted;
        }
        // Positions are passed on without allowing for the entries removed before them, so this
        // relies on the editor counting in the document as it was parsed.
        for (size_t i : gone) editor.remove(list->value, i);
    }
    if (shifted > 0 && agent.kind == common::AgentKind::Codex)
        out->notes.push_back(std::to_string(shifted) + " other hook(s) of " + event.name +
                             " stood behind ours and move up: Codex skips them until you approve them again in /hooks");
    // Callers pass a non-empty ours, so an event with no groups at all does not reach this
    // comparison as 0 == 0.
    return goneGroups == groups.size();
}

// Takes a container member of the root that held only ours away, or empties it.
void removeContainer(JsonEditor& editor, const JsonValue& value, std::string_view name, bool keep) {
    // With keep the container stays in the file as an empty object; without it the member goes
    // from the root, name included.
    if (keep)
        for (size_t i = 0; i < value.items.size(); ++i) editor.remove(value, i);
    else removeMember(editor, editor.doc().root, name);
}

// The "hooks" object of a file that has none, with every event the release knows.
void addAllHooks(JsonEditor& editor, const common::AgentRow& agent, const std::string& program, bool withReply,
                 const std::optional<Release>& release, Planned* out) {
    ordered_json all = ordered_json::object();
    for (const common::HookEventRow& event : agent.setup.events) {
        if (!releaseKnows(event, release)) continue;
        // Events are put in one by one in the order of the agent's table, and ordered_json keeps
        // that order in the file.
        all[std::string(event.name)] = ordered_json::array({desiredGroup(agent, event, program, withReply)});
        out->added.emplace_back(event.name);
    }
    editor.add(editor.doc().root, "hooks", all);
}

// Our hooks taken out of an event the agent's release does not know: an entry of ours from
// an earlier setup makes such a release ignore the whole file.
void takeOutUnknownEvent(JsonEditor& editor, const common::AgentRow& agent, const JsonItem& hooks,
                         const JsonItem& eventMember, const std::string& name, Planned* out) {
    std::vector<HookPlace> ours = ourHooks(editor.doc(), eventMember.value);
    if (ours.empty()) return;
    // A Removal of its own takes the result, since the caller reports through Planned; only the
    // notes are carried over.
    Removal gone;
    // The event's index is worked out from its address, so eventMember must be a reference to an
    // element of hooks.value.items, not to a copy. The event itself goes only when it held nothing
    // but our hooks.
    if (removeEventHooks(editor, agent, eventMember, ours, &gone))
        editor.remove(hooks.value, static_cast<size_t>(&eventMember - hooks.value.items.data()));
    out->notes.insert(out->notes.end(), gone.notes.begin(), gone.notes.end());
    out->notes.push_back("taken out: ours on " + name + ", which this release does not know");
}

}  // namespace

std::string listOf(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Reports our hooks in the order of the file, including those on events that the agent's table
// does not list. A blank document or a "hooks" that is not an object gives an empty result.
std::vector<FoundHook> findOurHooks(const JsonText& doc, const common::AgentRow& agent) {
    std::vector<FoundHook> out;
    if (doc.blank) return out;
    const JsonItem* hooks = member(doc, doc.root, "hooks");
    if (!hooks || hooks->value.kind != JsonKind::Object) return out;
    std::vector<std::string> disabled = disabledHooks(doc);
    for (const JsonItem& event : hooks->value.items) {
        std::vector<HookPlace> ours = ourHooks(doc, event.value);
        // The lookup notes an event of ours whose name is repeated.
        if (!ours.empty()) member(doc, hooks->value, event.name);
        for (const HookPlace& place : ours) {
            // The disabled list is consulted only for agents whose hooks carry a name; for the
            // others a hook is reported as not disabled.
            FoundHook found{event.name,   stringAt(doc, *place.hook, "command"),
                            std::nullopt, !agent.setup.hookName.empty() && isDisabled(doc, place, disabled),
                            place.group,  place.index};
            if (const JsonItem* timeout = member(doc, *place.hook, "timeout");
                timeout && timeout->value.kind == JsonKind::Other) {
                // std::stod throws on a value that is no number, such as true or null; the timeout
                // then stays unset and the hook is still reported.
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
    const JsonText& doc = editor.doc();
    const JsonItem* hooks = member(doc, doc.root, "hooks");
    // Done ahead of the branch for a file without "hooks", so that the events left out are
    // reported on either path.
    for (const common::HookEventRow& event : agent.setup.events)
        if (!releaseKnows(event, release))
            out->notes.push_back("left out: " + std::string(event.name) + " (" +
                                 unknownEventReason(agent, event, release) + ")");
    if (!hooks) {
        addAllHooks(editor, agent, program, withReply, release, out);
        return true;
    }
    if (hooks->value.kind != JsonKind::Object) {
        *error = "its \"hooks\" is not an object";
        return false;
    }
    std::vector<std::string> disabled = disabledHooks(doc);
    std::vector<std::string> leftOff;
    for (const common::HookEventRow& event : agent.setup.events) {
        const std::string name(event.name);
        const JsonItem* eventMember = member(doc, hooks->value, name);
        // Tested before the shape of the event is checked: a value that is no list under an
        // unknown event does not fail the setup, because ourHooks finds nothing in it.
        if (!releaseKnows(event, release)) {
            if (eventMember) takeOutUnknownEvent(editor, agent, *hooks, *eventMember, name, out);
            continue;
        }
        if (!eventMember) {
            editor.add(hooks->value, name, ordered_json::array({desiredGroup(agent, event, program, withReply)}));
            out->added.push_back(name);
            continue;
        }
        // Earlier rounds may already have given edits to the editor and names to out, so after a
        // false result both hold only part of a plan.
        if (eventMember->value.kind != JsonKind::Array) {
            *error = "its hooks of \"" + name + "\" are not a list";
            return false;
        }
        std::vector<HookPlace> ours = ourHooks(doc, eventMember->value);
        if (ours.empty()) {
            // Behind every other entry: Codex keys its approvals by position.
            editor.append(eventMember->value, desiredGroup(agent, event, program, withReply));
            out->added.push_back(name);
            continue;
        }
        ordered_json want = desiredHook(agent, event, program, withReply);
        bool changed = false;
        // An event can hold several hooks of ours. Each one is brought up to date where it stands,
        // so no position changes, and the event is reported once, as updated if any of them
        // changed.
        for (const HookPlace& place : ours) {
            // A hook the person has turned off is not edited. It does not set changed either, so
            // an event with only such hooks is listed as current as well as in the note.
            if (!agent.setup.hookName.empty() && isDisabled(doc, place, disabled)) {
                leftOff.push_back(name);
                continue;
            }
            // The operator |= evaluates its right side even when changed is already true, so the
            // remaining members are still checked; a short-circuiting || would skip them after the
            // first change.
            for (auto& [key, value] : want.items())
                if (key != "type") changed |= ensureMember(editor, *place.hook, key, value);
            // The wanted hook has no timeout in this case, so the loop above cannot notice one
            // left in the file.
            if (event.timeout == 0) changed |= removeMember(editor, *place.hook, "timeout");
        }
        (changed ? out->updated : out->current).push_back(name);
    }
    if (!leftOff.empty())
        out->notes.push_back("turned off in hooksConfig.disabled, and left so: " + listOf(leftOff) +
                             " (take them out of that list to connect them)");
    return true;
}

// Adds the server, or corrects its command and args in place. Other members of an existing entry
// are not touched, and neither are other servers.
bool planMcpSetup(JsonEditor& editor, const std::string& program, Planned* out, std::string* error) {
    const JsonText& doc = editor.doc();
    const std::string name(common::kMcpServerName);
    // The program goes in as it is, without shellWord: the arguments have a list of their own, so
    // the command is a bare path and not a shell line. For the same reason the check below hands
    // the whole text to isOurProgram without splitting it.
    ordered_json want = {{"command", program}, {"args", ordered_json::array({"--mcp"})}};
    const JsonItem* servers = member(doc, doc.root, "mcpServers");
    if (!servers) {
        editor.add(doc.root, "mcpServers", ordered_json{{name, want}});
        out->added.push_back("MCP server");
        return true;
    }
    if (servers->value.kind != JsonKind::Object) {
        *error = "its \"mcpServers\" is not an object";
        return false;
    }
    const JsonItem* ours = member(doc, servers->value, name);
    if (!ours) {
        editor.add(servers->value, name, want);
        out->added.push_back("MCP server");
        return true;
    }
    const JsonItem* command = member(doc, ours->value, "command");
    // An entry under our name that runs something else is not overwritten; setup stops with an
    // error before any edit to it.
    if (!command || command->value.kind != JsonKind::String || !isOurProgram(command->value.text)) {
        *error = "its MCP server \"ostrel\" runs another program; left alone";
        return false;
    }
    bool changed = ensureMember(editor, ours->value, "command", want["command"]);
    const JsonItem* args = member(doc, ours->value, "args");
    // The list is replaced as a whole unless it is exactly ["--mcp"]: ["--mcp", "-v"] loses its
    // second word. sameValue cannot compare arrays, which is why ensureMember is not used here.
    if (!onlyMcp(args)) {
        if (args) editor.set(args->value, want["args"]);
        else editor.add(ours->value, "args", want["args"]);
        changed = true;
    }
    (changed ? out->updated : out->current).push_back("MCP server");
    return true;
}

// Works from the inside out: hooks and groups first, then events left with nothing, and at last
// the "hooks" object if no event remains.
void planHookRemoval(JsonEditor& editor, const common::AgentRow& agent, Removal* out) {
    const JsonText& doc = editor.doc();
    if (doc.blank) return;
    const JsonItem* hooks = member(doc, doc.root, "hooks");
    if (!hooks || hooks->value.kind != JsonKind::Object) return;
    const auto& events = hooks->value.items;
    // Emptied events are only collected in the loop, because whether the whole object goes is
    // known once all have been seen. With three events and 0 and 2 emptied, those two are removed;
    // with all three emptied, removeContainer takes over.
    std::vector<size_t> goneEvents;
    for (size_t e = 0; e < events.size(); ++e) {
        std::vector<HookPlace> ours = ourHooks(doc, events[e].value);
        if (ours.empty()) continue;
        member(doc, hooks->value, events[e].name);  // notes a repeated name
        // An event is listed as removed as soon as a hook of ours leaves it, even if hooks of
        // others keep it in the file.
        out->removed.push_back(events[e].name);
        if (removeEventHooks(editor, agent, events[e], ours, out)) goneEvents.push_back(e);
    }
    if (!goneEvents.empty() && goneEvents.size() == events.size()) {
        removeContainer(editor, hooks->value, "hooks", out->keep & kKeepHooks);
        return;
    }
    // The groups inside these events have already been handed to the editor for removal, so this
    // outer removal overlaps them.
    for (size_t e : goneEvents) editor.remove(hooks->value, e);
}

// Having nothing to remove counts as success. False is returned only when the entry under our name
// runs another program, and then no edit has been made.
bool planMcpRemoval(JsonEditor& editor, Removal* out, std::string* error) {
    const JsonText& doc = editor.doc();
    if (doc.blank) return true;
    const JsonItem* servers = member(doc, doc.root, "mcpServers");
    const JsonItem* ours = servers ? member(doc, servers->value, common::kMcpServerName) : nullptr;
    if (!ours) return true;
    const JsonItem* command = member(doc, ours->value, "command");
    if (!command || command->value.kind != JsonKind::String || !isOurProgram(command->value.text)) {
        *error = "its MCP server \"ostrel\" runs another program; left alone";
        return false;
    }
    out->removed.push_back("MCP server");
    // The lookup found our entry, so a size of one means that no other server is left and the
    // container can go or be emptied.
    if (servers->value.items.size() == 1)
        removeContainer(editor, servers->value, "mcpServers", out->keep & kKeepServers);
    else removeMember(editor, servers->value, common::kMcpServerName);
    return true;
}

// Returns the entry under our name whatever program it runs, with "" for a command that is no
// string; telling whether it is ours is left to the caller.
std::optional<FoundServer> findOurServer(const JsonText& doc) {
    if (doc.blank) return std::nullopt;
    const JsonItem* servers = member(doc, doc.root, "mcpServers");
    const JsonItem* ours = servers ? member(doc, servers->value, common::kMcpServerName) : nullptr;
    if (!ours) return std::nullopt;
    FoundServer found;
    found.command = stringAt(doc, ours->value, "command");
    found.argsCurrent = onlyMcp(member(doc, ours->value, "args"));
    return found;
}

// Follows the names inward from the root. No value means that a step is missing or the end is
// neither true nor false, which keeps an absent flag apart from one set to false.
std::optional<bool> flagAt(const JsonText& doc, std::initializer_list<std::string_view> path) {
    if (doc.blank) return std::nullopt;
    const JsonValue* at = &doc.root;
    for (std::string_view name : path) {
        const JsonItem* m = member(doc, *at, name);
        if (!m) return std::nullopt;
        at = &m->value;
    }
    if (at->raw == "true") return true;
    if (at->raw == "false") return false;
    return std::nullopt;
}

// Blanks are dropped wherever they stand, so "{ }" over several lines is reduced to "{}" and
// counts as empty. The last comparison accepts the same with a UTF-8 byte order mark in front.
bool emptyDocument(const std::string& text) {
    std::string rest;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') rest += c;
    return rest == "{}" || rest.empty() || rest == "\xEF\xBB\xBF{}";
}

}  // namespace ostrel::setup
