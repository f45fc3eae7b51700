// korvel::engine limits: every depth and size bound of the engine in one place, so that what keeps
// a template from exhausting the native stack or memory can be read and reviewed together. The
// bounds in `detail` are internal to the engine; the others are part of what callers may rely on.
#pragma once

#include <cstddef>

namespace korvel::engine {

// Largest text the engine builds for one value: display forms, concatenations, repetitions.
inline constexpr std::size_t kMaxDisplayBytes = std::size_t{64} << 20;
// Largest string or sequence that `*` repetition and `+` may build (64 MiB / 8 Mi items).
inline constexpr std::size_t kMaxRepeatBytes = kMaxDisplayBytes;
inline constexpr std::size_t kMaxRepeatItems = std::size_t{8} << 20;
// Default bound on the text one rendering may produce (256 MiB).
inline constexpr std::size_t kMaxOutputBytes = std::size_t{256} << 20;

namespace detail {

// Nesting of statements and bracketed or prefixed expressions the parser accepts.
inline constexpr int kMaxNesting = 64;
// Height of an expression tree (long operator or filter chains) the parser accepts.
inline constexpr int kMaxExprHeight = 256;
// Open brackets the lexer tracks at once; deeper nesting is a syntax error.
inline constexpr std::size_t kMaxBrackets = 1024;
// Nested macro, caller and recursive-loop calls at render time.
inline constexpr int kMaxCallDepth = 100;
// Steps (bodies run, calls made) between two questions to an interrupt check.
inline constexpr unsigned kInterruptCheckSteps = 4096;
// Native stack a rendering may use before it fails instead of going deeper.
inline constexpr std::size_t kMaxStackBytes = std::size_t{1} << 20;
// Deepest nesting of sequences and maps that display, JSON text, equality and ordering walk;
// deeper values are cut short instead of exhausting the stack.
inline constexpr int kMaxValueDepth = 200;
// Deepest nesting the serializing filters (tojson, pprint...) walk before they refuse a value.
inline constexpr int kMaxSerializeDepth = 512;
// Most integers range() yields.
inline constexpr long long kMaxRangeItems = 100000;
// How much of an expression an undefined-value error quotes: the lookup chain it walks at most
// this deep, the text cut at this many characters (the message is for a person reading one line).
inline constexpr int kMaxUndefinedSourceDepth = 16;
inline constexpr std::size_t kMaxUndefinedSourceChars = 120;

}  // namespace detail
}  // namespace korvel::engine
