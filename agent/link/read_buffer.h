#pragma once
// Bytes read from the app, with simdjson's padding free behind them. The memory is kept
// from one answer to the next and grows by doubling, and it is never filled in advance: a
// page counts against the process only once bytes are read into it.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "agent/json/write.h"

namespace ostrel::link {

struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

struct ReadBuffer {
    std::unique_ptr<char, FreeBytes> bytes;
    size_t size = 0;      // bytes held
    size_t capacity = 0;  // bytes that fit, the padding behind them not counted
    // What the bytes held may hold (json::outputPart): their reader notes it while each
    // piece is fresh in the cache; anything else that fills the buffer knows nothing.
    json::MayHold mayHold;
};

// Room for `room` bytes behind those held, with the padding behind them; false when the
// memory cannot be had (a process limit, an answer too large to hold), the buffer then
// as it was.
bool makeRoom(ReadBuffer& buffer, size_t room);

// The contents replaced by `text`, which must not lie in the buffer; false as for makeRoom.
bool assign(ReadBuffer& buffer, std::string_view text);

// The padding behind the contents set to zeros: what simdjson may read past the end.
void zeroPadding(ReadBuffer& buffer);

inline std::string_view view(const ReadBuffer& buffer) { return {buffer.bytes.get(), buffer.size}; }
inline char* end(ReadBuffer& buffer) { return buffer.bytes.get() + buffer.size; }

}  // namespace ostrel::link
