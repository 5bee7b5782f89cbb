#include "agent/mcp/relay.h"

#include <string>

#include <nlohmann/json.hpp>

#include "agent/json/write.h"

namespace ostrel::mcp {

std::optional<json::Object> sendAppRequest(const nlohmann::json& request, simdjson::dom::parser& parser,
                                           const link::RequestWait& wait) {
    auto text = json::compactText(request);
    if (!text) return std::nullopt;
    text->push_back('\n');
    link::ReadBuffer answer;
    if (!link::exchangeLine(*text, answer, wait)) return std::nullopt;
    // The answer is parsed where it lies: the buffer keeps its padding.
    std::string mended;
    return json::parsePaddedObject(parser, link::view(answer), mended);
}

std::optional<std::string_view> sendAppRequestText(std::string_view request, AnswerReaders& readers,
                                                   link::ReadBuffer& answer, const link::RequestWait& wait) {
    std::string line;
    line.reserve(request.size() + 1);
    line.append(request).push_back('\n');
    if (!link::exchangeLine(line, answer, wait)) return std::nullopt;
    return answerObjectText(readers, answer);
}

std::optional<std::string_view> answerObjectText(AnswerReaders& readers, link::ReadBuffer& line) {
    // Most answers are one object as they stand, which is found without building a tree;
    // the tree's reader has the last word on the rest, mending what it can.
    if (!json::isPaddedObject(readers.checker, link::view(line), line.mayHold.backslash)) {
        std::string mended;
        if (!json::parsePaddedObject(readers.tree, link::view(line), mended)) return std::nullopt;
        if (!mended.empty() && !link::assign(line, mended)) return std::nullopt;
    }
    return json::outputPart(line.bytes.get(), line.size, line.mayHold);
}

}  // namespace ostrel::mcp
