// korvel::engine::builtins registry — fills the engine's name tables with every built-in filter,
// test and function (Jinja2's FILTERS / TESTS / DEFAULT_NAMESPACE). Entry points: register_filters,
// register_tests, register_functions, and detail::builtin_tables(), the shared tables the core
// declares (environment_data.hpp) and every environment starts from.
#include "korvel/engine/builtins/builtins.hpp"
#include "korvel/engine/builtins/families.hpp"
#include "korvel/engine/environment_data.hpp"

namespace korvel::engine::builtins {

void register_filters(FilterTable& filters) {
  detail::add_text_filters(filters);
  detail::add_layout_filters(filters);
  detail::add_sequence_filters(filters);
  detail::add_number_filters(filters);
  detail::add_serialize_filters(filters);
}

void register_tests(TestTable& tests) { detail::add_tests(tests); }

void register_functions(FunctionTable& functions) { detail::add_functions(functions); }

}  // namespace korvel::engine::builtins

namespace korvel::engine {

namespace detail {
namespace {
// Fills a table before the index over it is built (a member initializer runs first).
template <class Table>
Table registered(void (*fill)(Table&)) {
  Table t;
  fill(t);
  return t;
}
}  // namespace

BuiltinTables::BuiltinTables()
    : filters(registered(&builtins::register_filters)),
      tests(registered(&builtins::register_tests)),
      functions(registered(&builtins::register_functions)) {}

const BuiltinTables& builtin_tables() {
  // Built on first use and read-only afterwards, so environments share it without copying.
  static const BuiltinTables tables;
  return tables;
}
}  // namespace detail

}  // namespace korvel::engine
