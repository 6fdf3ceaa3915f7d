// Numbers written the way the Prometheus text shows them.
#include "velmora/server/api/prometheus_number.hpp"

#include <charconv>
#include <cmath>

namespace velmora::server::api {

std::string prometheus_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The largest double has 309 integer digits; the smallest shortest form about 330 places.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, result.ptr);
}

}  // namespace velmora::server::api
