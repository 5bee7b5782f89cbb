// The rewrite of the app's reply for our output: every escaped slash becomes a slash and no
// other byte changes. Checked against a reference walk that follows strings and escapes
// itself, and by reading both texts: they hold the same value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/json/write.h"
#include "fuzz/json_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ostrel::fuzz::judge(text).valid) return 0;  // only valid JSON is ever rewritten
    std::string rewritten(text);
    ostrel::json::unescapeSlashes(rewritten);
    if (rewritten != ostrel::fuzz::withoutEscapedSlashes(text)) std::abort();
    if (ostrel::fuzz::referenceValue(rewritten) != ostrel::fuzz::referenceValue(text)) std::abort();
    return 0;
}
