/*
 * Grows, fills and pads the buffer that simdjson parses from. makeRoom does the allocating; assign
 * empties the buffer, asks it for room, copies the text in and zeroes the padding.
 */
#include "agent/link/read_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <simdjson.h>

namespace ostrel::link {

bool makeRoom(ReadBuffer& buffer, size_t room) {
    if (buffer.capacity - buffer.size >= room) return true;
    constexpr size_t kLargest = std::numeric_limits<size_t>::max() / 2 - simdjson::SIMDJSON_PADDING;
    // Compared by subtraction, as buffer.size + room could wrap round.
    if (room > kLargest - buffer.size) return false;
    // Twice the old capacity or just enough, whichever is more: 100 bytes held in 128 with 60
    // wanted gives max(256, 160) = 256.
    const size_t capacity = std::max(std::min(buffer.capacity * 2, kLargest), buffer.size + room);
    // realloc moves a large block by remapping its pages, neither copying nor touching them.
    void* grown = std::realloc(buffer.bytes.get(), capacity + simdjson::SIMDJSON_PADDING);
    if (!grown) return false;
    static_cast<void>(buffer.bytes.release());  // realloc has freed or kept it
    buffer.bytes.reset(static_cast<char*>(grown));
    buffer.capacity = capacity;
    return true;
}

bool assign(ReadBuffer& buffer, std::string_view text) {
    buffer.size = 0;
    buffer.mayHold = {};
    if (!makeRoom(buffer, text.size())) return false;
    if (!text.empty()) std::memcpy(buffer.bytes.get(), text.data(), text.size());
    buffer.size = text.size();
    zeroPadding(buffer);
    return true;
}

void zeroPadding(ReadBuffer& buffer) {
    // Assigning empty text to a new buffer allocates nothing, so there may be no bytes to pad.
    if (buffer.bytes) std::memset(end(buffer), 0, simdjson::SIMDJSON_PADDING);
}

}  // namespace ostrel::link
