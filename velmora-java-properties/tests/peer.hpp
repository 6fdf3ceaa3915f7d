// The JDK peer of these tests, run with the JVM options the comparisons need.
#pragma once

#include <string>
#include <vector>

#include "velmora/testing/hex.hpp"
#include "velmora/testing/process.hpp"

namespace velmora::java_properties::test {

using velmora::testing::lines_of;
using velmora::testing::to_hex;
inline std::string from_hex(std::string_view text) {
    return velmora::testing::from_hex_text(text);
}

// Stored documents end lines with CR LF, and dates print in UTC, as the game's server does it.
inline testing::ProcessResult run_peer(const std::string& mode, const std::string& input) {
    return testing::run_process(
        {VELMORA_JAVA, "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-Dline.separator=\r\n",
         "-Duser.timezone=UTC", "-cp", VELMORA_JAVA_CLASSES, "PropertiesPeer", mode},
        input);
}

inline bool have_java() {
    return std::string(VELMORA_JAVA).size() > 0;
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

}  // namespace velmora::java_properties::test
