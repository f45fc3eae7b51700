// Internal to the engine: detail::MacroObject, the value a `{% macro %}` binds — callable through
// the evaluator that defined it, with the attributes Jinja2's macros have (name, arguments,
// catch_kwargs, catch_varargs, caller) and the bindings of the scopes it was defined in.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/ast.hpp"
#include "korvel/engine/evaluator.hpp"
#include "korvel/engine/frame.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/state.hpp"

namespace korvel::engine::detail {

class MacroObject final : public Object, public std::enable_shared_from_this<MacroObject> {
 public:
  MacroObject(const MacroDef* def, Frame* root) : def(def), closure(root) {}
  std::string_view type_name() const override { return "macro"; }
  bool is_callable() const override { return true; }
  Result<Value> call(State& state, std::span<const Value> args, const Kwargs& kwargs) override {
    if (!state.evaluator())
      return fail(ErrorKind::InvalidOperation, "macro called outside rendering");
    return state.evaluator()->call_macro(*this, args, kwargs);
  }
  Value get_attr(std::string_view name) const override {
    if (name == "name") return Value::borrowed_string(def->name);
    if (name == "arguments") {
      std::vector<Value> names;
      for (const auto& p : def->params) names.push_back(Value::borrowed_string(p.name));
      return Value::from_seq(std::move(names));
    }
    if (name == "catch_kwargs") return Value::from_bool(def->uses_kwargs);
    if (name == "catch_varargs") return Value::from_bool(def->uses_varargs);
    if (name == "caller") return Value::from_bool(def->uses_caller);
    return Value();
  }
  std::optional<Result<Value>> call_method(State&, std::string_view, std::span<const Value>,
                                           const Kwargs&) override {
    return std::nullopt;
  }
  void write_display(std::string& out) const override {
    out += "<macro ";
    out += def->name;
    out += '>';
  }

  const MacroDef* def;
  // Bindings of the enclosing scopes when the macro was defined below the top level.
  mutable Frame closure;
  bool has_closure = false;
};

}  // namespace korvel::engine::detail
