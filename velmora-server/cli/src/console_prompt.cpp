// Console questions for set-up commands: a line with a default, and yes or no.
#include "console_prompt.hpp"

#include <istream>
#include <ostream>

#include "velmora/core/utf8.hpp"

namespace velmora::server::cli {

namespace {
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}
}  // namespace

std::string prompt_line(std::istream& in, std::ostream& out, bool interactive,
                        std::string_view question, std::string_view fallback) {
    if (!interactive) return std::string(fallback);
    if (fallback.empty())
        out << question << ": ";
    else
        out << question << " [" << fallback << "]: ";
    out.flush();
    std::string line;
    // Nothing read, or bytes that are no text, leave the default standing.
    if (!std::getline(in, line) || !core::is_valid_utf8(line)) return std::string(fallback);
    const auto answer = trim(line);
    return answer.empty() ? std::string(fallback) : std::string(answer);
}

bool prompt_yes_no(std::istream& in, std::ostream& out, bool interactive, std::string_view question,
                   bool fallback) {
    const std::string text = std::string(question) + (fallback ? " (Y/n)" : " (y/N)");
    const auto answer = prompt_line(in, out, interactive, text, "");
    if (answer.empty()) return fallback;
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace velmora::server::cli
