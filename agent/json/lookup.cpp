#include "agent/json/lookup.h"

namespace ostrel::json {

namespace {

std::optional<Element> valueAt(Object object, std::string_view key) {
    Element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

}  // namespace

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

std::optional<bool> boolAt(Object object, std::string_view key) {
    auto value = valueAt(object, key);
    bool flag = false;
    if (!value || value->get_bool().get(flag) != simdjson::SUCCESS) return std::nullopt;
    return flag;
}

std::optional<Object> parseObject(simdjson::dom::parser& parser, std::string_view text) {
    Object object;
    if (parser.parse(text.data(), text.size(), true).get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    return object;
}

}  // namespace ostrel::json
