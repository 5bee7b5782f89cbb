#include "agent/mcp/jsonrpc.h"

#include <nlohmann/json.hpp>

#include "agent/json/write.h"

namespace ostrel::mcp {

std::optional<std::string> errorLine(std::string_view idText, int code, const std::string& message) {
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

std::string resultLine(std::string_view idText, std::string&& resultText) {
    std::string before;
    before.reserve(kResultHead.size() + idText.size() + kResultMiddle.size());
    before.append(kResultHead).append(idText).append(kResultMiddle);
    // A reply read from the app has room behind it: the read buffer's spare capacity.
    resultText.reserve(before.size() + resultText.size() + kResultTail.size());
    resultText.insert(0, before);
    resultText.append(kResultTail);
    return resultText;
}

}  // namespace ostrel::mcp
