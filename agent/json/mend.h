#pragma once
// simdjson's DOM parser rejects some texts that are valid JSON: lone surrogate escapes
// (JavaScript writes one when a text is cut inside an emoji), integers beyond 64 bits,
// numbers beyond the range of a double, and a leading byte-order mark. A text it rejects
// is mended and read again:
// - a lone surrogate escape reads as U+FFFD, and is passed on as \ufffd;
// - a byte-order mark at the very start is ignored;
// - a number it cannot hold reads as a near double that it can (1E400 as 1e308), which is
//   what a described tool argument then shows; where a received value is passed on (tool
//   arguments, ids, the app's reply), its own bytes are, every digit kept.
// Nesting deeper than simdjson's 1024 levels stays unread: RFC 8259 lets a reader limit it.
// Of duplicate member names, lookups find the first; bytes passed on keep them all.
// Every change keeps the length, so an offset into the mended text is the same offset
// into the received one.

#include <string>
#include <string_view>

namespace ostrel::json {

// The text with each lone surrogate escape as \ufffd and a leading byte-order mark as
// three spaces; the rest byte for byte.
std::string mendedText(std::string_view text);

// Rewrites each valid number that simdjson cannot hold into a near value that it can,
// padded with spaces to the same length; reports whether it changed any.
bool holdNumbers(std::string& text);

}  // namespace ostrel::json
