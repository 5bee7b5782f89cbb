/*
 * Locates values in a JSON text by byte offset and turns requested additions, replacements and
 * removals into splices of that text. readJsonText validates and keeps two copies of equal length:
 * the original, which is spliced, and one with comments blanked, which is parsed, so an offset
 * found in one is used on the other. membersOf and elementsOf list one container level at a time
 * by parsing its slice again, and their spans feed JsonEditor. The editor only collects requests
 * against the original offsets; result lays out the additions in the file's own style and applies
 * everything from the back.
 */
#include "agent/setup/json_text.h"

#include <algorithm>

#include <simdjson.h>

#include "agent/json/lookup.h"
#include "agent/json/mend.h"

namespace ostrel::setup {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t lineOf(std::string_view text, size_t offset) {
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
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // Slashes are looked at only outside strings, so a URL in a value is no comment. A lone
        // slash stays in the text for the parser to refuse.
        if (c != '/' || i + 1 >= text.size() || (text[i + 1] != '/' && text[i + 1] != '*')) continue;
        size_t end;
        if (text[i + 1] == '/') {
            end = text.find('\n', i);
            // A line comment may end with the text instead of a line feed; a block comment may
            // not.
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
        // The loop's own increment then lands on the first byte behind the comment.
        i = end - 1;
    }
    return true;
}

// Describes one parsed value with offsets into the whole document. The parser saw a copy of the
// container alone, whose first byte is `base` and stands at `offset` in the document: a value 5
// bytes into a container that begins at 10 gets span.begin 15. Strings are copied out, because
// that copy dies with the caller. When the parser reports an error for a container or for the
// type, the result stays kind Other with an empty span.
JsonValue located(simdjson::ondemand::value value, const char* base, size_t offset) {
    JsonValue out;
    simdjson::ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return out;
    std::string_view raw;
    if (type == simdjson::ondemand::json_type::object) {
        simdjson::ondemand::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS || object.raw_json().get(raw) != simdjson::SUCCESS)
            return out;
        out.kind = JsonKind::Object;
    } else if (type == simdjson::ondemand::json_type::array) {
        simdjson::ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS || array.raw_json().get(raw) != simdjson::SUCCESS)
            return out;
        out.kind = JsonKind::Array;
    } else {
        // The token view can run on over the white space behind the scalar, which must not count
        // as part of its span. For a string, raw keeps the quotes while text holds the unescaped
        // value.
        raw = value.raw_json_token();
        while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
        out.raw = std::string(raw);
        if (type == simdjson::ondemand::json_type::string) {
            std::string_view text;
            if (value.get_string().get(text) == simdjson::SUCCESS) {
                out.kind = JsonKind::String;
                out.text = std::string(text);
            }
        }
    }
    out.span.begin = offset + size_t(raw.data() - base);
    out.span.end = out.span.begin + raw.size();
    return out;
}

// The leading blanks of the line that holds pos, whatever else stands before pos on it: for the
// inner brace of a line `    "a": {` this is four spaces. New items and closing brackets are
// aligned by it.
std::string lineIndent(std::string_view text, size_t pos) {
    size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    start = (start == std::string_view::npos || pos == 0) ? 0 : start + 1;
    size_t end = start;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return std::string(text.substr(start, end - start));
}

// Whether only spaces and tabs stand between the line's start and pos.
bool startsItsLine(std::string_view text, size_t pos) {
    while (pos > 0 && (text[pos - 1] == ' ' || text[pos - 1] == '\t')) --pos;
    return pos == 0 || text[pos - 1] == '\n';
}

// pos, or where its line begins (its line feed included) when only blanks precede it.
size_t lineStartIfBlankBefore(std::string_view text, size_t pos) {
    size_t p = pos;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) --p;
    if (p > 0 && text[p - 1] == '\n') {
        --p;
        if (p > 0 && text[p - 1] == '\r') --p;
        return p;
    }
    return pos;
}

bool onlySpaces(std::string_view text) { return std::all_of(text.begin(), text.end(), isSpace); }

struct Style {
    std::string unit;  // "" for a text written on one line
    std::string newline;
};

