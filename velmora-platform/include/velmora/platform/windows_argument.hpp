// One argument of a Windows command line, quoted so that CommandLineToArgvW (and the C
// runtime's parser) give it back unchanged: backslashes are literal except before a quote,
// so those before an embedded quote and those at the end (a folder like C:\ or \\?\C:\) are
// doubled. Text of any width, for the wide lines we start programs with and the UTF-8 ones
// we write into files.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

template <class Char>
[[nodiscard]] std::basic_string<Char> quote_windows_argument(std::basic_string_view<Char> arg) {
    std::basic_string<Char> out;
    out.reserve(arg.size() + 2);
    out += Char('"');
    std::size_t backslashes = 0;
    for (const Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        out.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, Char('\\'));
    out += Char('"');
    return out;
}

}  // namespace velmora::platform
