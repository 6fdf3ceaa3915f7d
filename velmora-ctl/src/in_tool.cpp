// The composite commands whose loops are not part of this build yet: each answers with a
// plain failure naming itself, so a script sees a clear refusal rather than a wrong reply.
#include "velmora/ctl/in_tool.hpp"

#include <fmt/format.h>

namespace velmora::ctl {
namespace {

Outcome not_yet(std::string_view name) {
    return std::unexpected(
        plain_failure(fmt::format("velmora-ctl does not carry out {} yet", name)));
}

}  // namespace

Outcome wait_ready(ControlSession&, double) {
    return not_yet("wait-ready");
}
Outcome hunt(ControlSession&, std::int64_t, double) {
    return not_yet("hunt");
}
Outcome collect(ControlSession&, double) {
    return not_yet("collect");
}
Outcome interact_entity(ControlSession&, std::int64_t) {
    return not_yet("interact-entity");
}
Outcome logs(ControlSession&, std::span<const std::string>) {
    return not_yet("logs");
}

}  // namespace velmora::ctl