// Takes the layout from the first root member: its indentation is the unit for one level. A first
// member on the same line as the brace makes the style one-line. A blank text or an empty root
// gives no sample and gets two spaces. One CRLF anywhere makes every inserted line end a CRLF.
Style styleOf(const JsonText& doc) {
    Style style{"  ", doc.text.find("\r\n") != std::string::npos ? "\r\n" : "\n"};
    if (doc.blank) return style;
    auto members = membersOf(doc, doc.root);
    if (members.empty()) return style;
    if (!startsItsLine(doc.text, members.front().keyBegin)) {
        style.unit.clear();
        return style;
    }
    std::string indent = lineIndent(doc.text, members.front().keyBegin);
    // The unit is handed to the JSON writer as one character and a count, so an indentation that
    // mixes tabs and spaces cannot be used and the two spaces remain.
    if (!indent.empty() && std::all_of(indent.begin(), indent.end(), [&](char c) { return c == indent[0]; }))
        style.unit = indent;
    return style;
}

// The writer indents as if the value stood at column 0, so `base` goes behind each line feed to
// shift it to its place. With a unit and base of two spaces, {"a":1} becomes a brace, "a" at four
// spaces and the closing brace at two. The first line gets no base, since it follows text already
// there. Line feeds inside strings are escaped by the writer, so the replaced ones are layout
// only.
std::string render(const nlohmann::ordered_json& value, const Style& style, const std::string& base) {
    if (style.unit.empty()) return value.dump();
    std::string text = value.dump(int(style.unit.size()), style.unit[0]);
    std::string out;
    for (char c : text) {
        if (c == '\n') out += style.newline + base;
        else out += c;
    }
    return out;
}

// The text of a file of nothing (or of comments only): a whole object of the members added.
std::string wholeObject(const JsonEditor& editor, const Style& style) {
    // A file of nothing (or of comments only) gets a whole object.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The containers are not told apart: a blank document has only its root to add to. A name
    // added twice keeps its last value.
    for (const auto& [container, items] : editor.memberAdds)
        for (const auto& [name, value] : items) object[name] = value;
    // White space alone is dropped, but comments stay in front of the new object, with a line end
    // between so that a line comment does not swallow the opening brace.
    std::string out = editor.doc.text;
    if (onlySpaces(out)) out.clear();
    else if (!out.ends_with('\n')) out += style.newline;
    return out + render(object, style, "") + style.newline;
}

// Edits into `all` that add `items` (rendered) behind a container's `existing` items, in
// the container's own layout.
void addItems(const JsonText& doc, const Style& style, const JsonValue& container, const std::vector<Span>& existing,
              const std::vector<std::string>& items, std::vector<JsonEditor::Edit>& all) {
    const std::string_view text = doc.text, plain = doc.plain;
    const std::string outer = lineIndent(text, container.span.begin);
    if (existing.empty()) {
        // An empty container has no layout to copy, so the file's style decides. Its items go one
        // level deeper than the line the container begins on.
        const bool multiline = !style.unit.empty();
        const std::string inner = outer + style.unit;
        std::string joined;
        for (const std::string& item : items) {
            if (!joined.empty()) joined += multiline ? "," : ", ";
            joined += multiline ? style.newline + inner + item : item;
        }
        std::string_view interior =
            text.substr(container.span.begin + 1, container.span.end - container.span.begin - 2);
        // A blank interior is replaced whole, so `{}` on a line indented by two opens up with
        // items at four and the closing brace at two. An interior with comments is left as it is,
        // and the items go in right behind the opening bracket.
        if (onlySpaces(interior))
            all.push_back({container.span.begin + 1, container.span.end - 1,
                           multiline ? joined + style.newline + outer : joined});
        else all.push_back({container.span.begin + 1, container.span.begin + 1, joined});
        return;
    }
    const Span last = existing.back();
    // With items present, the last one decides instead of the file's style, so a one-line array
    // inside an indented file stays on one line.
    const bool multiline = startsItsLine(text, last.begin);
    const std::string inner = multiline ? lineIndent(text, last.begin) : "";
    std::string joined;
    for (const std::string& item : items)
        joined += (multiline ? "," + style.newline + inner : std::string(", ")) + item;
    // A comment behind the last item stays on its line.
    size_t lineEnd = plain.find('\n', last.end);
    // In a CRLF file the insertion point goes before the carriage return, so that the pair is not
    // split.
    if (lineEnd != std::string_view::npos && lineEnd > 0 && plain[lineEnd - 1] == '\r') --lineEnd;
    // A tail that is blank in plain but not in text is a comment. The comma then goes directly
    // behind the item and the rest after the comment: `"a": 1 // x` becomes `"a": 1, // x` with
    // the new member on the next line. Put in one piece behind the comment, the comma would be
    // part of it.
    if (multiline && lineEnd != std::string_view::npos && onlySpaces(plain.substr(last.end, lineEnd - last.end)) &&
        !onlySpaces(text.substr(last.end, lineEnd - last.end))) {
        all.push_back({last.end, last.end, ","});
        // In this layout joined begins with a comma, which the edit before has already placed.
        all.push_back({lineEnd, lineEnd, joined.substr(1)});
    } else {
        all.push_back({last.end, last.end, joined});
    }
}

}  // namespace

