// The capture file name rule: a fixed 31-byte pattern holding a valid UTC date and time.
#include <string_view>

#include "velmora/capture/capture_file.hpp"

namespace velmora::capture {

namespace {

// Checks a name from the outside in: length and fixed text first, then digits, then calendar and
// clock ranges, so each step can rely on the ones before it.
bool all_digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Needs digits only, which the caller has checked; at most four are passed, so the value cannot
// overflow.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

int days_in_month(int year, int month) {
    switch (month) {
        case 2:
            // Century years are leap only when divisible by 400: 2000 gives 29, 1900 gives 28.
            return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

}  // namespace

bool is_capture_file_name(std::string_view name) {
    if (name.size() != 31 || !name.starts_with("profile-") || !name.ends_with("Z.vmperf"))
        return false;
    // The 8-byte prefix and 8 date digits fill positions 0 to 15, so the separator is at 16 and
    // the time starts at 17.
    if (name[16] != '-') return false;
    const auto date = name.substr(8, 8);
    const auto time = name.substr(17, 6);
    if (!all_digits(date) || !all_digits(time)) return false;
    const int year = number(date.substr(0, 4));
    const int month = number(date.substr(4, 2));
    const int day = number(date.substr(6, 2));
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    // Seconds stop at 59, so a leap second written as 60 is rejected.
    return number(time.substr(0, 2)) <= 23 && number(time.substr(2, 2)) <= 59 &&
           number(time.substr(4, 2)) <= 59;
}

}  // namespace velmora::capture
