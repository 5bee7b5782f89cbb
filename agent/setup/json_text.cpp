/*
 * Edits JSON settings text in place, so that what no edit touches, comments and spacing included,
 * stays as it was. readJsonText keeps the text twice, as given and with its comments blanked, and
 * a scanner notes the offsets of each value. JsonEditor only collects changes to those values;
 * result turns them into byte replacements in the style learned from the file and applies them to
 * a copy. Changes refer to values by address, so the tree must stay where it is until result has
 * run.
 */
#include "agent/setup/json_text.h"

#include <algorithm>

#include <simdjson.h>

#include "agent/json/lookup.h"
#include "agent/json/mend.h"

namespace ostrel::setup {

namespace {

using nlohmann::ordered_json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool onlySpaces(std::string_view text) { return std::all_of(text.begin(), text.end(), isSpace); }

size_t lineAt(std::string_view text, size_t offset) {
    // The clamp lets an error offset past the end count as the last line. Lines count from 1.
    offset = std::min(offset, text.size());
    return 1 + size_t(std::count(text.begin(), text.begin() + long(offset), '\n'));
}

// The comments as spaces (line ends kept, so that lines and offsets stay), and the comments
// themselves; false for a block comment that never ends, at the offset where it begins.
bool blankComments(std::string& text, std::vector<std::string>& comments, size_t& unterminated) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string. Without the string
            // state, the two slashes of a URL in a value would be taken for a comment.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // A lone slash stays in the text, for the JSON parser to refuse.
        if (c != '/' || i + 1 >= text.size() || (text[i + 1] != '/' && text[i + 1] != '*')) continue;
        size_t end;
        if (text[i + 1] == '/') {
            end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
        } else {
            end = text.find("*/", i + 2);
            if (end == std::string::npos) {
                unterminated = i;
                return false;
            }
            end += 2;
        }
        comments.push_back(text.substr(i, end - i));
        for (size_t j = i; j < end; ++j)
            if (text[j] != '\n' && text[j] != '\r') text[j] = ' ';
        i = end - 1;
    }
    return true;
}

// The tree of a text that simdjson has already found to be one valid JSON object: only
// where each value lies is left to find.
struct Scanner {
    std::string_view plain;
    // Also an offset into the text with its comments, as blanking a comment replaces bytes one for
    // one.
    size_t pos = 0;

    void skip() {
        while (pos < plain.size() && isSpace(plain[pos])) ++pos;
    }
    bool at(char c) {
        skip();
        return pos < plain.size() && plain[pos] == c;
    }

    // A string's closing quote is behind pos; its unescaped value.
    bool string(std::string& out) {
        size_t begin = pos++;
        // A string without a backslash is its own value and is copied from between the quotes.
        // Only one with escapes is worth a parser of its own.
        bool escaped = false;
        while (pos < plain.size() && plain[pos] != '"') {
            if (plain[pos] == '\\') {
                escaped = true;
                ++pos;
            }
            ++pos;
        }
        if (pos >= plain.size()) return false;
        ++pos;
        std::string_view token = plain.substr(begin, pos - begin);
        if (!escaped) {
            out = std::string(token.substr(1, token.size() - 2));
            return true;
        }
        simdjson::dom::parser parser;
        std::string_view value;
        if (parser.parse(simdjson::padded_string(token)).get_string().get(value) != simdjson::SUCCESS) return false;
        // The view points into the parser's buffer, which goes when this method returns, so the
        // value is copied out.
        out = std::string(value);
        return true;
    }