// `out` is written only on success. The order matters: comments are blanked before mending and
// parsing, and the text must keep its length throughout, since each span is later applied to
// doc.text. When comments are not allowed they stay in plain for the parser to judge.
bool readJsonText(std::string text, bool commentsAllowed, JsonText* out, std::string* error) {
    JsonText doc;
    doc.plain = text;
    std::vector<std::string> comments;
    if (commentsAllowed) {
        size_t unterminated = 0;
        if (!blankComments(doc.plain, comments, unterminated)) {
            *error = "a comment that never ends, line " + std::to_string(lineOf(text, unterminated));
            return false;
        }
    }
    doc.text = std::move(text);
    doc.plain = json::mendedText(doc.plain);
    if (onlySpaces(doc.plain)) {
        doc.blank = true;
        // A blank document counts as an object with an empty span, so callers can add members to
        // its root as to any other.
        doc.root.kind = JsonKind::Object;
        *out = std::move(doc);
        return true;
    }
    simdjson::dom::parser parser;
    if (!json::parseObject(parser, doc.plain)) {
        // The first parser only says yes or no; this second pass is there to find the place of the
        // error. Text it accepts is valid JSON, and is reported as having the wrong top level.
        try {
            nlohmann::json parsed = nlohmann::json::parse(doc.plain);
            *error = "not a JSON object at its top level";
        } catch (const nlohmann::json::parse_error& e) {
            *error = "not valid JSON, line " + std::to_string(lineOf(doc.text, e.byte == 0 ? 0 : e.byte - 1));
        }
        return false;
    }
    // The root's span runs from brace to brace, without the white space around it, because
    // additions and removals count one byte in from each end.
    size_t begin = 0, end = doc.plain.size();
    while (begin < end && isSpace(doc.plain[begin])) ++begin;
    while (end > begin && isSpace(doc.plain[end - 1])) --end;
    doc.root.kind = JsonKind::Object;
    doc.root.span = {begin, end};
    *out = std::move(doc);
    return true;
}

// Direct members only, in file order, with duplicate names kept. Anything but an object gives an
// empty list, so a caller may pass a value before checking its kind. If the parser fails partway,
// the members read so far are returned.
std::vector<JsonMember> membersOf(const JsonText& doc, const JsonValue& object) {
    std::vector<JsonMember> out;
    if (doc.blank || object.kind != JsonKind::Object) return out;
    // The parser needs readable padding behind its input, which a slice of plain does not offer,
    // hence the copy.
    const simdjson::padded_string copy(
        std::string_view(doc.plain).substr(object.span.begin, object.span.end - object.span.begin));
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::object members;
    if (parser.iterate(copy).get(document) != simdjson::SUCCESS ||
        document.get_object().get(members) != simdjson::SUCCESS)
        return out;
    for (auto item : members) {
        simdjson::ondemand::field field;
        if (std::move(item).get(field) != simdjson::SUCCESS) break;
        JsonMember member;
        // The raw key begins behind its opening quote, so one is taken off to include it: in
        // `{"a":1}` at offset 10 the key's text is at 12 and keyBegin is 11.
        member.keyBegin = object.span.begin + size_t(field.key().raw() - copy.data()) - 1;
        std::string_view name;
        if (field.unescaped_key().get(name) != simdjson::SUCCESS) break;
        member.name = std::string(name);
        member.value = located(field.value(), copy.data(), object.span.begin);
        out.push_back(std::move(member));
    }
    return out;
}

