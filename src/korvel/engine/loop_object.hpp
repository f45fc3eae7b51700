// Internal to the engine: detail::LoopObject, the `loop` variable of a for loop — its items (owned,
// a range walked lazily, a context array read in place, or a sequence shared with others), the
// position attributes (index, first, last, previtem...), cycle() and changed(), and the call of a
// recursive loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/ast.hpp"
#include "korvel/engine/evaluator.hpp"
#include "korvel/engine/frame.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/range_span.hpp"
#include "korvel/engine/state.hpp"
#include "korvel/engine/value_ops.hpp"
#include "korvel/json/value.hpp"

namespace korvel::engine::detail {

// Holds what a for loop exposes as `loop`. The constructor picks one of four item sources, and
// item() reads from whichever one `source` names, so a range or a context array is never first
// turned into a vector. The position attributes (index, revindex, first, last, previtem, nextitem)
// are all derived from index0 and count; count is fixed when the object is built. cycle() picks
// from its arguments by index0, and changed() compares its arguments with those kept in last.
// Calling the object hands it to the evaluator's call_loop, and only a loop marked recursive
// accepts the call.
class LoopObject final : public Object {
 public:
  // count is read from this->items, the member the vector was already moved into, because the
  // parameter is empty after the move. This works because items is declared before count, so it is
  // initialised first.
  LoopObject(std::vector<Value> items, const ForStmt* node, Frame* outer, int depth0)
      : items(std::move(items)),
        count(this->items.size()),
        node(node),
        outer(outer),
        depth0(depth0) {}
  // A loop over range(...): its integers are made as the loop reaches them.
  LoopObject(const RangeSpan& range, const ForStmt* node, Frame* outer, int depth0)
      : source(Source::Range),
        range(range),
        count(range.count),
        node(node),
        outer(outer),
        depth0(depth0) {}
  // A loop over an array of the context, read in place.
  LoopObject(const json::Array* array, const ForStmt* node, Frame* outer, int depth0)
      : source(Source::Json),
        json_items(array),
        count(array->size()),
        node(node),
        outer(outer),
        depth0(depth0) {}
  // A loop over a sequence that others hold too: held, not copied.
  LoopObject(Value sequence, const std::vector<Value>* items, const ForStmt* node, Frame* outer,
             int depth0)
      : source(Source::Shared),
        shared(std::move(sequence)),
        shared_items(items),
        count(items->size()),
        node(node),
        outer(outer),
        depth0(depth0) {}
  std::string_view type_name() const override { return "loop"; }
  // This agrees with the first check in call(): the loop is callable exactly when its for
  // statement was marked recursive.
  bool is_callable() const override { return node->recursive; }
  // The checks run in order: the recursive flag, then no keyword arguments, then a running
  // evaluator. Only after all three pass does this object go to call_loop with its positional
  // arguments.
  Result<Value> call(State& state, std::span<const Value> args, const Kwargs& kwargs) override {
    if (!node->recursive) {
      return fail(ErrorKind::InvalidOperation,
                  "loop is not recursive; mark it recursive to call it");
    }
    if (!kwargs.empty())
      return fail(ErrorKind::TooManyArguments, "loop() takes no keyword arguments");
    if (!state.evaluator())
      return fail(ErrorKind::InvalidOperation, "loop called outside rendering");
    return state.evaluator()->call_loop(*this, args);
  }
  Value get_attr(std::string_view name) const override {
    // Both are widened to Int128, the type from_int takes, so the differences below are signed
    // arithmetic rather than size_t arithmetic.
    const auto n = static_cast<Int128>(count);
    const auto i = static_cast<Int128>(index0);
    // Dispatch on the length first: one comparison of that many bytes finds the attribute.
    const auto is = [name]<std::size_t N>(const char(&attr)[N]) {
      return std::memcmp(name.data(), attr, N - 1) == 0;
    };
    // For example, "revindex0" has 9 bytes, so only case 9 is tried; with count 5 and index0 1 it
    // gives 5 - 1 - 1 = 3.
    switch (name.size()) {
      case 4:
        // With count 0 this is never true, since 0 + 1 differs from 0.
        if (is("last")) return Value::from_bool(index0 + 1 == count);
        break;
      case 5:
        if (is("index")) return Value::from_int(i + 1);
        if (is("first")) return Value::from_bool(index0 == 0);
        if (is("depth")) return Value::from_int(depth0 + 1);
        break;
      case 6:
        if (is("index0")) return Value::from_int(i);
        if (is("length")) return Value::from_int(n);
        if (is("depth0")) return Value::from_int(depth0);
        break;
      case 8:
        // revindex counts down to 1: with count 4, index0 0 gives 4 and index0 3 gives 1.
        if (is("revindex")) return Value::from_int(n - i);
        // At either end previtem and nextitem are undefined, so item() is only called with an
        // index below count.
        if (is("previtem")) return index0 > 0 ? item(index0 - 1) : Value();
        if (is("nextitem")) return index0 + 1 < count ? item(index0 + 1) : Value();
        break;
      case 9:
        if (is("revindex0")) return Value::from_int(n - i - 1);
        break;
      default:
        break;
    }
    // Any other name, including an unknown name of a known length, reads as undefined.
    return Value();
  }
  std::optional<Result<Value>> call_method(State&, std::string_view name,
                                           std::span<const Value> args,
                                           const Kwargs& kwargs) override {
    if (name == "cycle") {
      if (!kwargs.empty())
        return fail(ErrorKind::TooManyArguments, "cycle() takes no keyword arguments");
      if (args.empty()) return fail(ErrorKind::MissingArgument, "no items for cycling given");
      // cycle() picks by position modulo the number of arguments: with three arguments, index0 4
      // yields args[1]. An empty argument list is refused above, before the modulo would divide by
      // zero.
      return Result<Value>(args[index0 % args.size()]);
    }
    if (name == "changed") {
      if (!kwargs.empty())
        return fail(ErrorKind::TooManyArguments, "changed() takes no keyword arguments");
      // The first call always reports a change, because has_last is still false. Later calls
      // compare length and then each value with the arguments of the last call that reported a
      // change.
      std::vector<Value> now(args.begin(), args.end());
      const bool changed = !has_last || now.size() != last.size() ||
                           !std::equal(now.begin(), now.end(), last.begin());
      // Only a change replaces last, so a repeated value keeps comparing against the same earlier
      // set.
      if (changed) {
        last = std::move(now);
        has_last = true;
      }
      return Result<Value>(Value::from_bool(changed));
    }
    return std::nullopt;
  }
  // Shows the position one-based over the total, e.g. <loop 2/5> for index0 1 of five items.
  void write_display(std::string& out) const override {
    out += "<loop ";
    write_int(static_cast<Int128>(index0 + 1), out);
    out += '/';
    write_int(static_cast<Int128>(count), out);
    out += '>';
  }