    // Recursive descent with pos as the shared cursor: each call leaves it just behind the value
    // it read. For {"a": 1} the item begins at 1, its keyEnd is 4, its value spans 6 to 7 and the
    // object 0 to 8; ends are exclusive.
    bool value(JsonValue& out) {
        skip();
        if (pos >= plain.size()) return false;
        out.span.begin = pos;
        const char c = plain[pos];
        if (c == '{' || c == '[') {
            out.kind = c == '{' ? JsonKind::Object : JsonKind::Array;
            const char close = c == '{' ? '}' : ']';
            ++pos;
            if (!at(close)) {
                while (true) {
                    JsonItem item;
                    skip();
                    item.begin = pos;
                    if (out.kind == JsonKind::Object) {
                        if (!at('"') || !string(item.name)) return false;
                        item.keyEnd = pos;
                        if (!at(':')) return false;
                        ++pos;
                    }
                    if (!value(item.value)) return false;
                    const bool more = at(',');
                    // Only an item with another behind it gets a comma offset; the last one keeps
                    // npos, which the edits below test for.
                    if (more) item.comma = pos++;
                    out.items.push_back(std::move(item));
                    if (!more) break;
                }
                if (!at(close)) return false;
            }
            out.span.end = ++pos;
            return true;
        }
        if (c == '"') {
            out.kind = JsonKind::String;
            if (!string(out.text)) return false;
        } else {
            // A number, true, false or null runs up to the next delimiter. Its kind is not set
            // here, but raw keeps it as written, so 1.50 stays 1.50.
            while (pos < plain.size() && !isSpace(plain[pos]) && plain[pos] != ',' && plain[pos] != ']' &&
                   plain[pos] != '}')
                ++pos;
        }
        out.span.end = pos;
        out.raw = std::string(plain.substr(out.span.begin, pos - out.span.begin));
        return true;
    }
};

// The blanks at the start of pos's line, cut off at pos itself. For a brace that follows its key
// on a line this is the indentation of the key, which is what the closing brace has to match.
std::string lineIndent(std::string_view text, size_t pos) {
    size_t start = pos;
    while (start > 0 && text[start - 1] != '\n') --start;
    size_t end = start;
    while (end < pos && isBlank(text[end])) ++end;
    return std::string(text.substr(start, end - start));
}

// Whether only spaces and tabs stand between the line's start and pos.
bool startsItsLine(std::string_view text, size_t pos) {
    while (pos > 0 && isBlank(text[pos - 1])) --pos;
    return pos == 0 || text[pos - 1] == '\n';
}

// Where the line break in front of pos's line begins, when only blanks precede pos on it.
size_t lineBreakBefore(std::string_view text, size_t pos) {
    while (pos > 0 && isBlank(text[pos - 1])) --pos;
    // Takes "\r\n" as one break, so that no stray "\r" is left behind when a line goes.
    if (pos > 0 && text[pos - 1] == '\n') --pos;
    if (pos > 0 && text[pos - 1] == '\r') --pos;
    return pos;
}

// How the file writes what we add to it.
struct Layout {
    // The defaults hold for whatever the file gives no example of.
    std::string newline = "\n";
    std::string colon = ": ";
    std::string comma = ", ";  // between the items of a one-line container
    std::string unit = "  ";   // one level of indentation
    bool multiline = true;     // the root's members stand on lines of their own
};

// The first member's colon, one-line comma and indentation step met in the tree.
void learnLayout(std::string_view text, const JsonValue& value, Layout& layout, bool& colon, bool& comma, bool& unit) {
    // Depth first in document order, so the earliest example of each wins, and the walk ends once
    // all three are found.
    for (size_t i = 0; i < value.items.size() && !(colon && comma && unit); ++i) {
        const JsonItem& item = value.items[i];
        if (!colon && value.kind == JsonKind::Object) {
            // From the key's closing quote to the value, so "a" : 1 teaches " : ". A gap with a
            // comment or a line break in it is passed over, or it would be copied into each new
            // member.
            std::string_view between = text.substr(item.keyEnd, item.value.span.begin - item.keyEnd);
            size_t mark = between.find(':');
            if (std::all_of(between.begin(), between.end(), [](char c) { return isBlank(c) || c == ':'; }) &&
                mark == between.rfind(':')) {
                layout.colon = std::string(between);
                colon = true;
            }
        }
        // Only two neighbours on one line show what follows a comma; across lines the gap would be
        // a line break with indentation.
        if (!comma && item.comma != std::string::npos && i + 1 < value.items.size() &&
            !startsItsLine(text, value.items[i + 1].begin)) {
            std::string_view gap = text.substr(item.comma + 1, value.items[i + 1].begin - item.comma - 1);
            if (std::all_of(gap.begin(), gap.end(), isBlank)) {
                layout.comma = "," + std::string(gap);
                comma = true;
            }
        }
        if (!unit && startsItsLine(text, item.begin)) {
            std::string outer = lineIndent(text, value.span.begin), inner = lineIndent(text, item.begin);
            // A child indented by four spaces in a parent indented by two teaches a unit of two.
            // Where tabs and spaces mix so that the parent's indentation is no prefix of the
            // child's, there is no step to take.
            if (inner.size() > outer.size() && inner.starts_with(outer)) {
                layout.unit = inner.substr(outer.size());
                unit = true;
            }
        }
        learnLayout(text, item.value, layout, colon, comma, unit);
    }
}

