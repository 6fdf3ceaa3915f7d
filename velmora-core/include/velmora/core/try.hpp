// Early return of an error from a std::expected, so the happy path reads straight down.
//
//   VELMORA_TRY(write_all(fd, bytes));            // expected<void, E>
//   VELMORA_TRY_ASSIGN(auto text, read_file(p));  // expected<T, E>
//
// The error converts to the enclosing function's error type through std::unexpected, so a
// platform call's std::error_code passes up as a core::Error.
#pragma once

#include <expected>
#include <utility>

#define VELMORA_CONCAT_INNER(a, b) a##b
#define VELMORA_CONCAT(a, b) VELMORA_CONCAT_INNER(a, b)

#define VELMORA_TRY(expr)                                                                         \
    do {                                                                                          \
        auto&& velmora_try_result_ = (expr);                                                      \
        if (!velmora_try_result_) return std::unexpected(std::move(velmora_try_result_).error()); \
    } while (0)

#define VELMORA_TRY_ASSIGN_IMPL(tmp, decl, expr)              \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)

#define VELMORA_TRY_ASSIGN(decl, expr) \
    VELMORA_TRY_ASSIGN_IMPL(VELMORA_CONCAT(velmora_try_, __LINE__), decl, expr)
