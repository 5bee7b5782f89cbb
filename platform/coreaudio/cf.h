#pragma once
// The few CoreFoundation pieces the audio-server plug-in interface uses: constant strings
// (handed out as they are, so release does nothing), UUID bytes and their comparison.

#include <cstdint>
#include <cstring>

using CFTypeRef = const void*;
using CFAllocatorRef = const void*;
using CFDictionaryRef = const void*;
using CFPropertyListRef = const void*;

// A string that lives as long as the process: a literal with static storage.
struct CFConstantString {
    const char* text;
};
using CFStringRef = const CFConstantString*;

// Exact, case-sensitive comparison; a null string equals nothing.
inline bool cfStringEquals(CFStringRef a, CFStringRef b) {
    if (!a || !b) return false;
    return a == b || std::strcmp(a->text, b->text) == 0;
}

inline const char* cfStringText(CFStringRef s) { return s ? s->text : nullptr; }

// Every string handed across the interface is a constant, and releasing a constant has no effect.
inline void CFRelease(CFTypeRef) {}

// The 16 bytes of a UUID, in order, passed by value across the interface.
struct CFUUIDBytes {
    std::uint8_t bytes[16];
};

// A UUID as handed to a factory: the object is its bytes.
using CFUUIDRef = const CFUUIDBytes*;

inline bool uuidBytesEqual(const CFUUIDBytes& a, const CFUUIDBytes& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}