Layout layoutOf(const JsonText& doc) {
    Layout layout;
    if (doc.text.find("\r\n") != std::string::npos) layout.newline = "\r\n";
    if (doc.blank) return layout;
    bool colon = false, comma = false, unit = false;
    learnLayout(doc.text, doc.root, layout, colon, comma, unit);
    // A file that writes {"a":1} shows no comma, but its tight colon speaks for a tight comma as
    // well.
    if (!comma && layout.colon == ":") layout.comma = ",";
    // An empty root has no member to go by and takes new ones on lines of their own.
    layout.multiline = doc.root.items.empty() || startsItsLine(doc.text, doc.root.items.front().begin);
    return layout;
}

// A value as the file would write it: on one line, or a level deeper than `base` per level.
std::string render(const ordered_json& value, const Layout& layout, const std::string& base, const std::string& unit,
                   bool multiline) {
    // Empty containers stay {} or [] even in multiline style, instead of opening onto an empty
    // line.
    if (!value.is_structured() || value.empty()) return value.dump();
    const std::string inner = base + unit;
    std::string out(1, value.is_object() ? '{' : '[');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += multiline ? "," : layout.comma;
        first = false;
        if (multiline) out += layout.newline + inner;
        // Dumping the key as a JSON string quotes and escapes it. Only objects may be asked for a
        // key: nlohmann's iterator throws for an array.
        if (value.is_object()) out += ordered_json(it.key()).dump() + layout.colon;
        // This level's inner indentation is the base of the next: with an empty base and a unit of
        // two, a member's own members stand at four.
        out += render(it.value(), layout, inner, unit, multiline);
    }
    if (multiline) out += layout.newline + base;
    return out + (value.is_object() ? '}' : ']');
}

// The text of a file of nothing (or of comments only): a whole object of the members added.
std::string wholeObject(const std::string& text, const ordered_json& object, const Layout& layout) {
    std::string out = onlySpaces(text) ? "" : text;
    // Without a line end here, a last "//" comment would swallow the opening brace.
    if (!out.empty() && !out.ends_with('\n')) out += layout.newline;
    return out + render(object, layout, "", layout.unit, true) + layout.newline;
}

struct Edit {
    // Offsets into the original text, end exclusive. An edit with begin equal to end only inserts.
    size_t begin, end;
    std::string replacement;
};

// Whether a container's interior holds nothing but its items, their commas and blanks.
bool onlyItems(std::string_view text, const JsonValue& container) {
    // The interior starts one byte behind the bracket, hence the shift by span.begin + 1 for each
    // offset. What is left once items and commas are blanked can only be comments, and these must
    // not be lost with the items.
    std::string rest(text.substr(container.span.begin + 1, container.span.end - container.span.begin - 2));
    auto clear = [&](size_t begin, size_t end) {
        std::fill(rest.begin() + long(begin - container.span.begin - 1),
                  rest.begin() + long(end - container.span.begin - 1), ' ');
    };
    for (const JsonItem& item : container.items) {
        clear(item.begin, item.value.span.end);
        if (item.comma != std::string::npos) clear(item.comma, item.comma + 1);
    }
    return onlySpaces(rest);
}

