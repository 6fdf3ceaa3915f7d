// The JDK peer of these tests, run with the JVM options the comparisons need.
#pragma once

#include <string>
#include <vector>

#include "velmora/testing/process.hpp"

namespace velmora::java_properties::test {

// Stored documents end lines with CR LF, and dates print in UTC, as the game's server does it.
inline testing::ProcessResult run_peer(const std::string& mode, const std::string& input) {
    return testing::run_process({VELMORA_JAVA, "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-Dline.separator=\r\n",
                                 "-Duser.timezone=UTC", "-cp", VELMORA_JAVA_CLASSES, "PropertiesPeer", mode},
                                input);
}

inline bool have_java() { return std::string(VELMORA_JAVA).size() > 0; }

inline std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

inline std::string from_hex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace velmora::java_properties::test
