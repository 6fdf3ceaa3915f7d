// VELMORA_UNREACHABLE("why"): a broken invariant, a bug in this program and never a
// consequence of input. It says where and why, then aborts; errors that input can cause are
// values (core::Error), never this.
#pragma once

namespace velmora::core {

[[noreturn]] void unreachable(const char* why, const char* file, int line) noexcept;

}  // namespace velmora::core

#define VELMORA_UNREACHABLE(why) ::velmora::core::unreachable((why), __FILE__, __LINE__)
