// Internal to the engine: what strict undefined values need besides the checks in the evaluator.
// With Environment::set_strict_undefined on, a template that prints an undefined value, iterates
// it, computes or compares with it, or hands it to any filter but `default` fails with
// UndefinedError naming the expression that gave it ("'verison' is undefined"). A truth test,
// `is defined`, `is undefined` and `default` still take it, so optional variables stay possible.
#pragma once

#include <string>
#include <string_view>

#include "korvel/engine/ast.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine::detail {

// The expression as the template wrote it, for the message: `name`, `a.b`, `a["k"]`, `a[0]`,
// `a|first`, `f()`; empty for anything else (a literal, arithmetic, an inline if).
std::string undefined_source(const Expr* e);

// UndefinedError with the detail "'{source}' is undefined", or "value is undefined" when the
// source cannot be named (`e` may be null).
Error strict_undefined_error(const Expr* e);

// Whether strict mode refuses `value`, the result of `e`: an undefined value, except the one an
// inline if without else yields when its test is false (as in Jinja2, that is no variable's).
bool strictly_undefined(const Expr* e, const Value& value) noexcept;

// The filters meant for a value that may be undefined: `default` and its short name `d`.
bool takes_undefined(std::string_view filter_name) noexcept;

}  // namespace korvel::engine::detail
