/*
 * Reads and writes float WAVE files through memory: the reader loads the whole file and walks its
 * chunks until it reaches the sample data, and the writer builds the complete file in a string
 * before opening the target. Header numbers are taken apart and put together byte by byte, while
 * samples are copied as they lie in memory, which matches the file's byte order on little-endian
 * machines.
 */
#include "tools/mic-host/wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/regular_file.h"

namespace ostrel::michost {

namespace {

// The most a RIFF file's 32-bit sizes can describe.
constexpr size_t kLargestWav = 0xFFFFFFFFu;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
// overflow. The bytes 80 BB 00 00 give 48000.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, std::uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

}  // namespace

bool readFloatWav(const std::string& path, Sound* sound, std::string* error) {
    // A folder, a FIFO or a device where the sound was expected is refused, not waited on
    // or read for ever.
    std::optional<std::string> contents = platform::readRegularFile(path, kLargestWav);
    if (!contents) {
        *error = "cannot read " + path;
        return false;
    }
    const std::string& file = *contents;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    // The length is tested first so that the comparisons stay inside the file. The RIFF size in
    // bytes 4 to 7 is not consulted; the real file length sets the bounds.
    if (file.size() < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        *error = path + " is not a WAVE file";
        return false;
    }
    bool haveFormat = false;
    std::uint16_t format = 0, bits = 0;
    // Continues only while a whole 8-byte chunk header is left; fewer trailing bytes are ignored.
    for (size_t at = 12; at + 8 <= file.size();) {
        const unsigned char* chunk = bytes + at;
        const std::uint64_t size = le32(chunk + 4);
        const size_t body = at + 8;
        // Compared with what remains, not added to the offset; body is at most the file's size, so
        // the subtraction cannot wrap.
        if (size > file.size() - body) {
            *error = path + " has a truncated chunk";
            return false;
        }
        // The fields read here reach up to byte 15 of the chunk, hence the minimum of 16. They go
        // straight into the caller's Sound, so a later failure can leave it with a rate and
        // channels but no samples.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = le16(bytes + body);
            sound->channels = le16(bytes + body + 2);
            sound->sampleRate = le32(bytes + body + 4);
            bits = le16(bytes + body + 14);
            // The extensible format keeps the real one in the first two bytes of its subformat.
            if (format == kFormatExtensible && size >= 26) format = le16(bytes + body + 24);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format must come before the data, since nothing else tells how to read the
            // samples.
            if (!haveFormat || format != kFormatFloat || bits != 32 || sound->channels == 0) {
                *error = path + " does not hold 32-bit float samples";
                return false;
            }
            // Bytes beyond the last whole sample are dropped: a size of 10 gives 2 samples.
            sound->samples.resize(size / sizeof(float));
            // Copied with memcpy because chunks start at even offsets, which need not be aligned
            // for a float.
            std::memcpy(sound->samples.data(), bytes + body, sound->samples.size() * sizeof(float));
            return true;
        }
        // A chunk at 12 with 5 bytes has its body at 20, so the next one starts at 26.
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    *error = path + " has no sample data";
    return false;
}

bool writeFloatWav(const std::string& path, const Sound& sound, std::string* error) {
    const std::uint32_t dataSize = std::uint32_t(sound.samples.size() * sizeof(float));
    const std::uint16_t blockAlign = std::uint16_t(sound.channels * sizeof(float));
    std::string out = "RIFF";
    // Counts everything after the first 8 bytes: "WAVE", then the fmt, fact and data chunks with
    // their headers. That is 50 plus the data, so 1,000 mono samples give 4050. Adding or resizing
    // a chunk means changing this sum.
    put32(out, 4 + (8 + 18) + (8 + 4) + (8 + dataSize));
    out += "WAVEfmt ";
    // The 16 basic bytes plus a 2-byte extension length, written as 0 below.
    put32(out, 18);
    put16(out, kFormatFloat);
    put16(out, std::uint16_t(sound.channels));
    put32(out, sound.sampleRate);
    put32(out, sound.sampleRate * blockAlign);
    put16(out, blockAlign);
    put16(out, 32);
    put16(out, 0);
    out += "fact";  // non-PCM formats carry their frame count
    put32(out, 4);
    // A channel count of 0 is treated as 1 to avoid dividing by zero.
    put32(out, std::uint32_t(sound.samples.size() / (sound.channels ? sound.channels : 1)));
    out += "data";
    put32(out, dataSize);
    out.append(reinterpret_cast<const char*>(sound.samples.data()), dataSize);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), std::streamsize(out.size()));
    file.close();  // what is still buffered may fail only here
    // A failed open, write or close each leaves the stream in a failed state, so this one test
    // covers them all.
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace ostrel::michost
