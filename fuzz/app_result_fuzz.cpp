// A tool result as the MCP relay passes it on, from the reader's buffer with what the reader
// notes about it. The fallback exactly when the reference finds no object (but for a
// byte-order mark, which is mended away); otherwise the same value on one line, without
// carriage returns or spaces around it, and byte for byte the app's own but for its escaped
// slashes when nothing needed mending. What the reader notes changes nothing but the work,
// and the check that builds no tree never takes a text that the reference rejects.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/json/lookup.h"
#include "agent/link/read_buffer.h"
#include "agent/mcp/relay.h"
#include "fuzz/json_oracle.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

// The bytes passed on, from a buffer kept from one input to the next, as the session keeps it.
std::optional<std::string> passedOn(std::string_view text, bool noted) {
    static ostrel::mcp::AnswerReaders readers;
    static ostrel::link::ReadBuffer buffer;
    if (!ostrel::link::assign(buffer, text)) std::abort();
    if (noted)
        buffer.mayHold = {std::memchr(text.data(), '\\', text.size()) != nullptr,
                          std::memchr(text.data(), '\r', text.size()) != nullptr};
    auto out = ostrel::mcp::answerObjectText(readers, buffer);
    if (!out) return std::nullopt;
    return std::string(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\n') != std::string_view::npos) return 0;  // the reader ends the line there
    const bool mark = text.starts_with(kByteOrderMark);
    // The reference, like our reader, passes over one byte-order mark at the very start.
    const ostrel::fuzz::Verdict verdict = ostrel::fuzz::judge(text);

    {
        static simdjson::ondemand::parser checker;
        const simdjson::padded_string padded(text);
        const bool backslash = text.find('\\') != std::string_view::npos;
        if (ostrel::json::isPaddedObject(checker, padded, backslash) && (mark || !verdict.object)) std::abort();
    }

    const auto out = passedOn(text, true);
    if (out != passedOn(text, false)) std::abort();
    if (out.has_value() != verdict.object) std::abort();
    if (!out) return 0;
    if (out->find_first_of("\r\n") != std::string::npos || trimmed(*out) != *out) std::abort();
    if (out->starts_with(kByteOrderMark)) std::abort();
    // Mended surrogates read differently in the reference; everything else is the same value.
    if (verdict.surrogateEscapes == 0 && ostrel::fuzz::referenceValue(*out) != ostrel::fuzz::referenceValue(text))
        std::abort();
    if (!mark && verdict.surrogateEscapes == 0 && text.find('\r') == std::string_view::npos &&
        *out != ostrel::fuzz::withoutEscapedSlashes(trimmed(text)))
        std::abort();
    return 0;
}