std::vector<JsonValue> elementsOf(const JsonText& doc, const JsonValue& array) {
    std::vector<JsonValue> out;
    if (array.kind != JsonKind::Array) return out;
    const simdjson::padded_string copy(
        std::string_view(doc.plain).substr(array.span.begin, array.span.end - array.span.begin));
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::array elements;
    if (parser.iterate(copy).get(document) != simdjson::SUCCESS ||
        document.get_array().get(elements) != simdjson::SUCCESS)
        return out;
    for (auto item : elements) {
        simdjson::ondemand::value value;
        if (std::move(item).get(value) != simdjson::SUCCESS) break;
        out.push_back(located(value, copy.data(), array.span.begin));
    }
    return out;
}

// The first of several members with the same name. The pointer leads into the caller's vector, so
// it must not outlive or survive a change to that vector.
const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view name) {
    for (const JsonMember& member : members)
        if (member.name == name) return &member;
    return nullptr;
}

// Additions to one object are gathered under its first byte, so that result builds them as one
// insertion with the commas between them. Separate insertions into an empty object would each
// replace its interior. Whether the name is already there is not checked.
void JsonEditor::addMember(const JsonValue& object, std::string name, nlohmann::ordered_json value) {
    for (auto& [container, items] : memberAdds)
        if (container.span.begin == object.span.begin) {
            items.emplace_back(std::move(name), std::move(value));
            return;
        }
    memberAdds.push_back({object, {{std::move(name), std::move(value)}}});
}

void JsonEditor::addElement(const JsonValue& array, nlohmann::ordered_json value) {
    for (auto& [container, items] : elementAdds)
        if (container.span.begin == array.span.begin) {
            items.push_back(std::move(value));
            return;
        }
    elementAdds.push_back({array, {std::move(value)}});
}

// The new value's inner lines are aligned to the line on which the old value begins, so its
// closing bracket lines up with the member's key.
void JsonEditor::replaceValue(const JsonValue& value, const nlohmann::ordered_json& with) {
    edits.push_back(
        {value.span.begin, value.span.end, render(with, styleOf(doc), lineIndent(doc.text, value.span.begin))});
}

