#include "platform/plist_library.h"

#include <cstdint>

#include "platform/regular_file.h"

namespace ostrel::platform {

namespace {

// Far more than an Info.plist or an app's preferences hold; the file is read whole, so a
// larger one (or one that is no regular file: a FIFO would never end) is not read at all.
constexpr size_t kLargestPlist = 8 * 1024 * 1024;

}  // namespace

plist_t readPlistFile(const std::string& path) {
    auto data = readRegularFile(path, kLargestPlist);
    if (!data || data->empty()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    return root;
}

}  // namespace ostrel::platform
