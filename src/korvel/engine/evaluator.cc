// detail::Evaluator — renders a compiled template by walking its nodes (see evaluator.hpp).
#include "korvel/engine/evaluator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "korvel/engine/limits.hpp"
#include "korvel/engine/loop_object.hpp"
#include "korvel/engine/macro_object.hpp"
#include "korvel/engine/object.hpp"
#include "korvel/engine/output.hpp"
#include "korvel/engine/range_span.hpp"
#include "korvel/engine/strict_undefined.hpp"
#include "korvel/engine/value_heap.hpp"
#include "korvel/engine/value_ops.hpp"
#include "korvel/support/try.hpp"

namespace korvel::engine::detail {

namespace {

// Restores a pointer member when a scope ends, on every return path.
template <class T>
class Swap {
 public:
  // The guard records the slot's current pointer before installing the new one, so the destructor
  // puts back exactly what was there. This holds even when the scope is left early through a
  // KV_TRY or KV_CHECK return.
  Swap(T*& slot, T* value) noexcept : slot_(slot), saved_(slot) { slot_ = value; }
  ~Swap() { slot_ = saved_; }
  // Copying is refused because two guards on one slot would each restore it, and the later restore
  // would undo the earlier.
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;

 private:
  // A reference to the member itself (out_ or frame_ in this file), not to what it points at; the
  // guard writes through it twice.
  T*& slot_;
  T* saved_;
};

// The plain undefined error, with no detail. It is used when strict mode is off, and for ordering
// comparisons, slices and unary signs of an undefined value.
std::unexpected<Error> undefined_error() { return fail(ErrorKind::UndefinedError); }

// Evaluating these runs no template code, so a binding found in scope cannot change meanwhile.
bool is_leaf(const Expr* e) noexcept {
  return e->kind == ExprKind::Name || e->kind == ExprKind::Const;
}

// A loop variable, in a cell tagged as one so that its attributes are read without a virtual call.
template <class... A>
Value make_loop(A&&... args) {
  // operand() sees the Loop tag and casts the cell's object straight to LoopObject, so only a
  // LoopObject may ever be stored under this tag.
  return Value::make_tagged_object<LoopObject>(HeapCell::Tag::Loop, std::forward<A>(args)...);
}

// The value of a literal.
Value const_value(const ConstExpr* c) noexcept {
  switch (c->ck) {
    case ConstKind::None:
      return Value::none();
    case ConstKind::Bool:
      return Value::from_bool(c->b);
    case ConstKind::Int:
      return Value::from_int(c->i);
    case ConstKind::Float:
      return Value::from_float(c->f);
    case ConstKind::String:
      return Value::borrowed_string(c->s);
  }
  // Reached only for a ConstKind outside the cases above; it yields the default Value, the same
  // value lookup_global returns for an unknown name.
  return Value();
}

}  // namespace

// ---------------------------------------------------------------- evaluator

Evaluator::Evaluator(const Environment& env, std::string_view template_name, EscapeChoice escape,
                     const json::Object& context)
    : env_(env),
      data_(env.internal_data()),
      name_(template_name),
      state_(env, std::move(escape), std::string(template_name)),
      context_(context),
      stack_base_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) {
  // State keeps a pointer back to this evaluator. The evaluator must therefore outlive any use of
  // state_.
  state_.set_evaluator(this);
  using FormatPtr = Result<void> (*)(Output&, State&, const Value&);
  // target<FormatPtr>() is non-null only when the std::function holds a plain function pointer of
  // exactly this type; a lambda or functor gives null.
  const FormatPtr* target = data_.formatter.target<FormatPtr>();
  // Only the default formatter enables print()'s inline path. A different plain function is still
  // called directly through formatter_fn_.
  default_formatter_ = target && *target == &default_format;
  formatter_fn_ = target ? *target : nullptr;
}

// assign() records each namespace cell it writes an attribute into once, so each recorded
// namespace is cleared exactly once here.
Evaluator::~Evaluator() {
  // Break any cycle a template made through namespace attributes, so the values are freed.
  for (const Value& ns : assigned_namespaces_) clear_namespace(ns);
}

// Attaches the template name and line, unless the error already carries a location, then wraps it
// for return.
std::unexpected<Error> Evaluator::located(Error e, std::uint32_t line) const {
  locate(e, line);
  return std::unexpected(std::move(e));
}

// The first location set wins. An error raised deep inside an expression keeps its own line when
// the enclosing statement later locates it again.
void Evaluator::locate(Error& e, std::uint32_t line) const {
  if (!e.has_location()) e.set_location(name_, line);
}

std::unexpected<Error> Evaluator::undefined_lookup(const Expr* base) const {
  // Strict mode names what was undefined; otherwise the error stays as it always was.
  if (data_.strict_undefined) return std::unexpected(strict_undefined_error(base));
  return undefined_error();
}

Result<void> Evaluator::stack_exhausted() const {
  return fail(ErrorKind::InvalidOperation, "template nesting too deep");
}

// The countdown is reset before the callback is asked, so the next question comes
// kInterruptCheckSteps steps later whatever the answer.
Result<void> Evaluator::ask_interrupt_check() {
  interrupt_countdown_ = kInterruptCheckSteps;
  if (data_.interrupt_check()) return fail(ErrorKind::InvalidOperation, "rendering interrupted");
  return {};
}

Result<void> Evaluator::render(Body body, std::string& out) {
  // The base is taken again here, so stack depth is measured from the frame that starts this
  // rendering, not from the constructor's frame.
  stack_base_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  out_ = &out;
  // Rendering starts in the root frame, the parent that unscoped blocks and macros without a
  // closure return to.
  frame_ = &root_;
  auto r = exec_body(body);
  // A Break or Continue flow that reaches the top level is dropped; only an error is passed on.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> Evaluator::write(std::string_view text) {
  // The check is written as a subtraction so the sum out_->size() + text.size() can never wrap; it
  // relies on out_ never exceeding kMaxOutputBytes. For example, with a limit of 100, a size of 90
  // and 11 bytes of text, 11 > 10 fails.
  if (text.size() > kMaxOutputBytes - out_->size()) [[unlikely]] {
    return fail(ErrorKind::WriteFailure, "output size limit exceeded");
  }
  append_text(*out_, text);
  return {};
}

Result<void> Evaluator::print(const Value& v) {
  // The inline path applies only when no escaping is chosen and the default formatter is set.
  // Every other combination goes through the formatter.
  if (default_formatter_ && state_.escape().kind == EscapeChoice::Kind::None) {
    if (v.is_string()) return write(v.str());
    // An undefined value prints nothing.
    if (v.is_undefined()) return {};
    if (v.is_int()) {
      const Int128 i = v.as_int();
      // An Int128 that fits in 64 bits is written with to_chars. The 24-byte buffer holds the
      // longest case, INT64_MIN, which is 20 characters.
      if (i >= INT64_MIN && i <= INT64_MAX) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(i));
        return write(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      }
    }
    // Any other value is written with a cap equal to the room left under the output bound.
    if (!v.write_display_checked(*out_, kMaxOutputBytes - out_->size())) {
      return fail(ErrorKind::WriteFailure, "output size limit exceeded");
    }
    return {};
  }
  // The formatter writes through an Output wrapped around the current buffer, which may be a
  // capture buffer.
  Output o(*out_);
  // A plain function is called directly, without the std::function dispatch.
  if (formatter_fn_) return formatter_fn_(o, state_, v);
  return data_.formatter(o, state_, v);
}

inline Result<void> Evaluator::print_stmt(const PrintStmt* s) {
  // A printed local is read in place, without a copy.
  const Expr* expr = s->expr;
  // A local name is printed straight from its frame slot. A name found in no frame falls through
  // to print_value, which reads the context and the functions.
  if (expr->kind == ExprKind::Name) {
    if (const Value* found = find_local(static_cast<const NameExpr*>(expr)->name)) {
      if (data_.strict_undefined && found->is_undefined()) [[unlikely]]
        return std::unexpected(strict_undefined_error(expr));
      return print(*found);
    }
  } else if (expr->kind == ExprKind::GetAttr) {
    // An attribute goes through operand(), so a local's attribute or a namespace member is read
    // without evaluating the whole expression.
    return print_operand(expr);
  }
  return print_value(expr);
}

