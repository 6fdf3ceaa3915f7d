// Numbers in the Prometheus text: the shortest decimal that reads back as the same double,
// never with an exponent, without a fraction when whole (20, 19.5, 0.001).
#pragma once

#include <string>

namespace velmora::server::api {

// Finite values only; NaN and the infinities are written as the exposition format spells them.
[[nodiscard]] std::string prometheus_number(double value);

}  // namespace velmora::server::api
