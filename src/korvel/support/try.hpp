// KV_TRY / KV_CHECK: early return of a failed std::expected inside a function that itself returns
// a std::expected with the same error type, so that code with many fallible steps reads straight
// through. Shared by every library of the project (the engine, the renderer, the composition
// pipeline); header-only, with no library of its own. Both are GNU statement expressions, which
// GCC and Clang (Apple's too) accept.
#pragma once

#include <expected>
#include <utility>

// Yields the value of a std::expected, or returns its error from the enclosing function.
#define KV_TRY(...)                                                       \
  __extension__({                                                         \
    auto&& kv_try_r_ = (__VA_ARGS__);                                     \
    if (!kv_try_r_) return std::unexpected(std::move(kv_try_r_.error())); \
    std::move(*kv_try_r_);                                                \
  })

// Returns the error of a std::expected<void> (or of any whose value is not needed).
#define KV_CHECK(...)                                                         \
  do {                                                                        \
    auto&& kv_check_r_ = (__VA_ARGS__);                                       \
    if (!kv_check_r_) return std::unexpected(std::move(kv_check_r_.error())); \
  } while (0)