Result<void> Evaluator::print_operand(const Expr* e) {
  // operand() returns either a pointer into a frame or a pointer to this storage; the storage
  // keeps a computed value alive until it is printed.
  Value storage;
  const Value* v = KV_TRY(operand(e, storage));
  if (data_.strict_undefined && strictly_undefined(e, *v)) [[unlikely]]
    return std::unexpected(strict_undefined_error(e));
  return print(*v);
}

Result<void> Evaluator::print_value(const Expr* e) {
  Value v = KV_TRY(eval(e));
  if (data_.strict_undefined && strictly_undefined(e, v)) [[unlikely]]
    return std::unexpected(strict_undefined_error(e));
  return print(v);
}

// The output and frame are redirected for the body and restored on every return path, including an
// error in the body. The captured text is returned only on success.
Result<std::string> Evaluator::capture_body(Body body, Frame* frame) {
  std::string captured;
  Swap<std::string> out_swap(out_, &captured);
  Swap<Frame> frame_swap(frame_, frame);
  KV_CHECK(exec_body(body));
  return captured;
}

// ---------------------------------------------------------------- statements

Result<Flow> Evaluator::exec_body(Body body) {
  // Every loop pass and every macro call runs a body: counting here bounds the time between two
  // questions to the interrupt check, whatever the template does.
  KV_CHECK(poll_interrupt());
  for (const Stmt* s : body) {
    // Template text is half of what a body runs: appended here, without a call and its result.
    if (s->kind == StmtKind::Data) {
      const std::string_view text = static_cast<const DataStmt*>(s)->text;
      // Text that would pass the output bound is not appended here; it falls through to exec(),
      // whose write() reports the limit with this statement's line.
      if (text.size() <= kMaxOutputBytes - out_->size()) [[likely]] {
        append_text(*out_, text);
        continue;
      }
    } else if (s->kind == StmtKind::Print) {
      auto r = print_stmt(static_cast<const PrintStmt*>(s));
      // A print error is located at this statement's line, unless a nested expression already
      // located it.
      if (!r) [[unlikely]]
        return located(std::move(r.error()), s->line);
      continue;
    }
    Flow f = KV_TRY(exec(s));
    // Break and Continue return at once, skipping the rest of this body. run_loop stops on Break,
    // while Continue just ends the pass so the next item begins.
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

Result<Flow> Evaluator::exec(const Stmt* s) {
  switch (s->kind) {
    case StmtKind::Data: {
      // exec_body appends text that fits; here text meets the output bound.
      auto r = write(static_cast<const DataStmt*>(s)->text);
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    case StmtKind::Print: {
      auto r = print_stmt(static_cast<const PrintStmt*>(s));
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    // These only signal. The enclosing run_loop decides what Break does, and an if body passes
    // them up through exec_body's return.
    case StmtKind::Break:
      return Flow::Break;
    case StmtKind::Continue:
      return Flow::Continue;
    default:
      break;
  }
  // The stack check runs only for statements that can nest, after the simple kinds above have
  // returned.
  if (auto st = check_stack(); !st) return located(std::move(st.error()), s->line);
  switch (s->kind) {
    case StmtKind::If: {
      const auto* n = static_cast<const IfStmt*>(s);
      for (const auto& b : n->branches) {
        // The first branch whose test is true runs, and its flow is returned, so a break inside an
        // if inside a for reaches the loop.
        if (KV_TRY(eval_truth(b.test))) return exec_body(b.body);
      }
      return exec_body(n->otherwise);
    }
    case StmtKind::For:
      return exec_for_stmt(static_cast<const ForStmt*>(s));
    default:
      return exec_other(s);
  }
}

Result<Flow> Evaluator::exec_for_stmt(const ForStmt* n) {
  // The range fast path needs no filter, since a filter needs the listed items, and a call as the
  // iterable.
  if (!n->filter && n->iter->kind == ExprKind::Call) {
    auto range = range_call(static_cast<const CallExpr*>(n->iter));
    if (!range) return located(std::move(range.error()), n->iter->line);
    // An empty optional means the call is not the built-in range, so the general path below
    // evaluates it as usual.
    if (*range) {
      if ((*range)->count == 0) return exec_for_else(n);
      // The loop walks the RangeSpan by index, without listing its numbers; an empty range has
      // already gone to the else branch.
      return run_loop(n, make_loop(**range, n, frame_, 0));
    }
  }
  Value iterable = KV_TRY(eval(n->iter));
  if (data_.strict_undefined && strictly_undefined(n->iter, iterable)) [[unlikely]]
    return located(strict_undefined_error(n->iter), n->iter->line);
  // A top-level for starts at depth 0; only call_loop passes a deeper one.
  return exec_for(n, std::move(iterable), 0, nullptr);
}

Result<Flow> Evaluator::exec_other(const Stmt* s) {
  switch (s->kind) {
    case StmtKind::Set: {
      const auto* n = static_cast<const SetStmt*>(s);
      Value v = KV_TRY(eval(n->value));
      // The value is assigned into the current frame, so it stays visible to later statements of
      // the same body.
      auto r = assign(n->target, std::move(v), *frame_);
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    case StmtKind::SetBlock: {
      const auto* n = static_cast<const SetBlockStmt*>(s);
      // The body runs in a child frame so names it sets do not leak out. The capture is then
      // assigned in the outer frame, which capture_body has already restored.
      Frame inner(frame_);
      std::string text = KV_TRY(capture_body(n->body, &inner));
      // The captured text is marked safe or not according to the current autoescape setting.
      Value v = Value::string_with_mark(std::move(text), state_.auto_escape());
      // A filter on the block receives the captured text in place of its missing input.
      if (n->filter) v = KV_TRY(eval_with_hole(n->filter, v));
      auto r = assign(n->target, std::move(v), *frame_);
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    case StmtKind::With: {
      const auto* n = static_cast<const WithStmt*>(s);
      Frame inner(frame_);
      for (const auto& b : n->bindings) {
        // Each binding is evaluated while frame_ is still the outer frame, so a later binding
        // cannot see an earlier one. For `with a=1, b=a`, b takes the outer a.
        Value v = KV_TRY(eval(b.value));
        auto r = assign(b.target, std::move(v), inner);
        if (!r) return located(std::move(r.error()), s->line);
      }
      Swap<Frame> swap(frame_, &inner);
      return exec_body(n->body);
    }
    case StmtKind::Macro: {
      const auto* n = static_cast<const MacroStmt*>(s);
      // make_macro runs before the name is bound, so a closure it takes cannot contain the macro
      // itself; call_macro adds that binding per call.
      frame_->set(n->def.name, make_macro(n->def));
      return Flow::Normal;
    }
    case StmtKind::CallBlock: {
      auto r = exec_call_block(static_cast<const CallBlockStmt*>(s));
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    case StmtKind::FilterBlock: {
      const auto* n = static_cast<const FilterBlockStmt*>(s);
      Frame inner(frame_);
      std::string text = KV_TRY(capture_body(n->body, &inner));
      Value body = Value::string_with_mark(std::move(text), state_.auto_escape());
      Value result = KV_TRY(eval_with_hole(n->filter, body));
      std::string shown;
      // The filter's result is turned into text and written through write() under the output
      // bound, not through print(), so no formatter or escaping is applied to it.
      auto r = result.write_display_checked(shown);
      if (r) r = write(shown);
      if (!r) return located(std::move(r.error()), s->line);
      return Flow::Normal;
    }
    case StmtKind::Autoescape: {
      const auto* n = static_cast<const AutoescapeStmt*>(s);
      Value v = KV_TRY(eval(n->value));
      EscapeChoice choice;
      // "html" and "json" pick those formats. "none" or an empty string leave the default choice,
      // and any other string names a custom format. A non-string value picks HTML when true and
      // the default otherwise.
      if (auto text = v.as_str()) {
        if (*text == "html") {
          choice.kind = EscapeChoice::Kind::Html;
        } else if (*text == "json") {
          choice.kind = EscapeChoice::Kind::Json;
        } else if (*text != "none" && !text->empty()) {
          choice.kind = EscapeChoice::Kind::Custom;
          choice.custom = std::string(*text);
        }
      } else if (v.is_true()) {
        choice.kind = EscapeChoice::Kind::Html;
      }
      // The previous choice is restored after the body on success and on error alike, because r is
      // returned only after the restore.
      EscapeChoice saved = state_.escape();
      state_.set_escape(std::move(choice));
      Frame inner(frame_);
      Swap<Frame> swap(frame_, &inner);
      auto r = exec_body(n->body);
      state_.set_escape(std::move(saved));
      return r;
    }
    case StmtKind::Block: {
      const auto* n = static_cast<const BlockStmt*>(s);
      // A scoped block sees the enclosing frame. Any other block starts below the root frame, so
      // loop variables around it are not visible.
      Frame inner(n->scoped ? frame_ : &root_);
      Swap<Frame> swap(frame_, &inner);
      auto r = exec_body(n->body);
      // A Break or Continue from the block's body is dropped here and does not reach an enclosing
      // loop.
      if (!r) return std::unexpected(std::move(r.error()));
      return Flow::Normal;
    }
    case StmtKind::Load: {
      const auto* n = static_cast<const LoadStmt*>(s);
      // There is no loader, so even `ignore missing` cannot find a template to skip to.
      Value name = KV_TRY(eval(n->template_name));
      // The error names the template name as it displays. Only an error in evaluating the name
      // itself is reported differently.
      return located(Error(ErrorKind::TemplateNotFound, name.to_display()), s->line);
    }
    // Any statement kind not handled above produces no output and no error.
    default:
      return Flow::Normal;
  }
}

Result<Flow> Evaluator::exec_for(const ForStmt* s, Value iterable, int depth0,
                                 std::string* /*capture*/) {
  if (!s->filter) {
    // Arrays of the context and sequences held elsewhere too are walked in place, not copied.
    if (const json::Array* array = ValueAccess::json_array(iterable)) {
      if (array->empty()) return exec_for_else(s);
      return run_loop(s, make_loop(array, s, frame_, depth0));
    }
    // A heap sequence with more than one reference is walked in place. The iterable is moved into
    // the loop object so the sequence outlives the loop.
    if (const detail::HeapSeq* seq = ValueAccess::heap_seq(iterable);
        seq && ValueAccess::refs(iterable) > 1) {
      if (seq->items.empty()) return exec_for_else(s);
      const std::vector<Value>* items = &seq->items;
      return run_loop(s, make_loop(std::move(iterable), items, s, frame_, depth0));
    }
  }
  // Every other value is listed through take_items on the moved value. A value that cannot be
  // listed fails at the iterable's line.
  auto listed = std::move(iterable).take_items();
  if (!listed) return located(std::move(listed.error()), s->iter->line);
  std::vector<Value> items = std::move(*listed);
  if (s->filter) {
    // The filter sees the target bound in a child of the current frame, along with every outer
    // name.
    Frame probe(frame_);
    Swap<Frame> swap(frame_, &probe);
    std::vector<Value> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
      // The probe is emptied before each item, so names bound by a tuple target for the previous
      // item cannot satisfy the next test.
      probe.clear();
      auto r = assign(s->target, item, probe);
      if (!r) return located(std::move(r.error()), s->line);
      // Only items whose test is true are kept, moved rather than copied; the target was bound
      // with a copy.
      if (KV_TRY(eval_truth(s->filter))) kept.push_back(std::move(item));
    }
    items = std::move(kept);
  }
  // When the filter rejects every item, the else branch runs. For example, `for x in [1, 2] if x >
  // 5` runs its else branch.
  if (items.empty()) return exec_for_else(s);
  return run_loop(s, make_loop(std::move(items), s, frame_, depth0));
}

Result<Flow> Evaluator::exec_for_else(const ForStmt* s) {
  // With no else body, nothing runs and no frame is made.
  if (s->otherwise.empty()) return Flow::Normal;
  Frame inner(frame_);
  Swap<Frame> swap(frame_, &inner);
  auto r = exec_body(s->otherwise);
  // Like a block, a Break or Continue from the else body ends here.
  if (!r) return std::unexpected(std::move(r.error()));
  return Flow::Normal;
}

Result<Flow> Evaluator::run_loop(const ForStmt* s, const Value loop_value) {
  // The raw pointer stays valid because loop_value holds the loop's cell for the whole call.
  auto* loop = static_cast<LoopObject*>(loop_value.as_object());
  Frame iteration(frame_);
  Swap<Frame> swap(frame_, &iteration);
  // The count is fixed when the loop starts; the body cannot lengthen or shorten the pass count.
  const std::size_t n = loop->count;
  const bool simple_target = s->target->kind == TargetKind::Name;
  for (std::size_t i = 0; i < n; ++i) {
    // Each iteration starts afresh with only `loop` and the target bound, as in Jinja2: what the
    // body bound is dropped and the target's value replaced.
    if (Value* slot =
            i > 0 && simple_target ? iteration.keep_pair(kLoopName, s->target->name) : nullptr;
        slot && ValueAccess::cell(iteration.first_value()) == ValueAccess::cell(loop_value)) {
      // This is the fast path: keep_pair returned the target's slot, and binding 0 is still this
      // loop's cell. Only the index and the item then need updating.
      loop->index0 = i;
      *slot = loop->item(i);
    } else {
      // On an error the loop is marked inactive, so a `loop` value kept elsewhere refuses later
      // recursive calls.
      if (auto r = start_iteration(s, *loop, loop_value, iteration, i); !r) {
        loop->active = false;
        return located(std::move(r.error()), s->line);
      }
    }
    auto f = exec_body(s->body);
    if (!f) {
      loop->active = false;
      return std::unexpected(std::move(f.error()));
    }
    // Break ends the loop; Continue and Normal both go on to the next item.
    if (*f == Flow::Break) break;
  }
  // Once inactive, the loop object makes call_loop fail with "loop called after it ended".
  loop->active = false;
  loop->last.clear();  // may hold the loop itself (`loop.changed(loop)`): no cycle outlives it
  return Flow::Normal;
}

Result<void> Evaluator::start_iteration(const ForStmt* s, LoopObject& loop, const Value& loop_value,
                                        Frame& iteration, std::size_t i) {
  if (i == 0) {
    // On the first pass `loop` is pushed as binding 0, the slot that first_value() and truncate(1)
    // rely on afterwards.
    iteration.push(kLoopName, loop_value);
  } else {
    // Every binding after the loop's is dropped, so names the body set in the last pass are gone.
    iteration.truncate(1);
    // The body may have rebound `loop`; each iteration sees the loop object again.
    if (ValueAccess::cell(iteration.first_value()) != ValueAccess::cell(loop_value)) {
      iteration.set(kLoopName, loop_value);
    }
  }
  loop.index0 = i;
  // A plain name target is pushed directly. A target named `loop`, or a tuple, goes through
  // assign(), so `for loop in xs` overwrites the loop binding with each item.
  if (s->target->kind == TargetKind::Name && !same_name(s->target->name, kLoopName)) {
    iteration.push(s->target->name, loop.item(i));
    return {};
  }
  return assign(s->target, loop.item(i), iteration);
}

Result<Value> Evaluator::call_loop(LoopObject& loop, std::span<const Value> args) {
  // Exactly one argument is accepted: none gives MissingArgument, two or more give
  // TooManyArguments.
  if (args.size() != 1) {
    return fail(args.empty() ? ErrorKind::MissingArgument : ErrorKind::TooManyArguments,
                "loop() takes exactly one argument");
  }
  if (!loop.active) return fail(ErrorKind::InvalidOperation, "loop called after it ended");
  // The check uses the same depth counter as macro calls, so recursion through loops and macros
  // together is bounded by kMaxCallDepth.
  if (call_depth_ >= kMaxCallDepth) {
    return fail(ErrorKind::InvalidOperation, "recursion limit exceeded");
  }
  ++call_depth_;
  std::string captured;
  Result<Flow> r;
  {
    Swap<std::string> out_swap(out_, &captured);
    // The recursive pass runs in the frame around the for statement, not in the current
    // iteration's frame. Its output goes to a fresh buffer.
    Swap<Frame> frame_swap(frame_, loop.outer);
    // The depth grows by one per recursion, so nested passes report their level.
    r = exec_for(loop.node, args[0], loop.depth0 + 1, nullptr);
  }
  // The counter is decreased only after the inner scope has restored out_ and frame_, on both
  // success and error.
  --call_depth_;
  if (!r) return std::unexpected(std::move(r.error()));
  // The recursive output becomes a string marked according to autoescape, ready to be printed by
  // the caller.
  return Value::string_with_mark(std::move(captured), state_.auto_escape());
}

Value Evaluator::make_macro(const MacroDef& def) {
  auto macro = std::make_shared<MacroObject>(&def, &root_);
  // A macro defined at the root level takes no closure; its calls use the root frame as their
  // parent.
  if (frame_ != &root_) {
    for (Frame* f = frame_; f && f != &root_; f = f->parent()) {
      f->for_each([&](std::string_view name, const Value& v) {
        // Frames are walked from the innermost outward, and a name already copied is kept. An
        // inner binding therefore shadows an outer one, as a lookup would. The values are those
        // present at definition.
        if (!macro->closure.find(name)) macro->closure.set(name, v);
      });
    }
    macro->has_closure = true;
  }
  return Value::from_object(std::move(macro));
}

Result<Value> Evaluator::call_macro(const MacroObject& m, std::span<const Value> args,
                                    const Kwargs& kwargs) {
  const MacroDef& def = *m.def;
  if (call_depth_ >= kMaxCallDepth) {
    return fail(ErrorKind::InvalidOperation, "recursion limit exceeded");
  }
  // The call frame's parent is the closure or the root frame. Names in neither are read from the
  // context and the functions through lookup_global.
  Frame call(m.has_closure ? &m.closure : &root_);
  const std::size_t n = def.params.size();
  // The keywords are copied so that take() can erase each one it uses.
  Kwargs kw = kwargs;
  // take() is a linear search that removes only the first match. A repeated keyword leaves its
  // second copy behind, which then reaches the kwargs map or the error below.
  auto take = [&kw](std::string_view name, Value* out) {
    for (auto it = kw.begin(); it != kw.end(); ++it) {
      if (it->first == name) {
        *out = std::move(it->second);
        kw.erase(it);
        return true;
      }
    }
    return false;
  };
  std::vector<const Param*> missing;
  bool found_caller = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = def.params[i];
    // Positional arguments fill parameters in order. A parameter beyond them is taken by keyword,
    // or else recorded as missing for its default.
    if (i < args.size()) {
      call.set(p.name, args[i]);
      continue;
    }
    Value v;
    // A parameter literally named caller counts as declared, so the call-block keyword binds to it
    // like any other.
    if (p.name == "caller") found_caller = true;
    if (take(p.name, &v)) {
      call.set(p.name, std::move(v));
    } else {
      missing.push_back(&p);
    }
  }
  // A body that uses caller without declaring it gets the caller keyword under kCallerName, or an
  // undefined value when no caller was given.
  if (def.uses_caller && !found_caller) {
    Value caller;
    take("caller", &caller);
    call.set(kCallerName, std::move(caller));
  }
  // Leftover keywords become a map when the body uses kwargs; otherwise the first leftover is an
  // error.
  if (def.uses_kwargs) {
    MapEntries entries;
    for (auto& [k, v] : kw) entries.emplace_back(Value::from_string(k), std::move(v));
    call.set(kKwargsName, Value::from_map(std::move(entries)));
  } else if (!kw.empty()) {
    // A leftover caller means a call block targeted a macro that neither declares nor uses caller.
    if (find_kwarg(kw, "caller")) {
      return fail(ErrorKind::TooManyArguments,
                  "macro '" + std::string(def.name) + "' does not take a caller");
    }
    return fail(
        ErrorKind::TooManyArguments,
        "macro '" + std::string(def.name) + "' takes no keyword argument '" + kw[0].first + "'");
  }
  // For example, with params (a, b) and three positional arguments, the third goes into varargs,
  // or the call fails with "takes not more than 2 argument(s)".
  if (def.uses_varargs) {
    std::vector<Value> rest;
    for (std::size_t i = n; i < args.size(); ++i) rest.push_back(args[i]);
    call.set(kVarargsName, Value::from_seq(std::move(rest)));
  } else if (args.size() > n) {
    return fail(ErrorKind::TooManyArguments, "macro '" + std::string(def.name) +
                                                 "' takes not more than " + std::to_string(n) +
                                                 " argument(s)");
  }
  // A closure was taken before the macro's own name was bound, so the macro is bound here to allow
  // recursion. This is skipped for a call block's caller and when a parameter already has that
  // name.
  if (m.has_closure && !same_name(def.name, kCallerName) && !call.find(def.name)) {
    call.set(def.name,
             Value::from_object(std::const_pointer_cast<MacroObject>(m.shared_from_this())));
  }
  ++call_depth_;
  // Each call depth captures into a buffer of its own that later calls reuse: the output is
  // copied out once at its final size rather than grown afresh on every call.
  while (captures_.size() < static_cast<std::size_t>(call_depth_)) {
    // Each buffer sits behind a unique_ptr, so growing the vector never moves a string that an
    // outer call is still writing into through out_.
    captures_.push_back(std::make_unique<std::string>());
  }
  std::string& captured = *captures_[static_cast<std::size_t>(call_depth_) - 1];
  // The buffer is reused from earlier calls at this depth: its text is cleared, but its capacity
  // is kept.
  captured.clear();
  Result<Flow> r;
  {
    Swap<Frame> frame_swap(frame_, &call);
    Swap<std::string> out_swap(out_, &captured);
    r = Flow::Normal;
    for (const Param* p : missing) {
      // A missing parameter with no default is bound to the undefined value.
      if (!p->default_value) {
        call.set(p->name, Value());
        continue;
      }
      // Defaults are evaluated inside the call frame, so a default can read parameters bound
      // before it. For example, in `macro m(a, b=a)`, b takes a's value.
      auto v = eval(p->default_value);
      if (!v) {
        r = std::unexpected(std::move(v.error()));
        break;
      }
      call.set(p->name, std::move(*v));
    }
    // The body runs only if every default evaluated without error.
    if (r) r = exec_body(def.body);
  }
  --call_depth_;
  if (!r) return std::unexpected(std::move(r.error()));
  // The text is copied out, because this buffer will be cleared by the next call at the same
  // depth.
  return Value::string_with_mark(std::string_view(captured), state_.auto_escape());
}

Result<void> Evaluator::exec_call_block(const CallBlockStmt* s) {
  // The block's body becomes a macro value, which is passed last as the keyword caller after the
  // call's own arguments.
  Value caller = make_macro(s->caller);
  ArgBuffer args;
  Kwargs kwargs;
  KV_CHECK(eval_args(s->call->call, args, kwargs));
  kwargs.emplace_back("caller", std::move(caller));
  Value result;
  const Expr* callee = s->call->callee;
  if (callee->kind == ExprKind::Name) {
    const std::string_view name = static_cast<const NameExpr*>(callee)->name;
    Value v = lookup(name);
    // A name that looks up as undefined is reported as an unknown function before any call is
    // tried.
    if (v.is_undefined()) return fail(ErrorKind::UnknownFunction, std::string(name));
    result = KV_TRY(state_.call(v, args.span(), kwargs));
  } else {
    Value v = KV_TRY(eval(callee));
    result = KV_TRY(state_.call(v, args.span(), kwargs));
  }
  // A string result, normally a macro's marked output, is written as it is. Any other result goes
  // through print() and the formatter.
  if (result.is_string()) return write(result.str());
  return print(result);
}

Result<void> Evaluator::assign(const Target* t, Value v, Frame& frame) {
  switch (t->kind) {
    case TargetKind::Name:
      // A name is bound in the given frame, not necessarily the current one.
      frame.set(t->name, std::move(v));
      return {};
    case TargetKind::Tuple: {
      // A sequence of the right length (a pair from items() or dictsort, say) is unpacked in
      // place, without listing its items first.
      if (v.is_seq() && v.seq_len() == t->items.size()) {
        for (std::size_t i = 0; i < t->items.size(); ++i) {
          KV_CHECK(assign(t->items[i], v.seq_at(i), frame));
        }
        return {};
      }
      // The kinds that cannot be iterated are refused first, with the kind's name in the message.
      if (!v.is_seq() && !v.is_string() && !v.is_map() && !v.is_bytes() && !v.is_object()) {
        return fail(ErrorKind::CannotUnpack,
                    "cannot unpack non-iterable " + std::string(kind_name(v.kind())));
      }
      auto items = v.iterate();
      if (!items) return fail(ErrorKind::CannotUnpack, items.error().detail().value_or(""));
      const std::size_t want = t->items.size();
      // For example, with `(a, b)` from [1, 2, 3], the message reads "too many values to unpack
      // (expected 2, got 3)".
      if (items->size() != want) {
        return fail(ErrorKind::CannotUnpack,
                    (items->size() < want ? "not enough values to unpack (expected "
                                          : "too many values to unpack (expected ") +
                        std::to_string(want) + ", got " + std::to_string(items->size()) + ")");
      }
      for (std::size_t i = 0; i < want; ++i) KV_CHECK(assign(t->items[i], (*items)[i], frame));
      return {};
    }
    case TargetKind::NamespaceAttr: {
      // A local namespace is used in place. Otherwise the looked-up copy is kept in ns for the
      // rest of this case.
      const Value* found = find_local(t->name);
      const Value ns = found ? Value() : lookup(t->name);
      if (found == nullptr) found = &ns;
      // Only a namespace takes attribute assignment; any other value, including an undefined one,
      // fails with the name.
      if (!is_namespace(*found)) {
        return fail(
            ErrorKind::InvalidOperation,
            "cannot assign attribute on non-namespace object '" + std::string(t->name) + "'");
      }
      // Namespaces are told apart by their cells, which hold them.
      const HeapCell* const cell = ValueAccess::cell(*found);
      if (std::find_if(assigned_namespaces_.begin(), assigned_namespaces_.end(),
                       [&](const Value& seen) { return ValueAccess::cell(seen) == cell; }) ==
          assigned_namespaces_.end()) {
        assigned_namespaces_.push_back(*found);
      }
      // A counter's update replaces its attribute in place; only a new attribute is added.
      if (Value* slot = namespace_attr(*found, t->attr)) {
        *slot = std::move(v);
        return {};
      }
      // A new attribute is added through the object, and set_attr's result is returned as this
      // assignment's result.
      return found->as_object()->set_attr(t->attr, std::move(v));
    }
  }
  return {};
}

// ---------------------------------------------------------------- expressions

Value Evaluator::lookup(std::string_view name) {
  // Locals shadow the context, and the context shadows the functions, by the order of these two
  // calls.
  if (const Value* v = find_local(name)) return *v;
  return lookup_global(name);
}

Value Evaluator::lookup_global(std::string_view name) {
  // A context member is converted on every lookup; it is not cached.
  if (const json::Value* v = find_json_member(context_, name)) return Value::from_json(*v);
  if (const FunctionFn* fn = find_function(data_, name)) {
    // A function is wrapped into a value carrying its name, so it can be passed around and called
    // later.
    return make_function_value(std::string(name), *fn);
  }
  // An unknown name yields the undefined value; no error is raised here.
  return Value();
}

Result<Value> Evaluator::eval(const Expr* e) {
  // Leaves first, without the general dispatch: most expressions are names and constants.
  if (e->kind == ExprKind::Name) {
    const std::string_view name = static_cast<const NameExpr*>(e)->name;
    if (const Value* v = find_local(name)) return *v;
    // A global is returned as the value itself; the location is added only by eval_located.
    return lookup_global(name);
  } else if (e->kind == ExprKind::Const) {
    return const_value(static_cast<const ConstExpr*>(e));
  }
  return eval_located(e);
}

Result<Value> Evaluator::eval_located(const Expr* e) {
  // One result object from start to end, located in place on failure: with a single named
  // return the caller's result is built in place, where a copy would cost a store-forwarding stall.
  Result<Value> r = eval_inner(e);
  if (!r) [[unlikely]]
    locate(r.error(), e->line);
  return r;
}

inline Result<void> Evaluator::push_arg(const Expr* e, ArgBuffer& args) {
  if (e->kind == ExprKind::Const) {
    // A constant or a local is pushed without going through eval's Result; a local is copied from
    // its slot.
    args.push_back(const_value(static_cast<const ConstExpr*>(e)));
    return {};
  }
  if (e->kind == ExprKind::Name) {
    if (const Value* v = find_local(static_cast<const NameExpr*>(e)->name)) {
      args.push_copy(*v);
      return {};
    }
  }
  args.push_back(KV_TRY(eval(e)));
  return {};
}

Result<void> Evaluator::eval_args(const CallArgs& call, ArgBuffer& args, Kwargs& kwargs) {
  for (const Arg& a : call.args) {
    if (a.name.empty()) {
      // Positional arguments are collected in source order, interleaved with the keyword
      // evaluation, so side effects happen in the order written.
      KV_CHECK(push_arg(a.value, args));
    } else {
      kwargs.emplace_back(std::string(a.name), KV_TRY(eval(a.value)));
    }
  }
  if (call.dyn_args) {
    Value v = KV_TRY(eval(call.dyn_args));
    // `*args` are listed and appended after every written positional argument.
    auto items = v.iterate();
    if (!items) return std::unexpected(std::move(items.error()));
    for (auto& item : *items) args.push_back(std::move(item));
  }
  if (call.dyn_kwargs) {
    Value v = KV_TRY(eval(call.dyn_kwargs));
    if (!v.is_map()) {
      return fail(ErrorKind::InvalidOperation,
                  "argument after ** must be a map, not " + std::string(kind_name(v.kind())));
    }
    // `**kwargs` entries are appended after the written keywords. A repeated name is not refused
    // here; the callee meets both copies.
    for (auto& [k, val] : v.map_entries()) {
      auto key = k.as_str();
      if (!key) return fail(ErrorKind::InvalidOperation, "keywords must be strings");
      kwargs.emplace_back(std::string(*key), std::move(val));
    }
  }
  return {};
}

Result<std::optional<RangeSpan>> Evaluator::range_call(const CallExpr* e) {
  const CallArgs& call = e->call;
  // Only a plain name call without `*` or `**` qualifies; otherwise the general path handles it.
  if (e->callee->kind != ExprKind::Name || call.dyn_args || call.dyn_kwargs) return std::nullopt;
  const std::string_view name = static_cast<const NameExpr*>(e->callee)->name;
  if (name != "range") return std::nullopt;
  // Any keyword argument sends the call to the general path.
  for (const Arg& a : call.args) {
    if (!a.name.empty()) return std::nullopt;
  }
  // Only the built-in range: not a binding, a context member or a registered function of the name.
  if (find_local(name) || find_json_member(context_, name)) return std::nullopt;
  const FunctionFn* fn = find_function(data_, name);
  const auto builtin = data_.builtins->functions.find(name);
  // The name must resolve to the built-in table's own entry. A registered function named range is
  // found first and has a different address, so it gets the general path.
  if (fn == nullptr || builtin == data_.builtins->functions.end() || fn != &builtin->second) {
    return std::nullopt;
  }
  ArgBuffer args;
  Kwargs kwargs;
  KV_CHECK(eval_args(call, args, kwargs));
  // Every empty result above comes before any argument is evaluated, so the general path still
  // evaluates them exactly once.
  return KV_TRY(range_span(args.span(), kwargs));
}

Result<Value> Evaluator::eval_call(const CallExpr* e) {
  // Expression trees are bounded by the parser; calls are where rendering can recurse.
  KV_CHECK(check_stack());
  ArgBuffer args;
  Kwargs kwargs;
  const Expr* callee = e->callee;
  if (callee->kind == ExprKind::Name) {
    const std::string_view name = static_cast<const NameExpr*>(callee)->name;
    for (const Frame* f = frame_; f; f = f->parent()) {
      if (const Value* v = f->find(name)) {
        // The callee is copied out of its frame slot before the arguments run, since argument
        // evaluation may run template code.
        Value fn = *v;
        KV_CHECK(eval_args(e->call, args, kwargs));
        return state_.call(fn, args.span(), kwargs);
      }
    }
    if (const json::Value* v = find_json_member(context_, name)) {
      Value fn = Value::from_json(*v);
      KV_CHECK(eval_args(e->call, args, kwargs));
      return state_.call(fn, args.span(), kwargs);
    }
    const FunctionFn* fn = find_function(data_, name);
    // An unknown name fails before its arguments are evaluated.
    if (!fn) return fail(ErrorKind::UnknownFunction, std::string(name));
    KV_CHECK(eval_args(e->call, args, kwargs));
    return (*fn)(state_, args.span(), kwargs);
  }
  if (callee->kind == ExprKind::GetAttr) {
    const auto* ga = static_cast<const GetAttrExpr*>(callee);
    Value base = KV_TRY(eval(ga->object));
    // An undefined receiver fails as an undefined lookup, named in strict mode, before its
    // arguments are evaluated.
    if (base.is_undefined()) return undefined_lookup(ga->object);
    KV_CHECK(eval_args(e->call, args, kwargs));
    if (base.is_map()) {
      Value member = base.get_attr(ga->name);
      // A map member that is a callable object is called directly. Everything else, including
      // non-map receivers, goes to call_method with the name.
      if (Object* o = member.as_object(); o && o->is_callable()) {
        return o->call(state_, args.span(), kwargs);
      }
    }
    return state_.call_method(base, ga->name, args.span(), kwargs);
  }
  Value fn = KV_TRY(eval(callee));
  KV_CHECK(eval_args(e->call, args, kwargs));
  return state_.call(fn, args.span(), kwargs);
}

Result<Value> Evaluator::eval_filter(const FilterExpr* e, const Value* hole) {
  KV_CHECK(check_stack());
  ArgBuffer args;
  // With a hole, that value stands in for the filter's missing input; the input expression is not
  // evaluated.
  if (hole) {
    args.push_copy(*hole);
  } else {
    KV_CHECK(push_arg(e->input, args));
  }
  Kwargs kwargs;
  KV_CHECK(eval_args(e->call, args, kwargs));
  // An unresolved filter is reported only after its arguments have been evaluated.
  if (!e->fn) return fail(ErrorKind::UnknownFilter, std::string(e->name));
  // In strict mode an undefined first argument is refused, unless takes_undefined accepts this
  // filter's name.
  if (data_.strict_undefined && args.span()[0].is_undefined() && !takes_undefined(e->name))
      [[unlikely]]
    return std::unexpected(strict_undefined_error(e->input));
  return bounded_filter_result(e->name, args.span(), kwargs, (*e->fn)(state_, args.span(), kwargs));
}

Result<bool> Evaluator::test_truth(const TestExpr* e) {
  ArgBuffer args;
  // The input and arguments are collected as for a filter; the test function's bool is returned as
  // it stands.
  KV_CHECK(push_arg(e->input, args));
  Kwargs kwargs;
  KV_CHECK(eval_args(e->call, args, kwargs));
  if (!e->fn) return fail(ErrorKind::UnknownTest, std::string(e->name));
  return (*e->fn)(state_, args.span(), kwargs);
}

Result<const Value*> Evaluator::operand(const Expr* e, Value& storage) {
  // The result points either into a frame, with no copy, or at storage. A frame pointer stays
  // valid only until template code runs, which is why compare_truth and Binary copy it first.
  if (e->kind == ExprKind::Name) {
    const std::string_view name = static_cast<const NameExpr*>(e)->name;
    if (const Value* v = find_local(name)) return v;
    storage = lookup_global(name);
    return &storage;
  }
  if (e->kind == ExprKind::Const) {
    storage = const_value(static_cast<const ConstExpr*>(e));
    return &storage;
  }
  if (e->kind == ExprKind::GetAttr) {
    // An attribute of a local (`ns.total`, `loop.last`, `item.name`) without the general
    // dispatch; a namespace's attribute is read in place, as a local is.
    const auto* g = static_cast<const GetAttrExpr*>(e);
    if (g->object->kind == ExprKind::Name) {
      const Value* base = find_local(static_cast<const NameExpr*>(g->object)->name);
      // An undefined local, or a name that is no local, falls through to eval(), which raises the
      // undefined error.
      if (base && !base->is_undefined()) {
        const HeapCell* cell = base->is_object() ? ValueAccess::cell(*base) : nullptr;
        // A namespace member that exists is returned in place; a missing one falls to get_attr
        // below.
        if (cell && cell->tag == HeapCell::Tag::Namespace) {
          if (const Value* v = namespace_attr(*base, g->name)) return v;
        } else if (cell && cell->tag == HeapCell::Tag::Loop) {
          // The Loop tag guarantees a LoopObject, so its attribute is read without a virtual call.
          storage = static_cast<const LoopObject*>(static_cast<const HeapObject*>(cell)->object)
                        ->get_attr(g->name);
          return &storage;
        }
        storage = base->get_attr(g->name);
        return &storage;
      }
    }
  }
  auto r = eval(e);
  if (!r) [[unlikely]]
    return std::unexpected(std::move(r.error()));
  storage = std::move(*r);
  return &storage;
}

Result<bool> Evaluator::eval_truth(const Expr* e) {
  Result<bool> r;
  switch (e->kind) {
    case ExprKind::Compare:
      r = compare_truth(static_cast<const CompareExpr*>(e));
      break;
    case ExprKind::Test:
      r = test_truth(static_cast<const TestExpr*>(e));
      break;
    case ExprKind::Not: {
      r = eval_truth(static_cast<const UnaryExpr*>(e)->operand);
      // `not` inverts the truth of its operand, and errors pass through unchanged.
      if (r) *r = !*r;
      return r;
    }
    case ExprKind::And:
    case ExprKind::Or: {
      // `a and b` is a when a is false, else b; `a or b` is a when a is true, else b.
      const auto* l = static_cast<const LogicExpr*>(e);
      r = eval_truth(l->left);
      // The left side decides when it equals the operator's deciding value. For example, with `x
      // or y` and x true, y is never evaluated.
      if (r && *r == (e->kind == ExprKind::Or)) return r;
      if (r) r = eval_truth(l->right);
      return r;
    }
    case ExprKind::Name:
    case ExprKind::GetAttr: {
      Value storage;
      auto v = operand(e, storage);
      if (!v) return std::unexpected(std::move(v.error()));
      // A name or attribute is tested where it lies, without copying it.
      return (*v)->is_true();
    }
    default: {
      auto v = eval(e);
      if (!v) return std::unexpected(std::move(v.error()));
      return v->is_true();
    }
  }
  // Only the compare and test cases reach here; the others returned their own results earlier.
  if (!r) [[unlikely]]
    locate(r.error(), e->line);
  return r;
}

Result<Value> Evaluator::eval_with_hole(const Expr* e, const Value& hole) {
  // Any other expression is evaluated normally, and the hole is not used.
  if (e->kind != ExprKind::Filter) return eval(e);
  const auto* f = static_cast<const FilterExpr*>(e);
  Result<Value> r;
  // The recursion descends the chain to the filter with no input, which takes the hole. For
  // example, for `upper|trim`, upper gets the captured text and trim gets upper's result.
  if (f->input) {
    Value inner = KV_TRY(eval_with_hole(f->input, hole));
    r = eval_filter(f, &inner);
  } else {
    r = eval_filter(f, &hole);
  }
  if (!r) return located(std::move(r.error()), e->line);
  return r;
}

Result<Value> Evaluator::add_markup(const Value& l, const Value& r) {
  // As Jinja2's Markup: safe text plus plain text escapes the plain side (HTML escaping) and
  // stays safe. Under the JSON and custom formats safety is the formatter's business, so the
  // result is then plain text, as any other addition.
  const auto kind = state_.escape().kind;
  // Under JSON or a custom format, safe plus plain is an ordinary addition.
  if (kind != EscapeChoice::Kind::None && kind != EscapeChoice::Kind::Html) {
    return binary_op(BinaryOp::Add, l, r);
  }
  // The length is checked before building, using the unescaped sizes.
  if (l.str().size() + r.str().size() > kMaxDisplayBytes) {
    return fail(ErrorKind::InvalidOperation, "string too long");
  }
  std::string out;
  // This is reached only when exactly one side is safe. For example, safe "<b>" + "<i>" gives
  // "<b>&lt;i&gt;", marked safe.
  if (l.is_safe()) {
    out += l.str();
    write_html_escaped(r.str(), out);
  } else {
    write_html_escaped(l.str(), out);
    out += r.str();
  }
  return Value::safe_string(std::move(out));
}

Result<Value> Evaluator::format_string(const Value& format, const Value& args) {
  // `"%s-%s" % (a, b)` is printf-style formatting, as the `format` filter does it: a sequence
  // gives the positional values, a map the named ones, anything else the one value.
  ArgBuffer call;
  call.push_back(format);
  Kwargs named;
  if (args.is_seq()) {
    // A sequence's items become separate positional values after the format string.
    for (std::size_t i = 0; i < args.seq_len(); ++i) call.push_back(args.seq_at(i));
  } else if (args.is_map()) {
    for (auto& [k, v] : args.map_entries()) {
      // A map's keys become keyword names, so each must be a string.
      if (!k.is_string()) return fail(ErrorKind::InvalidOperation, "format keys must be strings");
      named.emplace_back(std::string(k.str()), std::move(v));
    }
  } else {
    call.push_back(args);
  }
  // The work goes through the registered format filter, so a user-registered format filter would
  // take effect here.
  return state_.apply_filter("format", call.span(), named);
}

Result<bool> Evaluator::compare_truth(const CompareExpr* e) {
  Value left_storage, right_storage;
  // A chain such as `a < b < c` compares pairs left to right, and each right side becomes the next
  // left.
  const Value* left = KV_TRY(operand(e->first, left_storage));
  const Expr* lhs = e->first;  // names the left side in a strict undefined error
  for (const Comparison& c : e->rest) {
    if (!is_leaf(c.rhs) && left != &left_storage) {
      // The right side may run template code (a macro, a filter): hold the left side's value.
      left_storage = *left;
      left = &left_storage;
    }
    // When left points at right_storage from the previous pair, the new right uses left_storage,
    // so the left value is not overwritten.
    Value& store = left == &right_storage ? left_storage : right_storage;
    const Value* right = KV_TRY(operand(c.rhs, store));
    // In strict mode either undefined side is refused, and the error names that side's expression.
    if (data_.strict_undefined && (left->is_undefined() || right->is_undefined())) [[unlikely]]
      return std::unexpected(strict_undefined_error(left->is_undefined() ? lhs : c.rhs));
    bool ok = false;
    switch (c.op) {
      case CmpOp::Eq:
        ok = *left == *right;
        break;
      case CmpOp::Ne:
        ok = !(*left == *right);
        break;
      case CmpOp::In:
        // The item is on the left and the container on the right, so the arguments are passed to
        // contains in the opposite order.
        ok = KV_TRY(contains(*right, *left));
        break;
      case CmpOp::NotIn:
        ok = !KV_TRY(contains(*right, *left));
        break;
      default: {
        // Two integers are ordered directly, without compare().
        if (left->is_int() && right->is_int()) {
          const Int128 x = left->as_int(), y = right->as_int();
          ok = c.op == CmpOp::Lt   ? x < y
               : c.op == CmpOp::Le ? x <= y
               : c.op == CmpOp::Gt ? x > y
                                   : x >= y;
          break;
        }
        // Ordering an undefined value fails; equality and membership above accept one.
        if (left->is_undefined() || right->is_undefined()) return undefined_error();
        const int cmp = KV_TRY(compare(*left, *right));
        // A NaN on either side makes every ordering false. For example, both `nan < 1` and `nan >=
        // 1` give false.
        const bool unordered = (left->is_float() && std::isnan(left->as_float())) ||
                               (right->is_float() && std::isnan(right->as_float()));
        if (unordered) {
          ok = false;
        } else if (c.op == CmpOp::Lt) {
          ok = cmp < 0;
        } else if (c.op == CmpOp::Le) {
          ok = cmp <= 0;
        } else if (c.op == CmpOp::Gt) {
          ok = cmp > 0;
        } else {
          ok = cmp >= 0;
        }
      }
    }
    // The first false pair ends the chain; later right sides are never evaluated.
    if (!ok) return false;
    left = right;
    lhs = c.rhs;
  }
  return true;
}

namespace {
// Python slice bounds for a sequence of n items.
bool slice_bounds(const std::optional<Int128>& start_in, const std::optional<Int128>& stop_in,
                  Int128 step, Int128 n, Int128* start, Int128* stop) {
  // With a positive step, the defaults are 0 and n, negatives count from the end, and both bounds
  // are clamped to 0..n. For example, with n=5, start -2 becomes 3 and stop 10 becomes 5.
  if (step > 0) {
    Int128 s = start_in.value_or(0), e = stop_in.value_or(n);
    if (s < 0) s = std::max<Int128>(s + n, 0);
    if (s > n) s = n;
    if (e < 0) e = std::max<Int128>(e + n, 0);
    if (e > n) e = n;
    *start = s;
    *stop = e;
  } else {
    // With a negative step, the default start is n-1 and stop -1 means past index 0. Bounds are
    // clamped to -1..n-1. For example, with n=5, [::-1] visits 4, 3, 2, 1 and 0.
    Int128 s = start_in.value_or(n - 1), e = stop_in ? *stop_in : -1;
    if (start_in) {
      if (s < 0) s = std::max<Int128>(s + n, -1);
      if (s >= n) s = n - 1;
    }
    if (stop_in) {
      if (e < 0) e = std::max<Int128>(e + n, -1);
      if (e >= n) e = n - 1;
    }
    *start = s;
    *stop = e;
  }
  // Every input has bounds, so the result is always true.
  return true;
}
}  // namespace

Result<Value> Evaluator::eval_slice(const Value& base, const SliceExpr* s) {
  std::optional<Int128> parts[3];
  const Expr* exprs[3] = {s->start, s->stop, s->step};
  bool integral = true;
  for (int i = 0; i < 3; ++i) {
    if (!exprs[i]) continue;
    // The bounds are evaluated before the base is checked, so their errors come first. None or an
    // absent bound takes the default.
    Value v = KV_TRY(eval(exprs[i]));
    if (v.is_none()) continue;
    // A non-integer bound yields the undefined value, not an error.
    if (!v.is_int() && !v.is_bool()) {
      integral = false;
      continue;
    }
    // A bool is accepted and converted by to_int.
    parts[i] = *v.to_int();
  }
  if (base.is_undefined()) return undefined_error();
  // Only sequences, strings and bytes can be sliced; any other value gives the undefined value.
  if (!integral || !(base.is_seq() || base.is_string() || base.is_bytes())) return Value();
  const Int128 step = parts[2].value_or(1);
  if (step == 0) return fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  std::vector<Value> chars;
  Int128 n;
  if (base.is_string()) {
    // A string is sliced over the items iterate() yields for it, not over its bytes. Each item is
    // a string value, appended in turn.
    chars = *base.iterate();
    n = static_cast<Int128>(chars.size());
  } else if (base.is_bytes()) {
    n = static_cast<Int128>(base.str().size());
  } else {
    n = static_cast<Int128>(base.seq_len());
  }
  Int128 start, stop;
  slice_bounds(parts[0], parts[1], step, n, &start, &stop);
  if (base.is_string()) {
    std::string out;
    for (Int128 i = start; step > 0 ? i < stop : i > stop; i += step) {
      out += chars[static_cast<std::size_t>(i)].str();
    }
    // A slice of safe text stays safe.
    return Value::string_with_mark(std::move(out), base.is_safe());
  }
  if (base.is_bytes()) {
    std::string out;
    const std::string_view bytes = base.str();
    for (Int128 i = start; step > 0 ? i < stop : i > stop; i += step) {
      // Bytes are sliced byte by byte.
      out += bytes[static_cast<std::size_t>(i)];
    }
    return Value::from_bytes(std::move(out));
  }
  std::vector<Value> out;
  for (Int128 i = start; step > 0 ? i < stop : i > stop; i += step) {
    out.push_back(base.seq_at(static_cast<std::size_t>(i)));
  }
  return Value::from_seq(std::move(out));
}

Result<Value> Evaluator::eval_inner(const Expr* e) {
  switch (e->kind) {
    // Leaves are handled here as well, so eval_inner answers them even though eval() usually takes
    // them first.
    case ExprKind::Const:
      return const_value(static_cast<const ConstExpr*>(e));
    case ExprKind::Name:
      return lookup(static_cast<const NameExpr*>(e)->name);
    default:
      break;
  }
  switch (e->kind) {
    case ExprKind::GetAttr: {
      const auto* g = static_cast<const GetAttrExpr*>(e);
      if (g->object->kind == ExprKind::Name) {
        // A local looked up in place: no copy of the value (and of its reference count).
        const std::string_view name = static_cast<const NameExpr*>(g->object)->name;
        for (const Frame* f = frame_; f; f = f->parent()) {
          if (const Value* v = f->find(name)) {
            // A local bound to undefined is an error here; it shadows any context member of the
            // same name.
            if (v->is_undefined()) return undefined_lookup(g->object);
            return v->get_attr(g->name);
          }
        }
        // With no local of that name, the context and then the functions are tried.
        const Value global = lookup_global(name);
        if (global.is_undefined()) return undefined_lookup(g->object);
        return global.get_attr(g->name);
      }
      Value base = KV_TRY(eval(g->object));
      if (base.is_undefined()) return undefined_lookup(g->object);
      return base.get_attr(g->name);
    }
    case ExprKind::GetItem: {
      const auto* g = static_cast<const GetItemExpr*>(e);
      Value base = KV_TRY(eval(g->object));
      if (g->key->kind == ExprKind::Slice) {
        return eval_slice(base, static_cast<const SliceExpr*>(g->key));
      }
      Value key = KV_TRY(eval(g->key));
      // The key is evaluated before an undefined base is reported.
      if (base.is_undefined()) return undefined_lookup(g->object);
      return base.get_item(key);
    }
    case ExprKind::Slice:
      // A slice is meaningful only as a subscript key.
      return fail(ErrorKind::InvalidOperation, "slice outside of a subscript");
    case ExprKind::Call:
      return eval_call(static_cast<const CallExpr*>(e));
    case ExprKind::Filter:
      return eval_filter(static_cast<const FilterExpr*>(e), nullptr);
    case ExprKind::Test:
      return Value::from_bool(KV_TRY(test_truth(static_cast<const TestExpr*>(e))));
    case ExprKind::Not:
      return Value::from_bool(!KV_TRY(eval_truth(static_cast<const UnaryExpr*>(e)->operand)));
    case ExprKind::Neg:
    case ExprKind::Pos: {
      Value v = KV_TRY(eval(static_cast<const UnaryExpr*>(e)->operand));
      // A sign on an undefined value fails, and in strict mode the error names the operand.
      if (v.is_undefined()) {
        if (data_.strict_undefined)
          return std::unexpected(strict_undefined_error(static_cast<const UnaryExpr*>(e)->operand));
        return undefined_error();
      }
      return e->kind == ExprKind::Neg ? negate(v) : unary_plus(v);
    }
    case ExprKind::Binary: {
      const auto* b = static_cast<const BinaryExpr*>(e);
      Value left_storage, right_storage;
      const Value* left = KV_TRY(operand(b->left, left_storage));
      // A local pointer for the left side is copied when the right side can run template code,
      // which could change its frame slot.
      if (!is_leaf(b->right) && left != &left_storage) {
        left_storage = *left;  // the right side may run template code
        left = &left_storage;
      }
      const Value* right = KV_TRY(operand(b->right, right_storage));
      const Value& l = *left;
      const Value& r = *right;
      if (l.is_int() && r.is_int()) {
        // Counters and indexes: 64-bit arithmetic cannot overflow the 128-bit result here.
        const Int128 x = l.as_int(), y = r.as_int();
        const bool small = x >= INT64_MIN && x <= INT64_MAX && y >= INT64_MIN && y <= INT64_MAX;
        // Each operand fits in 64 bits, so its magnitude is at most 2^63. A product then stays
        // below 2^126, which the 128-bit result holds.
        if (small && b->op == BinaryOp::Add) return Value::from_int(x + y);
        if (small && b->op == BinaryOp::Sub) return Value::from_int(x - y);
        if (small && b->op == BinaryOp::Mul) return Value::from_int(x * y);
      }
      // Text formatting takes an undefined value as it takes any other, as the format filter
      // does: "%s" prints it as empty text.
      if (data_.strict_undefined && (l.is_undefined() || r.is_undefined())) [[unlikely]]
        return std::unexpected(strict_undefined_error(l.is_undefined() ? b->left : b->right));
      // A string on the left of `%` formats its right side, even when that side is undefined,
      // unless strict mode refused it above.
      if (b->op == BinaryOp::Mod && l.is_string()) return format_string(l, r);
      if (l.is_undefined() || r.is_undefined()) return undefined_error();
      // Addition with exactly one safe string side goes through add_markup.
      if (b->op == BinaryOp::Add && l.is_string() && r.is_string() && l.is_safe() != r.is_safe()) {
        return add_markup(l, r);
      }
      return binary_op(b->op, l, r);
    }
    case ExprKind::And: {
      const auto* l = static_cast<const LogicExpr*>(e);
      Value left = KV_TRY(eval(l->left));
      // And/Or return an operand, not a bool. For example, `none or "x"` gives "x", and `0 and
      // f()` gives 0 without calling f.
      if (!left.is_true()) return left;
      return eval(l->right);
    }
    case ExprKind::Or: {
      const auto* l = static_cast<const LogicExpr*>(e);
      Value left = KV_TRY(eval(l->left));
      if (left.is_true()) return left;
      return eval(l->right);
    }
    case ExprKind::Concat:
    case ExprKind::List:
    case ExprKind::Dict:
      return eval_aggregate(e);
    case ExprKind::Compare:
      return Value::from_bool(KV_TRY(compare_truth(static_cast<const CompareExpr*>(e))));
    // In strict mode a taken branch that is undefined is refused only when there is no else
    // branch.
    case ExprKind::Cond: {
      const auto* c = static_cast<const CondExpr*>(e);
      if (KV_TRY(eval_truth(c->test))) {
        // Strict: the undefined of a missing else is let through, so an undefined taken branch
        // is refused here, where it can still be told apart.
        if (!data_.strict_undefined || c->otherwise) return eval(c->then);
        Value v = KV_TRY(eval(c->then));
        if (v.is_undefined()) return std::unexpected(strict_undefined_error(c->then));
        return v;
      }
      if (c->otherwise) return eval(c->otherwise);
      // A false test with no else gives the undefined value.
      return Value();
    }
    default:
      return Value();
  }
}

Result<Value> Evaluator::eval_aggregate(const Expr* e) {
  switch (e->kind) {
    case ExprKind::Concat: {
      const auto* c = static_cast<const ConcatExpr*>(e);
      // Under HTML escaping `~` joins as Jinja2's markup_join: when any part is safe, the plain
      // parts are escaped and the result is safe.
      std::vector<Value> parts;
      parts.reserve(c->parts.size());
      bool any_safe = false, safe = true;
      for (const Expr* part : c->parts) {
        parts.push_back(KV_TRY(eval(part)));
        if (data_.strict_undefined && strictly_undefined(part, parts.back())) [[unlikely]]
          return std::unexpected(strict_undefined_error(part));
        any_safe = any_safe || parts.back().is_safe();
        safe = safe && parts.back().is_safe();
      }
      // Escaping applies only under HTML and only when some part is safe; otherwise the parts are
      // joined as they display.
      const bool markup = any_safe && state_.escape().kind == EscapeChoice::Kind::Html;
      std::string out;
      for (const Value& v : parts) {
        // Under markup joining, each unsafe part is displayed and then HTML-escaped into the
        // result.
        if (markup && !v.is_safe()) {
          std::string text;
          if (!v.write_display_checked(text)) {
            return fail(ErrorKind::InvalidOperation, "string too long");
          }
          write_html_escaped(text, out);
        } else if (out.size() > kMaxDisplayBytes ||
                   !v.write_display_checked(out, kMaxDisplayBytes - out.size())) {
          return fail(ErrorKind::InvalidOperation, "string too long");
        }
      }
      // This final check exists because escaped parts are appended without a cap and can push the
      // text past the limit.
      if (out.size() > kMaxDisplayBytes)
        return fail(ErrorKind::InvalidOperation, "string too long");
      // The result is safe when every part was safe, or when markup joining escaped the rest. For
      // example, safe "<b>" ~ "<" under HTML gives "<b>&lt;", marked safe.
      safe = safe || markup;
      return Value::string_with_mark(std::move(out), safe);
    }
    case ExprKind::List: {
      const auto* l = static_cast<const ListExpr*>(e);
      std::vector<Value> items;
      items.reserve(l->items.size());
      // Items are evaluated in order, and the first error stops the list.
      for (const Expr* item : l->items) items.push_back(KV_TRY(eval(item)));
      return Value::from_seq(std::move(items));
    }
    case ExprKind::Dict: {
      const auto* d = static_cast<const DictExpr*>(e);
      MapEntries entries;
      entries.reserve(d->pairs.size());
      for (const DictPair& p : d->pairs) {
        Value k = KV_TRY(eval(p.key));
        // Sequences, maps and objects cannot be keys. Each key is checked before its value is
        // evaluated.
        if (k.is_seq() || k.is_map() || k.is_object()) {
          return fail(ErrorKind::NonKey, std::string(kind_name(k.kind())) + " cannot be a map key");
        }
        Value v = KV_TRY(eval(p.value));
        entries.emplace_back(std::move(k), std::move(v));
      }
      // The pairs are passed to from_map in source order.
      return Value::from_map(std::move(entries));
    }
    default:
      return Value();
  }
}

}  // namespace korvel::engine::detail
