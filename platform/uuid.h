#pragma once
// UUIDs as text, and new random ones.

#include <cstdint>
#include <span>
#include <string>

namespace ostrel::platform {

// The canonical form of the 16 bytes, in order, with upper-case digits:
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string uuidText(std::span<const std::uint8_t, 16> bytes);

// A new random version-4 UUID in its canonical upper-case form.
std::string randomUuid();

}  // namespace ostrel::platform
