// korvel::engine::Object — default behaviour of engine objects, the namespace object and the
// function value.
#include "korvel/engine/object.hpp"

#include "korvel/engine/state.hpp"
#include "korvel/engine/value_heap.hpp"
#include "korvel/text/short_text.hpp"

namespace korvel::engine {

// By default call() refuses and names the type, e.g. "loop is not callable". Callable objects
// override it together with is_callable.
Result<Value> Object::call(State& /*state*/, std::span<const Value> /*args*/,
                           const Kwargs& /*kwargs*/) {
  return fail(ErrorKind::InvalidOperation, std::string(type_name()) + " is not callable");
}

// By default an object has no attributes, so every name reads as undefined.
Value Object::get_attr(std::string_view /*name*/) const { return Value(); }

// With a string key, a subscript goes through get_attr, so obj['x'] and obj.x agree for any object
// that only overrides get_attr. Any other key is undefined.
Value Object::get_item(const Value& key) const {
  if (auto k = key.as_str()) return get_attr(*k);
  return Value();
}

// A method call falls back to calling the attribute of that name when it holds a callable object.
// nullopt means there is no such method, which is distinct from a call that ran and failed.
std::optional<Result<Value>> Object::call_method(State& state, std::string_view name,
                                                 std::span<const Value> args,
                                                 const Kwargs& kwargs) {
  Value attr = get_attr(name);
  if (Object* o = attr.as_object(); o && o->is_callable()) return o->call(state, args, kwargs);
  return std::nullopt;
}

Result<void> Object::set_attr(std::string_view name, Value /*value*/) {
  return fail(ErrorKind::InvalidOperation,
              "cannot assign attribute '" + std::string(name) + "' on " + std::string(type_name()));
}

void Object::write_display(std::string& out) const {
  out += '<';
  out += type_name();
  out += '>';
}

namespace {

// `namespace(...)`: a bag of attributes shared by every scope that holds it.
class Namespace final : public Object {
 public:
  explicit Namespace(std::vector<std::pair<std::string, Value>> attrs) : attrs_(std::move(attrs)) {}
  std::string_view type_name() const override { return "namespace"; }
  Value get_attr(std::string_view name) const override {
    const Value* v = find(name);
    return v ? *v : Value();
  }
  // An existing attribute is replaced in place; otherwise the new one is appended. Appending may
  // reallocate attrs_, which invalidates pointers that find handed out earlier through
  // namespace_attr.
  Result<void> set_attr(std::string_view name, Value value) override {
    if (Value* v = find(name)) {
      *v = std::move(value);
      return {};
    }
    attrs_.emplace_back(std::string(name), std::move(value));
    return {};
  }
  // A linear scan where the first match wins. set_attr only appends a name that find did not
  // match, so each name has one entry.
  Value* find(std::string_view name) noexcept {
    for (auto& [k, v] : attrs_) {
      if (text::same_text(k, name)) return &v;
    }
    return nullptr;
  }
  // The const overload reuses the mutable scan but returns a const pointer, so nothing is changed
  // through it.
  const Value* find(std::string_view name) const noexcept {
    return const_cast<Namespace*>(this)->find(name);
  }
  std::optional<Result<Value>> call_method(State&, std::string_view, std::span<const Value>,
                                           const Kwargs&) override {
    return std::nullopt;
  }
  // The attributes are moved into a local first, so attrs_ is already empty while the dropped
  // values are destroyed at the end of the function. A destructor that reaches this namespace
  // again then finds no attributes.
  void clear() noexcept {
    auto dropped = std::move(attrs_);
    attrs_.clear();
  }
  // Attributes are listed flat (nested objects by type only), so a namespace holding itself
  // displays without recursion.
  void write_display(std::string& out) const override {
    out += "<namespace {";
    bool first = true;
    for (const auto& [k, v] : attrs_) {
      if (!first) out += ", ";
      first = false;
      // Keys, and string values below, are written as JSON strings, e.g. <namespace {"a": "x",
      // "n": 1, "self": <namespace>}>.
      write_json_string(k, out);
      out += ": ";
      if (v.is_object()) {
        out += '<';
        out += v.as_object()->type_name();
        out += '>';
      } else if (v.is_string()) {
        write_json_string(v.str(), out);
      } else {
        v.write_display(out);
      }
    }
    out += "}>";
  }

 private:
  std::vector<std::pair<std::string, Value>> attrs_;
};

// Wraps a FunctionFn so that a registered function can be held as a value. Calling it passes
// state, args and kwargs straight to fn_.
class FunctionValue final : public Object {
 public:
  FunctionValue(std::string name, FunctionFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string_view type_name() const override { return "function"; }
  bool is_callable() const override { return true; }
  Result<Value> call(State& state, std::span<const Value> args, const Kwargs& kwargs) override {
    return fn_(state, args, kwargs);
  }
  void write_display(std::string& out) const override {
    out += "<function ";
    out += name_;
    out += '>';
  }

 private:
  std::string name_;
  FunctionFn fn_;
};

}  // namespace

// The Namespace tag set here is what is_namespace, namespace_attr and clear_namespace check before
// they cast.
Value make_namespace(std::vector<std::pair<std::string, Value>> attributes) {
  return Value::make_tagged_object<Namespace>(detail::HeapCell::Tag::Namespace,
                                              std::move(attributes));
}

bool is_namespace(const Value& value) noexcept {
  // Every namespace is made above, in a cell tagged as one: the tag answers without reaching the
  // object's type information.
  const detail::HeapCell* cell = ValueAccess::cell(value);
  // A value without a heap cell gets a null cell here, so it answers false before any tag is read.
  return cell != nullptr && value.is_object() && cell->tag == detail::HeapCell::Tag::Namespace;
}

Value* namespace_attr(const Value& value, std::string_view name) noexcept {
  if (!is_namespace(value)) return nullptr;
  // Every namespace lives in its value's cell (make_namespace above).
  const auto* cell = static_cast<const detail::HeapObject*>(ValueAccess::cell(value));
  // This static_cast rests on the tag check in is_namespace above.
  return static_cast<Namespace*>(cell->object)->find(name);
}

void clear_namespace(const Value& value) noexcept {
  // Does nothing for a value that is not a namespace.
  if (is_namespace(value)) static_cast<Namespace*>(value.as_object())->clear();
}

Value make_function_value(std::string name, FunctionFn fn) {
  return Value::make_object<FunctionValue>(std::move(name), std::move(fn));
}

}  // namespace korvel::engine
