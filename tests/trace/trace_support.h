#pragma once
// Reading a trace file in the tests.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace ostrel::test {

// Each line of the file parsed; a line that is not JSON is a discarded value.
inline std::vector<nlohmann::json> traceLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::string text = readFile(path);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
    if (start < text.size()) lines.push_back(nlohmann::json::parse(text.substr(start), nullptr, false));
    return lines;
}

// Whether a text is a UTC time in ISO 8601 with milliseconds: 2026-12-20T10:24:51.007Z.
inline bool isIsoTime(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) return false;
    return true;
}

}  // namespace ostrel::test
