// Internal to the engine: detail::Evaluator, the tree-walking renderer of a compiled template, with
// Jinja2's scoping (a frame per loop iteration, macro, with, block and filter block; `if` shares
// its frame), the loop variable, macros with caller, and bounded call depth and stack use.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/engine/ast.hpp"
#include "korvel/engine/environment.hpp"
#include "korvel/engine/environment_data.hpp"
#include "korvel/engine/frame.hpp"
#include "korvel/engine/limits.hpp"
#include "korvel/engine/range_span.hpp"
#include "korvel/engine/state.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/engine/value_heap.hpp"

namespace korvel::engine::detail {

// Arguments of one call: a few inline, more on the heap, always contiguous. The inline slots are
// raw storage, so a call pays only for the arguments it passes.
class ArgBuffer {
 public:
  ArgBuffer() noexcept {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ~ArgBuffer() {
    if (n_ <= kInline) std::destroy_n(inline_data(), n_);
  }

  void push_back(Value v) {
    if (n_ < kInline) [[likely]] {
      ::new (static_cast<void*>(inline_data() + n_)) Value(std::move(v));
      ++n_;
      return;
    }
    spill(std::move(v));
  }
  // A copy of `v` built in its slot, without a temporary to move from.
  void push_copy(const Value& v) {
    if (n_ < kInline) [[likely]] {
      ::new (static_cast<void*>(inline_data() + n_)) Value(v);
      ++n_;
      return;
    }
    spill(v);
  }
  std::span<const Value> span() const {
    return n_ <= kInline ? std::span<const Value>(inline_data(), n_)
                         : std::span<const Value>(heap_);
  }

 private:
  Value* inline_data() noexcept { return std::launder(reinterpret_cast<Value*>(inline_)); }
  const Value* inline_data() const noexcept {
    return std::launder(reinterpret_cast<const Value*>(inline_));
  }
  // Moves everything to the heap once the inline slots are full (n_ then stays past kInline).
  [[gnu::noinline]] void spill(Value v) {
    if (n_ == kInline) {
      heap_.reserve(kInline * 2 + 1);
      for (std::size_t i = 0; i < kInline; ++i) heap_.push_back(std::move(inline_data()[i]));
      std::destroy_n(inline_data(), kInline);
    }
    ++n_;
    heap_.push_back(std::move(v));
  }

  static constexpr std::size_t kInline = 4;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  std::size_t n_ = 0;
  std::vector<Value> heap_;
};

enum class Flow : std::uint8_t { Normal, Break, Continue };

class LoopObject;
class MacroObject;

class Evaluator {
 public:
  Evaluator(const Environment& env, std::string_view template_name, EscapeChoice escape,
            const json::Object& context);
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;
  ~Evaluator();

  Result<void> render(Body body, std::string& out);

  State& state() noexcept { return state_; }
  Result<Value> call_macro(const MacroObject& macro, std::span<const Value> args,
                           const Kwargs& kwargs);
  Result<Value> call_loop(LoopObject& loop, std::span<const Value> args);

 private:
  // statements
  Result<Flow> exec_body(Body body);
  Result<Flow> exec(const Stmt* s);
  [[gnu::noinline]] Result<Flow> exec_for_stmt(const ForStmt* s);
  [[gnu::noinline]] Result<Flow> exec_other(const Stmt* s);
  Result<Flow> exec_for(const ForStmt* s, Value iterable, int depth0, std::string* capture);
  Result<Flow> exec_for_else(const ForStmt* s);
  // Runs the body for each item of `loop_value`, a LoopObject.
  Result<Flow> run_loop(const ForStmt* s, Value loop_value);
  // The span of `e` when it calls the built-in range, so a loop need not build its integers;
  // nullopt for any other call.
  Result<std::optional<RangeSpan>> range_call(const CallExpr* e);
  // Binds `loop` and the target for iteration `i` in a fresh iteration frame.
  Result<void> start_iteration(const ForStmt* s, LoopObject& loop, const Value& loop_value,
                               Frame& iteration, std::size_t i);
  Result<void> exec_call_block(const CallBlockStmt* s);
  Result<void> write(std::string_view text);
  Result<void> print(const Value& v);
  Result<void> print_value(const Expr* e);
  // Prints an attribute of a local (`r.id`, `loop.index`) read through operand(); apart, so that
  // the print of a plain name stays small.
  [[gnu::noinline]] Result<void> print_operand(const Expr* e);
  [[gnu::always_inline]] Result<void> print_stmt(const PrintStmt* s);
  Result<std::string> capture_body(Body body, Frame* frame);

