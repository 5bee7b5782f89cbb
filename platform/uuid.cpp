/*
 * Turns 16 bytes into hexadecimal text, and for a new UUID fills such bytes from
 * std::random_device and sets the version and variant bits before the text is made.
 */
#include "platform/uuid.h"

#include <array>
#include <random>

namespace ostrel::platform {

std::string uuidText(std::span<const std::uint8_t, 16> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string randomUuid() {
    std::random_device source;
    std::array<uint8_t, 16> bytes;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = source();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // Only the high four bits are replaced: 0xE7 becomes 0x47.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF, and the first digit is 8, 9, A or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuidText(bytes);
}

}  // namespace ostrel::platform