  // Item i < count.
  Value item(std::size_t i) const {
    // Reads item i from the source the constructor chose. The Json case goes through
    // Value::from_json at each read, and the Range case asks range.at for it.
    switch (source) {
      case Source::Owned:
        return items[i];
      case Source::Range:
        return range.at(i);
      case Source::Json:
        return Value::from_json((*json_items)[i]);
      case Source::Shared:
        return (*shared_items)[i];
    }
    // Not reached for the four sources, which the switch covers one by one.
    return Value();
  }

  enum class Source : std::uint8_t { Owned, Range, Json, Shared };
  // The first constructor does not set source, so it relies on this Owned default.
  Source source = Source::Owned;
  std::vector<Value> items;  // Owned
  RangeSpan range;
  const json::Array* json_items = nullptr;
  Value shared;  // keeps shared_items alive
  const std::vector<Value>* shared_items = nullptr;
  // count is the number of items, fixed at construction; item() and the attributes treat [0,
  // count) as the valid positions.
  std::size_t count;
  // The zero-based position the attributes report; no method of this class changes it.
  std::size_t index0 = 0;
  const ForStmt* node;
  Frame* outer;
  int depth0;
  bool active = true;
  // Arguments of the last changed() call that reported a change. has_last tells "no call yet"
  // apart from a call with no arguments, where last is empty too.
  std::vector<Value> last;
  bool has_last = false;
};

}  // namespace korvel::engine::detail