  // expressions
  Result<Value> eval(const Expr* e);
  Result<Value> eval_located(const Expr* e);
  Result<Value> eval_inner(const Expr* e);
  [[gnu::noinline]] Result<Value> eval_aggregate(const Expr* e);
  Result<Value> eval_with_hole(const Expr* e, const Value& hole);
  Result<Value> eval_call(const CallExpr* e);
  Result<Value> eval_filter(const FilterExpr* e, const Value* hole);
  // The truth of an expression, without building a value where the answer is a plain bool
  // (comparisons, tests, not/and/or) or copying a binding in scope.
  Result<bool> eval_truth(const Expr* e);
  Result<bool> test_truth(const TestExpr* e);
  Result<bool> compare_truth(const CompareExpr* e);
  // The value of `e`: the binding itself when `e` names one in scope, or the attribute itself
  // when `e` is an attribute of a namespace in scope (valid until template code runs again),
  // else the value evaluated into `storage`.
  Result<const Value*> operand(const Expr* e, Value& storage);
  Result<Value> format_string(const Value& format, const Value& args);
  Result<Value> add_markup(const Value& l, const Value& r);
  Result<Value> eval_slice(const Value& base, const SliceExpr* s);
  Result<void> eval_args(const CallArgs& call, ArgBuffer& args, Kwargs& kwargs);
  // Appends the value of `e` to `args`: constants and bindings in scope are built straight in
  // their slot, without a result to move them out of. Inlined into its three callers: a call of
  // its own cost as much as the constant or local it pushes.
  [[gnu::always_inline]] Result<void> push_arg(const Expr* e, ArgBuffer& args);
  Value lookup(std::string_view name);
  // `name` outside the template's own scopes: the context, then the functions.
  Value lookup_global(std::string_view name);
  // The binding of `name` in the current scopes, or nullptr.
  const Value* find_local(std::string_view name) const noexcept {
    for (const Frame* f = frame_; f; f = f->parent()) {
      if (const Value* v = f->find(name)) return v;
    }
    return nullptr;
  }

  // assignment
  Result<void> assign(const Target* t, Value v, Frame& frame);
  Value make_macro(const MacroDef& def);
  // Fails once rendering has used kMaxStackBytes of native stack.
  Result<void> check_stack() const {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t used = stack_base_ > here ? stack_base_ - here : here - stack_base_;
    if (used > kMaxStackBytes) [[unlikely]]
      return stack_exhausted();
    return {};
  }
  [[gnu::noinline]] Result<void> stack_exhausted() const;
  // Asks the environment's interrupt check once every kInterruptCheckSteps bodies run.
  Result<void> poll_interrupt() {
    if (!data_.interrupt_check || --interrupt_countdown_ != 0) [[likely]]
      return {};
    return ask_interrupt_check();
  }
  [[gnu::noinline]] Result<void> ask_interrupt_check();
  std::unexpected<Error> located(Error e, std::uint32_t line) const;
  // The error of an attribute or item looked up on `base`, which was undefined.
  std::unexpected<Error> undefined_lookup(const Expr* base) const;
  void locate(Error& e, std::uint32_t line) const;

  const Environment& env_;
  const EnvironmentData& data_;
  std::string_view name_;
  State state_;
  const json::Object& context_;
  std::string* out_ = nullptr;
  Frame root_;
  Frame* frame_ = &root_;
  int call_depth_ = 0;
  std::uintptr_t stack_base_;
  unsigned interrupt_countdown_ = kInterruptCheckSteps;
  bool default_formatter_;
  Result<void> (*formatter_fn_)(Output&, State&, const Value&) = nullptr;
  std::vector<Value> assigned_namespaces_;
  // Macro output buffers by call depth, each on the heap so that adding one moves none in use.
  std::vector<std::unique_ptr<std::string>> captures_;

  friend class LoopObject;
};

}  // namespace korvel::engine::detail
