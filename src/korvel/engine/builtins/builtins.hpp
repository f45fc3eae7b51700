// korvel::engine::builtins — the built-in filters, tests and functions (range, namespace, upper,
// join, ...). The registry fills the tables of detail::builtin_tables() through these three entry
// points; the engine's core declares that function and never includes the built-ins.
#pragma once

#include "korvel/engine/function.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine::builtins {

void register_filters(FilterTable& filters);
void register_tests(TestTable& tests);
void register_functions(FunctionTable& functions);

}  // namespace korvel::engine::builtins