// The edits that take items out of a container. An item goes with the line break in front
// of it when it starts its line, and with one comma: the one in front of it when an item
// that stays comes before it, else the one behind it.
void removalEdits(std::string_view text, const JsonValue& container, const std::vector<bool>& gone,
                  std::vector<Edit>& edits) {
    const auto& items = container.items;
    bool keptBefore = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!gone[i]) {
            keptBefore = true;
            continue;
        }
        const size_t begin = items[i].begin, end = items[i].value.span.end;
        // In [1, 2, 3], taking out 2 removes the comma behind 1 and leaves [1, 3]; taking out 1
        // removes its own comma and leaves [2, 3]. When 2 and 3 both go, each takes the comma in
        // front of it, so no comma is removed twice.
        const size_t comma = keptBefore ? items[i - 1].comma : items[i].comma;
        if (keptBefore && comma != std::string::npos) edits.push_back({comma, comma + 1, ""});
        if (startsItsLine(text, begin)) {
            edits.push_back({lineBreakBefore(text, begin), end, ""});
        } else if (keptBefore) {
            // Stops right behind the comma, which has an edit of its own: two edits over the same
            // bytes would spoil each other when applied.
            size_t from = begin;
            while (from > comma + 1 && isBlank(text[from - 1])) --from;
            edits.push_back({from, end, ""});
        } else {
            edits.push_back({begin, end, ""});
        }
        if (!keptBefore && comma != std::string::npos) {
            // On a shared line the blanks behind the comma go too, so that the next item moves up
            // to the bracket. For an item on its own line they stay, as its line break has gone
            // already.
            size_t to = comma + 1;
            while (to < text.size() && isBlank(text[to]) && !startsItsLine(text, begin)) ++to;
            edits.push_back({comma, to, ""});
        }
    }
}

// The edits that add rendered items behind a container's last item that stays, or into
// a container that has none.
void additionEdits(std::string_view text, std::string_view plain, const Layout& layout, const JsonValue& container,
                   const std::vector<bool>& gone, const std::vector<std::string>& names,
                   const std::vector<ordered_json>& values, std::vector<Edit>& edits) {
    const std::string outer = lineIndent(text, container.span.begin);
    const JsonItem* last = nullptr;
    for (size_t i = 0; i < container.items.size(); ++i)
        if (!gone[i]) last = &container.items[i];
    // New items follow the last one that stays: on lines of their own if it starts its line, else
    // on the same line. An empty container follows the root.
    const bool multiline = last ? startsItsLine(text, last->begin) : layout.multiline;
    std::string inner = last && multiline ? lineIndent(text, last->begin) : outer + layout.unit;
    std::string unit = layout.unit;
    // The container's own step goes before the file's, so values nested in the new items match
    // their neighbours.
    if (inner.size() > outer.size() && inner.starts_with(outer)) unit = inner.substr(outer.size());
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
        // The first new item brings a comma when one stays in front of it. If later items were
        // removed, removalEdits has already taken the comma that stood there.
        if (i > 0 || last) joined += multiline ? "," : layout.comma;
        if (multiline) joined += layout.newline + inner;
        if (container.kind == JsonKind::Object) joined += ordered_json(names[i]).dump() + layout.colon;
        joined += render(values[i], layout, inner, unit, multiline);
    }
    if (last) {
        // A comment behind the last item stays on its line, in front of the comma's new line.
        const size_t end = last->value.span.end;
        // The scan runs over plain, where a comment is spaces, and so passes over it to the line's
        // end. If the same stretch of text is not all spaces, a comment stands there.
        size_t lineEnd = end;
        while (lineEnd < plain.size() && isBlank(plain[lineEnd])) ++lineEnd;
        if (lineEnd < plain.size() && plain[lineEnd] == '\r') ++lineEnd;
        const bool commentBehind = multiline && lineEnd < plain.size() && plain[lineEnd] == '\n' &&
                                   !onlySpaces(text.substr(end, lineEnd - end));
        if (commentBehind) {
            // Steps back in front of "\r", so that the insertion does not split a "\r\n".
            if (text[lineEnd - 1] == '\r') --lineEnd;
            edits.push_back({end, end, ","});
            // The comma is already in place right behind the item, in front of the comment, so
            // joined goes in without its first character. A comma put behind a "//" comment would
            // be part of it.
            edits.push_back({lineEnd, lineEnd, joined.substr(1)});
        } else {
            edits.push_back({end, end, joined});
        }
        return;
    }
    // The interior between the brackets. If it is blank it is replaced whole; otherwise the new
    // items go in right behind the opening bracket, and what is there stays.
    const size_t open = container.span.begin + 1, close = container.span.end - 1;
    if (onlySpaces(text.substr(open, close - open)))
        edits.push_back({open, close, multiline ? joined + layout.newline + outer : joined});
    else edits.push_back({open, open, joined});
}

}  // namespace