// `spans` must list all the container's items in order, and `indexes` must be valid positions in
// it. All removals from one container belong in one call, because which comma goes with an item
// depends on which items stay.
void JsonEditor::removeItems(const JsonValue& container, const std::vector<Span>& spans,
                             const std::vector<size_t>& indexes) {
    std::vector<bool> removed(spans.size(), false);
    for (size_t i : indexes) removed[i] = true;
    const std::string_view text = doc.text, plain = doc.plain;
    // Searches plain, where a comma inside a comment is already a space, and starts behind an
    // item, so commas within values are not met.
    auto commaBetween = [&](size_t from, size_t to) {
        size_t comma = plain.find(',', from);
        return comma < to ? comma : std::string_view::npos;
    };
    auto first = std::find(removed.begin(), removed.end(), false);
    if (first == removed.end()) {
        // Everything goes: an interior of nothing but the items and blanks is cleared.
        std::string rest(text.substr(container.span.begin + 1, container.span.end - container.span.begin - 2));
        for (const Span& s : spans)
            std::fill(rest.begin() + long(s.begin - container.span.begin - 1),
                      rest.begin() + long(s.end - container.span.begin - 1), ' ');
        // A comment makes this test fail. The items are then taken out one by one below and the
        // comment stays.
        if (std::all_of(rest.begin(), rest.end(), [](char c) { return isSpace(c) || c == ','; })) {
            edits.push_back({container.span.begin + 1, container.span.end - 1, ""});
            return;
        }
    }
    // Items before the first kept one lose the comma behind them, later ones the comma in front.
    // In `[1, 2, 3]`, removing 1 leaves `[2, 3]` and removing 3 leaves `[1, 2]`. When none is
    // kept, this equals the number of items and each takes the first way.
    const size_t kept = size_t(first - removed.begin());
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!removed[i]) continue;
        const bool ownLine = startsItsLine(text, spans[i].begin);
        if (i < kept) {
            // No kept item before it: it goes with the comma behind it.
            size_t next = i + 1 < spans.size() ? spans[i + 1].begin : container.span.end;
            size_t comma = commaBetween(spans[i].end, next);
            if (ownLine) {
                // The line feed in front goes too, so no empty line is left. The comma is a
                // separate edit, which spares a comment standing between it and the value.
                edits.push_back({lineStartIfBlankBefore(text, spans[i].begin), spans[i].end, ""});
                if (comma != std::string_view::npos) edits.push_back({comma, comma + 1, ""});
            } else {
                // Cutting up to the next item's start takes the comma and the space behind it in
                // one piece.
                edits.push_back({spans[i].begin, i + 1 < spans.size() ? next : spans[i].end, ""});
            }
        } else {
            // It goes with the comma in front of it.
            size_t comma = commaBetween(spans[i - 1].end, spans[i].begin);
            if (ownLine) {
                if (comma != std::string_view::npos) edits.push_back({comma, comma + 1, ""});
                edits.push_back({lineStartIfBlankBefore(text, spans[i].begin), spans[i].end, ""});
            } else {
                edits.push_back({comma != std::string_view::npos ? comma : spans[i].begin, spans[i].end, ""});
            }
        }
    }
}

// Leaves the editor unchanged, so it can be called again. For a blank document only the member
// additions count, as there are no values for other edits to point at.
std::string JsonEditor::result() const {
    const Style style = styleOf(doc);
    if (doc.blank) return wholeObject(*this, style);
    std::vector<Edit> all = edits;
    for (const auto& [container, items] : memberAdds) {
        std::vector<Span> existing;
        for (const JsonMember& m : membersOf(doc, container)) existing.push_back(m.span());
        // Continuation lines of a new value align with the line its name will stand on: that of
        // the last existing item, or one level in for an empty object.
        std::string base = existing.empty() ? lineIndent(doc.text, container.span.begin) + style.unit
                                            : lineIndent(doc.text, existing.back().begin);
        std::vector<std::string> rendered;
        for (const auto& [name, value] : items)
            rendered.push_back(nlohmann::ordered_json(name).dump() + (style.unit.empty() ? ":" : ": ") +
                               render(value, style, base));
        addItems(doc, style, container, existing, rendered, all);
    }
    for (const auto& [container, items] : elementAdds) {
        std::vector<Span> existing;
        for (const JsonValue& v : elementsOf(doc, container)) existing.push_back(v.span);
        std::string base = existing.empty() ? lineIndent(doc.text, container.span.begin) + style.unit
                                            : lineIndent(doc.text, existing.back().begin);
        std::vector<std::string> rendered;
        for (const auto& value : items) rendered.push_back(render(value, style, base));
        addItems(doc, style, container, existing, rendered, all);
    }
    // From the back, so that earlier offsets stay; of two edits at one place the one that
    // replaces bytes goes first, so that an insertion there lands in front of it.
    std::stable_sort(all.begin(), all.end(), [](const Edit& a, const Edit& b) {
        return a.begin != b.begin ? a.begin > b.begin : a.end > b.end;
    });
    std::string out = doc.text;
    // Each edit uses original offsets, which holds only because everything already spliced lies at
    // or behind it; edits must therefore not overlap.
    for (const Edit& e : all) out.replace(e.begin, e.end - e.begin, e.replacement);
    return out;
}

// Scans the original text, since plain has the comments blanked. Each comment comes with its
// delimiters, and one that never ends stops the scan, leaving those before it.
std::vector<std::string> commentsOf(const JsonText& doc) {
    std::string copy = doc.text;
    std::vector<std::string> comments;
    size_t unterminated = 0;
    blankComments(copy, comments, unterminated);
    return comments;
}

}  // namespace ostrel::setup
