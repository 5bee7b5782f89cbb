#pragma once
// JSON-RPC 2.0 framing of our answers: one line each, the id as the bytes it came as.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mcp {

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidRequest = -32600;

// The result shape and its line feed, from the compact texts of the id and the result:
// assembled around the result in its own buffer, so that a result passed through from the
// app is neither parsed into a tree nor copied again.
std::string resultLine(std::string_view idText, std::string&& resultText);
// The same around a result that stays where it is (the catalogue): one buffer, one copy.
std::string resultLine(std::string_view idText, std::string_view resultText);

// The error shape and its line feed; nothing when the message cannot be written as JSON.
std::optional<std::string> errorLine(std::string_view idText, int code, const std::string& message);

}  // namespace ostrel::mcp
