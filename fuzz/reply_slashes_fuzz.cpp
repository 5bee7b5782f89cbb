// The rewrite of the app's reply for our output: every escaped slash becomes a slash and no
// other byte changes. Checked against a reference walk that follows strings and escapes
// itself, and by reading both texts: they hold the same value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/json/write.h"
#include "fuzz/json_oracle.h"

namespace {

// The input with each escaped slash written as a slash, found by following the grammar.
std::string expectedRewrite(std::string_view text) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != '/') out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        if (c == '"') inString = !inString;
        out.push_back(c);
    }
    return out;
}

ostrel::fuzz::Reference read(std::string_view text) {
    int surrogates = 0;
    return ostrel::fuzz::Reference::parse(ostrel::fuzz::detail::referenceText(text, surrogates));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ostrel::fuzz::judge(text).valid) return 0;  // only valid JSON is ever rewritten
    std::string rewritten(text);
    ostrel::json::unescapeSlashes(rewritten);
    if (rewritten != expectedRewrite(text)) std::abort();
    if (read(rewritten) != read(text)) std::abort();
    return 0;
}
