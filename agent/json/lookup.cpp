/*
 * Reads JSON with simdjson in two ways: the DOM parser for values looked up by key, and On-Demand
 * for checking an object or finding a value's original bytes. The DOM entry points share
 * readValue, which tries a text as it stands and once more after mending. Objects and texts from
 * the DOM point into the parser and last only until it parses again or is destroyed. Byte spans
 * from rawValueAt and arrayItems point into the caller's text instead. Failure of any kind is an
 * empty optional.
 */
#include "agent/json/lookup.h"

#include <utility>

#include "agent/json/mend.h"

namespace ostrel::json {

namespace {

// A key holding null is found here, but the typed lookups then reject it, so their callers see
// null and a missing key alike.
std::optional<Element> valueAt(Object object, std::string_view key) {
    Element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// With copy set, simdjson may move the text into a padded buffer of its own. Without it, the
// caller must have SIMDJSON_PADDING readable bytes behind the text.
std::optional<Element> domValue(simdjson::dom::parser& parser, std::string_view text, bool copy) {
    Element value;
    if (parser.parse(text.data(), text.size(), copy).get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// simdjson first, as it is; a text it rejects once more after mending (agent/json/mend.h).
std::optional<Element> readValue(simdjson::dom::parser& parser, std::string_view text, bool padded,
                                 std::string* mended) {
    if (auto value = domValue(parser, text, !padded)) return value;
    std::string fixed = mendedText(text);
    // Two versions are needed: held is the one parsed, while fixed, without the change to its
    // numbers, is the one handed back to the caller.
    std::string held = fixed;
    const bool numbersHeld = holdNumbers(held);
    const bool fixedElsewhere = fixed != text;
    // With nothing changed, a second parse would fail just like the first.
    if (!numbersHeld && !fixedElsewhere) return std::nullopt;
    // Copied whatever the caller promised, since the padding of the original text does not extend
    // to this string.
    auto value = domValue(parser, held, true);
    if (value && fixedElsewhere && mended) *mended = std::move(fixed);
    return value;
}

std::optional<Object> readObject(simdjson::dom::parser& parser, std::string_view text, bool padded,
                                 std::string* mended) {
    auto value = readValue(parser, text, padded, mended);
    Object object;
    // An array or a bare value at the root is valid JSON but gives no object, so it ends like a
    // failed parse.
    if (!value || value->get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    return object;
}

std::string_view withoutTrailingSpace(std::string_view text) {
    // These four are all the whitespace JSON knows.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A value's own bytes, whatever its type.
std::optional<std::string_view> rawJson(simdjson::ondemand::value value) {
    // Looks only at the value's first character and does not consume it, so the value can still be
    // read below.
    simdjson::ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
    std::string_view raw;
    if (type == simdjson::ondemand::json_type::object) {
        simdjson::ondemand::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS || object.raw_json().get(raw) != simdjson::SUCCESS)
            return std::nullopt;
    } else if (type == simdjson::ondemand::json_type::array) {
        simdjson::ondemand::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS || array.raw_json().get(raw) != simdjson::SUCCESS)
            return std::nullopt;
    } else {
        // The token reaches up to the next one, spaces included: in {"a":12 ,"b":1} it is "12 ",
        // which the trimming below makes "12". A string keeps its quotes.
        raw = value.raw_json_token();
    }
    return withoutTrailingSpace(raw);
}

constexpr int kDeepestChecked = 1024;  // our reader's own depth limit (parseObject)

bool isValue(simdjson::ondemand::value value, bool unescape, int depth);

// On-Demand moves forward only and reports errors where it reads, so each member is read in order,
// the key before its value.
bool isObject(simdjson::ondemand::object object, bool unescape, int depth) {
    for (auto member : object) {
        simdjson::ondemand::field field;
        if (std::move(member).get(field) != simdjson::SUCCESS) return false;
        std::string_view key;
        // Unescaping is what uncovers a bad escape in a key; it is left out when the text is known
        // to hold no backslash.
        if (unescape && field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
        if (!isValue(field.value(), unescape, depth)) return false;
    }
    return true;
}

bool isArray(simdjson::ondemand::array array, bool unescape, int depth) {
    for (auto item : array) {
        simdjson::ondemand::value value;
        if (std::move(item).get(value) != simdjson::SUCCESS || !isValue(value, unescape, depth)) return false;
    }
    return true;
}

// One value and everything in it, read to its end; `depth` counts the containers it is in.
bool isValue(simdjson::ondemand::value value, bool unescape, int depth) {
    using Type = simdjson::ondemand::json_type;
    Type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
    case Type::object: {
        simdjson::ondemand::object object;
        // Checked before descending, which bounds the recursion. The root's members start at depth
        // 1, so the 1024th nested container is still read and the 1025th is refused.
        return depth < kDeepestChecked && value.get_object().get(object) == simdjson::SUCCESS &&
               isObject(object, unescape, depth + 1);
    }
    case Type::array: {
        simdjson::ondemand::array array;
        return depth < kDeepestChecked && value.get_array().get(array) == simdjson::SUCCESS &&
               isArray(array, unescape, depth + 1);
    }
    case Type::string: {
        std::string_view text;
        simdjson::ondemand::raw_json_string raw;
        // The raw form does not look at escapes, so it suffices only where there are none.
        return unescape ? value.get_string().get(text) == simdjson::SUCCESS
                        : value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
    }
    case Type::number: {
        simdjson::ondemand::number number;
        return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case Type::boolean: {
        bool flag = false;
        // The type came from the first character alone, so a word such as "trux" is found out only
        // by reading it; the same goes for numbers and null.
        return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case Type::null: {
        bool null = false;
        return value.is_null().get(null) == simdjson::SUCCESS && null;
    }
    }
    return false;
}

}  // namespace

// Passing false for mayHoldBackslash is a promise about the text: escapes are then not checked.
// The object is walked without building a document, so nothing of it is kept.
bool isPaddedObject(simdjson::ondemand::parser& parser, std::string_view text, bool mayHoldBackslash) {
    // The capacity claims bytes beyond the text, which the caller must really own.
    const simdjson::padded_string_view padded(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    simdjson::ondemand::document document;
    simdjson::ondemand::object object;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS ||
        document.get_object().get(object) != simdjson::SUCCESS || !isObject(object, mayHoldBackslash, 1))
        return false;
    // Nothing may follow the object but spaces.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// An empty string is a found value, not a missing one, so a caller's fallback does not replace it.
std::optional<std::string_view> textAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    std::string_view text;
    if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}

std::optional<Object> objectAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    Object found;
    if (!value || value->get_object().get(found) != simdjson::SUCCESS) return std::nullopt;
    return found;
}

// All or nothing: ["/w",3] gives no list, while [] gives an empty one.
std::optional<std::vector<std::string_view>> textListAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    simdjson::dom::array list;
    if (!value || value->get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    std::vector<std::string_view> texts;
    for (Element item : list) {
        std::string_view text;
        if (item.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
        texts.push_back(text);
    }
    return texts;
}

// The same rule for objects: a single item of another type voids the list.
std::optional<std::vector<Object>> objectListAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    simdjson::dom::array list;
    if (!value || value->get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    std::vector<Object> objects;
    for (Element item : list) {
        Object found;
        if (item.get_object().get(found) != simdjson::SUCCESS) return std::nullopt;
        objects.push_back(found);
    }
    return objects;
}

// Neither 1 nor "true" is accepted. The callers choose the default with value_or, true for
// "fullyIdle" and false for "multiSelect".
std::optional<bool> boolAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    bool flag = false;
    if (!value || value->get_bool().get(flag) != simdjson::SUCCESS) return std::nullopt;
    return flag;
}

std::optional<Object> parseObject(simdjson::dom::parser& parser, std::string_view text) {
    return readObject(parser, text, false, nullptr);
}

std::optional<Object> parsePaddedObject(simdjson::dom::parser& parser, std::string_view text, std::string& mended) {
    // Cleared first, so that text left from an earlier call cannot pass for this one's; it stays
    // empty unless a mended text was parsed.
    mended.clear();
    return readObject(parser, text, true, &mended);
}

std::optional<std::string_view> rawValueAt(simdjson::ondemand::parser& parser, std::string_view text,
                                           std::initializer_list<std::string_view> path) {
    // The mark is left out of the copy but counted in the result: behind a mark of 3 bytes, offset
    // 10 in the copy is offset 13 in text.
    const size_t skipped = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    // Supplies the padding On-Demand needs. It dies with this call, so results are mapped back
    // onto text.
    const simdjson::padded_string copy(text.substr(skipped));
    simdjson::ondemand::document document;
    simdjson::ondemand::object object;
    if (parser.iterate(copy).get(document) != simdjson::SUCCESS ||
        document.get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    // Goes down one object for each key. The first member with a matching name decides, and a
    // later duplicate is not tried.
    for (auto key = path.begin(); key != path.end(); ++key) {
        bool found = false;
        for (auto member : object) {
            simdjson::ondemand::field field;
            if (std::move(member).get(field) != simdjson::SUCCESS) return std::nullopt;
            std::string_view name;
            if (field.unescaped_key().get(name) != simdjson::SUCCESS || name != *key) continue;
            found = true;
            if (key + 1 != path.end()) {
                // From here object names the inner object, so the loop over the outer one must end
                // at once.
                if (field.value().get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
                break;
            }
            auto raw = rawJson(field.value());
            if (!raw) return std::nullopt;
            return text.substr(skipped + size_t(raw->data() - copy.data()), raw->size());
        }
        if (!found) return std::nullopt;
    }
    // Reached only with an empty path, since the last key returns inside the loop.
    return std::nullopt;
}

// Two parsers share the work: parser checks the whole text, spans then locates the items.
std::optional<std::vector<std::string_view>> arrayItems(simdjson::dom::parser& parser,
                                                        simdjson::ondemand::parser& spans, std::string_view text) {
    auto value = readValue(parser, text, false, nullptr);
    if (!value || !value->is_array()) return std::nullopt;
    // Valid, so the items' bytes can be found without reading them.
    const size_t skipped = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    const simdjson::padded_string copy(text.substr(skipped));
    simdjson::ondemand::document document;
    simdjson::ondemand::array array;
    if (spans.iterate(copy).get(document) != simdjson::SUCCESS || document.get_array().get(array) != simdjson::SUCCESS)
        return std::nullopt;
    // An empty array gives an empty list, which differs from the empty optional for a text that is
    // not an array.
    std::vector<std::string_view> items;
    for (auto item : array) {
        simdjson::ondemand::value element;
        if (std::move(item).get(element) != simdjson::SUCCESS) return std::nullopt;
        auto raw = rawJson(element);
        if (!raw) return std::nullopt;
        // For [ {"a":1} , 2 ] the items are {"a":1} and 2, without the spaces around them.
        items.push_back(text.substr(skipped + size_t(raw->data() - copy.data()), raw->size()));
    }
    return items;
}

}  // namespace ostrel::json