// On failure *error is set and *out is left as it was; *out is assigned only once the whole text
// has been read.
bool readJsonText(std::string text, bool commentsAllowed, JsonText* out, std::string* error) {
    JsonText doc;
    doc.plain = text;
    if (commentsAllowed) {
        std::vector<std::string> comments;
        size_t unterminated = 0;
        if (!blankComments(doc.plain, comments, unterminated)) {
            *error = "a comment that never ends, line " + std::to_string(lineAt(text, unterminated));
            return false;
        }
    }
    doc.text = std::move(text);
    // Spans are measured in plain but cut from text, so the mended text has to keep each byte at
    // its place.
    doc.plain = json::mendedText(doc.plain);
    if (onlySpaces(doc.plain)) {
        // An empty file, or one of comments only, is read as an object without members. result
        // then writes a whole object instead of editing one.
        doc.blank = true;
        doc.root.kind = JsonKind::Object;
        *out = std::move(doc);
        return true;
    }
    simdjson::dom::parser parser;
    if (!json::parseObject(parser, doc.plain)) {
        try {
            // simdjson has refused the text; this second parse only finds out why. If it succeeds,
            // the text is valid JSON but not an object.
            nlohmann::json parsed = nlohmann::json::parse(doc.plain);
            *error = "not a JSON object at its top level";
        } catch (const nlohmann::json::parse_error& e) {
            *error = "not valid JSON, line " + std::to_string(lineAt(doc.text, e.byte == 0 ? 0 : e.byte - 1));
        }
        return false;
    }
    // The scanner's view of plain ends with this call. The tree holds offsets and strings of its
    // own, so doc can be moved afterwards.
    Scanner scanner{doc.plain};
    if (!scanner.value(doc.root) || doc.root.kind != JsonKind::Object) {
        *error = "not a JSON object that can be edited in place";
        return false;
    }
    *out = std::move(doc);
    return true;
}

size_t lineOf(const JsonText& doc, size_t offset) { return lineAt(doc.text, offset); }

const JsonItem* findMember(const JsonText& doc, const JsonValue& object, std::string_view name) {
    if (object.kind != JsonKind::Object) return nullptr;
    // The first of several members with the name is returned, and their lines are noted in
    // doc.repeated for the caller to report.
    const JsonItem* found = nullptr;
    std::string lines;
    size_t count = 0;
    for (const JsonItem& member : object.items) {
        if (member.name != name) continue;
        lines += (lines.empty() ? "" : ", ") + std::to_string(lineOf(doc, member.begin));
        if (count++ == 0) found = &member;
    }
    if (count > 1) {
        std::string note = "\"" + std::string(name) + "\" is there more than once (lines " + lines + ")";
        // The same member may be looked up many times, but its note is kept once.
        if (std::find(doc.repeated.begin(), doc.repeated.end(), note) == doc.repeated.end())
            doc.repeated.push_back(note);
    }
    return found;
}

JsonEditor::Container& JsonEditor::container(const JsonValue& value) {
    // One entry for each value, found by its address, so that additions to and removals from one
    // container are planned together in result.
    for (Container& c : containers_)
        if (c.value == &value) return c;
    return containers_.emplace_back(Container{&value, {}, {}});
}

void JsonEditor::set(const JsonValue& value, const ordered_json& with) { sets_.push_back({&value, with}); }

