#pragma once
// The tool result the relay benchmarks carry: a screenshot of 6 MiB of base64 text, as
// the app answers it, without its line feed.

#include <cstddef>
#include <string>

namespace ostrel::bench {

inline constexpr size_t kImageBytes = 6 << 20;

inline std::string screenshotResult() {
    std::string image;
    image.reserve(kImageBytes);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < kImageBytes; ++i) image.push_back(alphabet[(i * 7919 + i / 64) % 64]);
    return R"({"content":[{"type":"text","text":"Safari, front window at /Applications/Safari.app"},)"
           R"({"type":"image","mimeType":"image/png","data":")" +
           image + R"("}],"isError":false})";
}

}  // namespace ostrel::bench
