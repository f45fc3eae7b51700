// korvel::engine::State — filters, tests, calls, methods, lookups and formatting as the rendering
// state offers them to built-ins, the formatter and callbacks.
#include "korvel/engine/state.hpp"

#include "korvel/engine/environment.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/output.hpp"
#include "korvel/engine/value_ops.hpp"

namespace korvel::engine {

// Only a pointer to the environment is kept, so the environment must outlive this State.
State::State(const Environment& env, EscapeChoice escape, std::string template_name)
    : env_(&env), escape_(std::move(escape)), template_name_(std::move(template_name)) {}

// An unknown name fails with UnknownFilter carrying the name; a found filter's result, success or
// error, is handed with the name and arguments to bounded_filter_result before it returns.
Result<Value> State::apply_filter(std::string_view name, std::span<const Value> args,
                                  const Kwargs& kwargs) {
  const FilterFn* f = env_->find_filter(name);
  if (!f) return fail(ErrorKind::UnknownFilter, std::string(name));
  return bounded_filter_result(name, args, kwargs, (*f)(*this, args, kwargs));
}

// Looked up like filters, but the test's result is returned unchanged.
Result<bool> State::perform_test(std::string_view name, std::span<const Value> args,
                                 const Kwargs& kwargs) {
  const TestFn* t = env_->find_test(name);
  if (!t) return fail(ErrorKind::UnknownTest, std::string(name));
  return (*t)(*this, args, kwargs);
}

// Only objects can be called; an undefined callee gives a bare UndefinedError, and anything else
// names its kind.
Result<Value> State::call(const Value& callable, std::span<const Value> args,
                          const Kwargs& kwargs) {
  if (Object* o = callable.as_object()) return o->call(*this, args, kwargs);
  if (callable.is_undefined()) return fail(ErrorKind::UndefinedError);
  return fail(ErrorKind::InvalidOperation,
              std::string(kind_name(callable.kind())) + " is not callable");
}

// When the object's own call_method returns an error, that error is dropped and lookup falls
// through to the undefined check and the callback.
Result<Value> State::call_method(const Value& value, std::string_view method,
                                 std::span<const Value> args, const Kwargs& kwargs) {
  if (Object* o = value.as_object()) {
    if (auto r = o->call_method(*this, method, args, kwargs)) return std::move(*r);
  }
  if (value.is_undefined()) return fail(ErrorKind::UndefinedError);
  auto no_method = [&] {
    std::string kind(value.is_object() ? value.as_object()->type_name() : kind_name(value.kind()));
    return kind + " has no method named " + std::string(method);
  };
  // A callback's UnknownMethod error without detail is replaced by one naming the type and method;
  // any other result, success or error, is returned as is.
  if (const UnknownMethodCallback* cb = env_->unknown_method_callback()) {
    auto r = (*cb)(*this, value, method, args);
    if (!r && r.error().kind() == ErrorKind::UnknownMethod && !r.error().detail()) {
      return fail(ErrorKind::UnknownMethod, no_method());
    }
    return r;
  }
  return fail(ErrorKind::UnknownMethod, no_method());
}

// An undefined receiver fails here, before the value's own attribute lookup runs.
Result<Value> State::get_attr(const Value& value, std::string_view name) {
  if (value.is_undefined()) return fail(ErrorKind::UndefinedError);
  return value.get_attr(name);
}

Result<Value> State::get_item(const Value& value, const Value& key) {
  if (value.is_undefined()) return fail(ErrorKind::UndefinedError);
  return value.get_item(key);
}

// Formatting goes through the environment's formatter, which receives this State so it can reach
// filters and calls.
Result<void> State::format(Output& out, const Value& value) {
  return env_->formatter()(out, *this, value);
}

}  // namespace korvel::engine