// Whether the object has the name already is not checked here; findMember can tell before the
// call.
void JsonEditor::add(const JsonValue& object, std::string name, ordered_json value) {
    container(object).added.emplace_back(std::move(name), std::move(value));
}

void JsonEditor::append(const JsonValue& array, ordered_json value) {
    container(array).added.emplace_back("", std::move(value));
}

// The index is that of the item as it was read. Nothing moves before result, so earlier removals
// do not shift it.
void JsonEditor::remove(const JsonValue& from, size_t index) { container(from).removed.push_back(index); }

std::string JsonEditor::result() const {
    const Layout layout = layoutOf(doc_);
    if (doc_.blank) {
        ordered_json object = ordered_json::object();
        // There is no tree to place additions in, so they all become members of the new root; of
        // two with one name the later value wins. With none, the text comes back unchanged.
        for (const Container& c : containers_)
            for (const auto& [name, value] : c.added) object[name] = value;
        return object.empty() ? doc_.text : wholeObject(doc_.text, object, layout);
    }
    // What lies inside an item that goes needs no edit of its own.
    std::vector<Span> gone;
    for (const Container& c : containers_)
        for (size_t i : c.removed) gone.push_back(c.value->items[i].span());
    // An edit inside a removed item would overlap the removal and shift the bytes it is about to
    // cut.
    auto insideGone = [&](const Span& span) {
        return std::any_of(gone.begin(), gone.end(),
                           [&](const Span& g) { return g.begin <= span.begin && span.end <= g.end; });
    };
    std::vector<Edit> edits;
    for (const Set& s : sets_) {
        const Span span = s.value->span;
        if (insideGone(span)) continue;
        // A value that was spread over lines is replaced by one spread over lines. When no line
        // break is found, npos is larger than the end and the value stays on one line.
        const bool multiline = doc_.text.find('\n', span.begin) < span.end;
        const std::string base = lineIndent(doc_.text, span.begin);
        edits.push_back({span.begin, span.end, render(s.with, layout, base, layout.unit, multiline)});
    }
    for (const Container& c : containers_) {
        const JsonValue& value = *c.value;
        if (insideGone(value.span)) continue;
        std::vector<bool> removed(value.items.size(), false);
        // Flags instead of a list of indexes, so an item removed twice is cut only once.
        for (size_t i : c.removed) removed[i] = true;
        const bool all = !value.items.empty() && std::all_of(removed.begin(), removed.end(), [](bool g) { return g; });
        // When all items go and no comment stands between them, the interior is emptied to leave
        // {} or []. With comments there, the items are cut one by one and the comments stay.
        if (all && onlyItems(doc_.text, value)) {
            edits.push_back({value.span.begin + 1, value.span.end - 1, ""});
        } else if (!c.removed.empty()) {
            removalEdits(doc_.text, value, removed, edits);
        }
        if (c.added.empty()) continue;
        std::vector<std::string> names;
        std::vector<ordered_json> values;
        for (const auto& [name, v] : c.added) names.push_back(name), values.push_back(v);
        additionEdits(doc_.text, doc_.plain, layout, value, removed, names, values, edits);
    }
    // From the back, so that earlier offsets stay; of two edits at one place the one that
    // replaces bytes goes first, and of two insertions the one made first ends up first.
    std::vector<size_t> order(edits.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // If an insertion at 5 came before the replacement of 5 to 9, the replacement would overwrite
    // the inserted text instead of the old. Of two insertions at 5, the one applied last ends up
    // in front, hence the higher index first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (edits[a].begin != edits[b].begin) return edits[a].begin > edits[b].begin;
        if (edits[a].end != edits[b].end) return edits[a].end > edits[b].end;
        return a > b;
    });
    std::string out = doc_.text;
    for (size_t i : order) out.replace(edits[i].begin, edits[i].end - edits[i].begin, edits[i].replacement);
    return out;
}

std::vector<std::string> commentsOf(const JsonText& doc) {
    // Works on a copy, since blanking writes into the text it searches.
    std::string copy = doc.text;
    std::vector<std::string> comments;
    size_t unterminated = 0;
    blankComments(copy, comments, unterminated);
    return comments;
}

}  // namespace ostrel::setup
