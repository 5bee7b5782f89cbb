/*
 * Builds answer lines by pasting the id and the result in as ready JSON text; only the error
 * object is serialised here. Both result shapes draw on the same three constants, so an answer
 * kept in pieces has, once joined, the same bytes as one built in a single buffer.
 */
#include "agent/mcp/jsonrpc.h"

#include <nlohmann/json.hpp>

#include "agent/json/write.h"

namespace ostrel::mcp {

std::optional<std::string> errorLine(std::string_view idText, int code, const std::string& message) {
    // The message may quote the client's own method name, so the JSON writer has to escape it.
    auto error = json::compactText({{"code", code}, {"message", message}});
    if (!error) return std::nullopt;
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(idText) + R"(,"error":)" + *error + "}\n";
}

constexpr std::string_view kResultHead = R"({"jsonrpc":"2.0","id":)", kResultMiddle = R"(,"result":)",
                           kResultTail = "}\n";

std::string resultLine(std::string_view idText, std::string_view resultText) {
    std::string line;
    line.reserve(kResultHead.size() + idText.size() + kResultMiddle.size() + resultText.size() + kResultTail.size());
    line.append(kResultHead).append(idText).append(kResultMiddle).append(resultText).append(kResultTail);
    return line;
}

Answer resultAround(std::string_view idText, std::string_view resultText) {
    Answer answer;
    answer.head.reserve(kResultHead.size() + idText.size() + kResultMiddle.size());
    answer.head.append(kResultHead).append(idText).append(kResultMiddle);
    // Only body still points into the caller's memory: head has its own copy of the id, and tail
    // views a constant.
    answer.body = resultText;
    answer.tail = kResultTail;
    return answer;
}

std::string joined(const Answer& answer) {
    std::string line;
    line.reserve(answer.head.size() + answer.body.size() + answer.tail.size());
    line.append(answer.head).append(answer.body).append(answer.tail);
    return line;
}

}  // namespace ostrel::mcp
