// detail::parse — the recursive-descent parser (see parser.hpp). Grammar and precedence follow
// Jinja2: condexpr → or → and → not → compare → math1 (+ -) → concat (~) → math2 (* / // %) →
// pow (**, left-associative) → unary (- +) with postfix lookups, calls, filters and tests.
#include "korvel/engine/parser.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvel/engine/lexer.hpp"
#include "korvel/engine/limits.hpp"
#include "korvel/support/try.hpp"
#include "korvel/text/float_text.hpp"
#include "korvel/text/short_text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::engine::detail {

namespace {

using Kws = std::initializer_list<Kw>;

// Names are hashed by their length and their first and last few bytes (two loads at most, not a
// loop over every byte): names that share both ends differ in length or only collide.
[[gnu::always_inline]] inline std::size_t name_hash(std::string_view name) {
  // An empty name skips text_words and hashes to 0.
  const std::size_t n = name.size();
  const text::detail::TextWords w =
      n == 0 ? text::detail::TextWords{0, 0} : text::detail::text_words(name.data(), n);
  // Two independent multiplies, so that the table lookup waits on one multiply's latency.
  const std::uint64_t h = ((w.a + n) * 0x9e3779b97f4a7c15u) ^ (w.b * 0xc2b2ae3d27d4eb4fu);
  // Callers mask the hash with a power-of-two table size and keep only its low bits. Folding the
  // high bits down lets bits above the mask still affect the slot.
  return static_cast<std::size_t>(h ^ (h >> 29) ^ (h >> 43));
}

using text::same_text;

// The filters or tests a template names, looked up in the environment once per name: templates
// use a few of them many times. An open-addressing table, kept at most half full.
template <class Fn>
class LookupCache {
 public:
  template <class Lookup>
  const Fn* find(std::string_view name, Lookup lookup) {
    // The table grows before probing, so a miss always has a free slot to land in. On the first
    // call the empty table becomes 32 slots; 16 names then fit, since (15 + 1) * 2 = 32 is not
    // above 32, and the 17th doubles the table.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    // Linear probing: the walk ends at the name or at the first free slot, and a miss is inserted
    // at that free slot.
    std::size_t i = name_hash(name) & mask;
    for (; !slots_[i].name.empty(); i = (i + 1) & mask) {
      if (same_text(slots_[i].name, name)) return slots_[i].fn;
    }
    // A miss calls lookup once and caches even a null result, so an unknown name is asked of the
    // environment only once per parse.
    const Fn* fn = lookup();
    slots_[i] = {name, fn};
    ++count_;
    return fn;
  }

 private:
  struct Slot {
    std::string_view name;  // empty: a free slot (names never are)
    const Fn* fn;
  };
  void grow() {
    // The first growth makes 32 slots and each later one doubles, so the size stays a power of two
    // and masking can replace a modulo.
    std::vector<Slot> old(slots_.empty() ? 32 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    // Every occupied slot is rehashed into the new table, because slot positions depend on the
    // mask.
    for (const Slot& s : old) {
      if (s.name.empty()) continue;
      std::size_t i = name_hash(s.name) & mask;
      while (!slots_[i].name.empty()) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Nodes are allocated in the arena. They keep token text as views (names, data, literals without
// escapes) and arena copies for joined or decoded text and for every list.
class Parser {
 public:
  Parser(std::string_view source, const EnvironmentData& env, Arena& arena)
      : env_(env),
        arena_(arena),
        lexer_(source, LexerOptions{&env.syntax, env.trim_blocks, env.lstrip_blocks}) {
    // names_ starts with kFirstNameSlots empty views. The four special names are interned first,
    // so later uses of them share these constants' views.
    names_.assign(kFirstNameSlots, std::string_view{});
    for (std::string_view n : {kLoopName, kCallerName, kVarargsName, kKwargsName}) intern(n);
    // The scratch stacks get a starting capacity; the sizes are only hints, and the stacks grow as
    // needed.
    stmts_.reserve(64);
    exprs_.reserve(32);
    args_.reserve(16);
    comparisons_.reserve(8);
    branches_.reserve(8);
    targets_.reserve(8);
  }

  // Loads the first batch, then parses with no end tags, so subparse stops only at the end of the
  // template or on an error.
  Result<Body> parse_template() {
    KV_CHECK(refill());
    auto body = KV_TRY(subparse({}));
    if (tok_->type != Tok::Eof) return fail_at("unexpected token", tok_->line);
    return body;
  }

 private:
  // ---------------------------------------------------------------- token stream

  Result<void> advance() {
    // advance() moves within the batch; only when the batch is used up does refill ask the lexer
    // for more.
    if (++tok_ != end_) [[likely]] {
      return {};
    }
    return refill();
  }

  // The next batch of tokens from the lexer.
  [[gnu::noinline]] Result<void> refill() {
    // A zero count is taken as a lexer failure, and the error comes from take_error. tok_ is still
    // left on a real token (the last of the batch, or buf_[0]), so error paths that read
    // tok_->line have one.
    const std::size_t n = lexer_.fill(buf_, kBatch);
    if (n == 0) {
      tok_ = end_ > buf_ ? end_ - 1 : buf_;  // still a token, though the parse ends here
      return std::unexpected(lexer_.take_error());
    }
    tok_ = buf_;
    end_ = buf_ + n;
    return {};
  }

  // The token after the current one.
  Result<const Token*> look() {
    // If the current token is the last one lexed, it is copied to buf_[0] and the batch is
    // refilled after it, so the current and next tokens stay adjacent. Any pointer into the old
    // batch, including an earlier look() result, is stale after that.
    if (tok_ + 1 == end_) [[unlikely]] {
      // Keep the current token, first in the buffer, and lex more after it.
      buf_[0] = *tok_;
      tok_ = buf_;
      const std::size_t n = lexer_.fill(buf_ + 1, kBatch - 1);
      end_ = buf_ + 1 + n;
      // end_ is set before the check, so even on failure tok_ and end_ still bracket the kept
      // token.
      if (n == 0) return std::unexpected(lexer_.take_error());
    }
    return tok_ + 1;
  }

  bool is_name(std::string_view n) const { return tok_->type == Tok::Name && tok_->text == n; }
  // Only a name token carries a keyword.
  bool is_kw(Kw kw) const { return tok_->kw == kw; }
  bool is_op(Op op) const { return tok_->type == Tok::Op && tok_->op == op; }
  // A token with no keyword is rejected without scanning the list.
  bool is_any_kw(Kws kws) const {
    if (tok_->kw == Kw::None) return false;
    for (Kw k : kws) {
      if (tok_->kw == k) return true;
    }
    return false;
  }

  // skip_kw and skip_op consume the token only when it matches, and they report whether it did.
  Result<bool> skip_kw(Kw kw) {
    if (!is_kw(kw)) return false;
    KV_CHECK(advance());
    return true;
  }
  Result<bool> skip_op(Op op) {
    if (!is_op(op)) return false;
    KV_CHECK(advance());
    return true;
  }

  // Names a token for error messages; names and operators are quoted as written, e.g. "got ')'".
  std::string describe(const Token& t) const {
    switch (t.type) {
      case Tok::Eof:
        return "end of template";
      case Tok::Data:
        return "template data";
      case Tok::VariableBegin:
        return "begin of print statement";
      case Tok::VariableEnd:
        return "end of print statement";
      case Tok::BlockBegin:
        return "begin of statement block";
      case Tok::BlockEnd:
        return "end of statement block";
      case Tok::String:
        return "string";
      case Tok::Integer:
      case Tok::Float:
        return "number";
      default:
        return "'" + std::string(t.text) + "'";
    }
  }

  // Every parse error carries a line. The kind defaults to SyntaxError, while unknown filters,
  // unknown tests and bad escapes pass their own kind.
  std::unexpected<Error> fail_at(std::string detail, std::uint32_t line,
                                 ErrorKind kind = ErrorKind::SyntaxError) {
    Error e(kind, std::move(detail));
    e.set_line(line);
    return std::unexpected(std::move(e));
  }

  Result<void> expect_op(Op op, const char* what) {
    if (!is_op(op)) {
      return fail_at("expected '" + std::string(what) + "', got " + describe(*tok_), tok_->line);
    }
    return advance();
  }
  Result<void> expect_kw(Kw kw) {
    if (!is_kw(kw)) {
      return fail_at("expected '" + std::string(kw_text(kw)) + "', got " + describe(*tok_),
                     tok_->line);
    }
    return advance();
  }
  // Returns a copy of the token rather than a pointer, because the advance below may refill or
  // shift buf_.
  Result<Token> expect_any_name() {
    if (tok_->type != Tok::Name)
      return fail_at("expected name, got " + describe(*tok_), tok_->line);
    Token t = *tok_;
    KV_CHECK(advance());
    return t;
  }
  Result<void> expect_block_end() {
    if (tok_->type != Tok::BlockEnd) {
      return fail_at("expected end of statement block, got " + describe(*tok_), tok_->line);
    }
    return advance();
  }

  // The one copy of a name that every node refers to: the first one seen. An open-addressing table
  // (empty slots are empty views; names never are), kept at most half full.
  // Inlined, as parse_primary and parse_subscript are below: they run once per operand, and a
  // call there costs about as much as their work.
  [[gnu::always_inline]] std::string_view intern(std::string_view name) {
    // Same half-full rule as LookupCache: the table grows first, so a probe always ends at a free
    // slot. With the initial 128 slots, 64 names fit before the first doubling.
    if ((name_count_ + 1) * 2 > names_.size()) grow_names();
    const std::size_t mask = names_.size() - 1;
    for (std::size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
      std::string_view& slot = names_[i];
      if (slot.empty()) {
        slot = name;
        ++name_count_;
        return name;
      }
      if (same_text(slot, name)) return slot;
    }
  }
  void grow_names() {
    // names_ starts at kFirstNameSlots and is never empty, so doubling keeps its size a power of
    // two, which the mask needs.
    std::vector<std::string_view> old(names_.size() * 2);
    old.swap(names_);
    const std::size_t mask = names_.size() - 1;
    for (std::string_view n : old) {
      if (n.empty()) continue;
      std::size_t i = name_hash(n) & mask;
      while (!names_[i].empty()) i = (i + 1) & mask;
      names_[i] = n;
    }
  }

  // ---------------------------------------------------------------- nesting bounds

  struct Nest {
    // A scoped counter: depth_ rises while the guard lives and falls on every return, including
    // early error returns through KV_TRY.
    explicit Nest(int& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
    int& depth;
  };
  Result<void> check_nesting() {
    // The check runs after Nest has incremented depth_. Depth kMaxNesting itself is allowed, and
    // the level after it fails.
    if (depth_ > kMaxNesting) return fail_at("template nested too deeply", tok_->line);
    return {};
  }

  template <class T>
  [[gnu::always_inline]] Result<T*> make_expr(ExprKind kind, std::uint32_t line,
                                              std::initializer_list<const Expr*> kids,
                                              T init = {}) {
    // A node's height is one more than its tallest child, ignoring null children; names and
    // constants have height 1, so a + (b * c) has height 3. Any height above kMaxExprHeight is
    // refused here, so no tree the parser returns exceeds it.
    int h = 0;
    for (const Expr* k : kids) {
      if (k) h = std::max<int>(h, k->height);
    }
    if (h + 1 > kMaxExprHeight) return fail_at("expression nested too deeply", line);
    init.kind = kind;
    init.line = line;
    init.height = static_cast<std::uint16_t>(h + 1);
    return arena_.make<T>(init);
  }

  template <class T>
  std::span<const T> keep(const std::vector<T>& v) {
    // Copies a locally built vector, such as the with-bindings, into the arena.
    auto s = arena_.copy(v);
    return {s.data(), s.size()};
  }

  // Lists under construction share one stack per item type: a list starts at the stack's size
  // (its base), nested lists are built and popped above it, and kept() moves the finished list
  // into the arena.
  template <class T>
  std::span<const T> kept(std::vector<T>& stack, std::size_t base) {
    // Copies the list into the arena, then shrinks the shared stack back to base so the enclosing
    // list resumes where it was. For [1, [2, 3]]: 1 is pushed, then 2 and 3 above it; those two
    // are popped into the inner list, and that list's node is pushed after 1.
    auto s = arena_.copy(std::span<const T>(stack.data() + base, stack.size() - base));
    stack.resize(base);
    return {s.data(), s.size()};
  }

  // The tallest item of a list, or 0 for an empty one, so an empty list gets height 1.
  static int max_height(std::span<const Expr* const> items) {
    int h = 0;
    for (const Expr* e : items) h = std::max<int>(h, e->height);
    return h;
  }

  // ---------------------------------------------------------------- statements

  // Parses template data, prints and statements until a block tag whose name is in `end`
  // (left as the current token) or the end of the template.
  Result<Body> subparse(Kws end) {
    // The bodies of all nested statements share stmts_. Each call remembers its base and hands its
    // own slice to kept when it stops.
    std::vector<const Stmt*>& body = stmts_;
    const std::size_t base = body.size();
    while (true) {
      switch (tok_->type) {
        case Tok::Eof:
          return kept(body, base);
        case Tok::Data: {
          // Template data keeps the token's text view; nothing is copied.
          auto* s = arena_.make<DataStmt>(DataStmt{{StmtKind::Data, tok_->line}, tok_->text});
          body.push_back(s);
          KV_CHECK(advance());
          break;
        }
        case Tok::VariableBegin: {
          const std::uint32_t line = tok_->line;
          KV_CHECK(advance());
          // A print accepts a tuple and conditionals, so {{ a, b }} prints a single list node.
          const Expr* e = KV_TRY(parse_tuple(false, true, {}, false));
          if (tok_->type != Tok::VariableEnd) {
            return fail_at("expected end of print statement, got " + describe(*tok_), tok_->line);
          }
          KV_CHECK(advance());
          body.push_back(arena_.make<PrintStmt>(PrintStmt{{StmtKind::Print, line}, e}));
          break;
        }
        case Tok::BlockBegin: {
          KV_CHECK(advance());
          // The end tag is recognised once the block start is consumed, but the tag itself is not
          // consumed. The caller then sees, for example, endfor or else as the current token.
          if (end.size() && is_any_kw(end)) return kept(body, base);
          KV_CHECK(parse_statement(body));
          KV_CHECK(expect_block_end());
          break;
        }
        default:
          return fail_at("unexpected " + describe(*tok_), tok_->line);
      }
    }
  }

  // After a statement header: the block end, then the body up to one of `end`.
  Result<Body> parse_statements(Kws end, bool drop_needle, std::string_view opener,
                                std::uint32_t open_line) {
    // A statement body counts as one nesting level, so deeply nested blocks also reach
    // kMaxNesting.
    Nest nest(depth_);
    KV_CHECK(check_nesting());
    // A colon after the header is accepted and skipped.
    KV_CHECK(skip_op(Op::Colon));
    KV_CHECK(expect_block_end());
    Body body = KV_TRY(subparse(end));
    if (tok_->type == Tok::Eof) {
      std::string expected;
      for (Kw k : end) {
        if (!expected.empty()) expected += " or ";
        expected += "'" + std::string(kw_text(k)) + "'";
      }
      return fail_at("unexpected end of template: '" + std::string(opener) + "' opened on line " +
                         std::to_string(open_line) + " needs " + expected,
                     tok_->line);
    }
    // With drop_needle the end tag is consumed here. for and if pass false, so they can first see
    // which tag ended the body.
    if (drop_needle) KV_CHECK(advance());
    return body;
  }

  Result<void> parse_statement(std::vector<const Stmt*>& out) {
    if (tok_->type != Tok::Name) return fail_at("tag name expected", tok_->line);
    const std::string_view tag = tok_->text;
    const std::uint32_t line = tok_->line;
    switch (tok_->kw) {
      case Kw::For:
        return push(out, parse_for());
      case Kw::If:
        return push(out, parse_if());
      case Kw::Set:
        return push(out, parse_set());
      case Kw::Macro:
        return push(out, parse_macro());
      case Kw::Call:
        return push(out, parse_call_block());
      case Kw::Filter:
        return push(out, parse_filter_block());
      case Kw::With:
        return push(out, parse_with());
      case Kw::Block:
        return push(out, parse_block());
      case Kw::Autoescape:
        return push(out, parse_autoescape());
      case Kw::Include:
      case Kw::Import:
      case Kw::From:
      case Kw::Extends:
        return push(out, parse_load());
      default:
        break;
    }
    const Kw kw = tok_->kw;
    // {% print a, b %} becomes one PrintStmt per expression, all carrying the tag's line.
    if (kw == Kw::Print) {
      KV_CHECK(advance());
      bool first = true;
      while (tok_->type != Tok::BlockEnd) {
        if (!first) KV_CHECK(expect_op(Op::Comma, ","));
        first = false;
        const Expr* e = KV_TRY(parse_expression(true));
        out.push_back(arena_.make<PrintStmt>(PrintStmt{{StmtKind::Print, line}, e}));
      }
      return {};
    }
    if (kw == Kw::Break || kw == Kw::Continue) {
      // Macro and block bodies reset loop_depth_ to 0. So a break in a macro body is refused even
      // when the macro is defined inside a for loop.
      if (loop_depth_ == 0) {
        return fail_at("'" + std::string(tag) + "' outside of a loop", line);
      }
      KV_CHECK(advance());
      out.push_back(
          arena_.make<Stmt>(Stmt{kw == Kw::Break ? StmtKind::Break : StmtKind::Continue, line}));
      return {};
    }
    // This relies on the end-tag keywords lying contiguously in Kw from Endfor to Endautoescape. A
    // stray end tag gets "unexpected" rather than "unknown tag".
    if (kw >= Kw::Endfor && kw <= Kw::Endautoescape) {
      return fail_at("unexpected '" + std::string(tag) + "'", line);
    }
    return fail_at("unknown tag '" + std::string(tag) + "'", line);
  }

  template <class T>
  Result<void> push(std::vector<const Stmt*>& out, Result<T> r) {
    // Forwards the error, or appends the parsed statement; out is untouched on failure.
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
    return {};
  }

  Result<const Stmt*> parse_for() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    // The target may be a tuple ending before in, e.g. for k, v in items.
    const Target* target = KV_TRY(parse_assign_target(true, false, {Kw::In}, false));
    KV_CHECK(expect_kw(Kw::In));
    // The iterable is parsed without conditionals and also stops at recursive, so an if after it
    // starts the loop filter.
    const Expr* iter = KV_TRY(parse_tuple(false, false, {Kw::Recursive}, false));
    const Expr* filter = nullptr;
    if (KV_TRY(skip_kw(Kw::If))) filter = KV_TRY(parse_expression(true));
    const bool recursive = KV_TRY(skip_kw(Kw::Recursive));
    // soft_ is cleared for the loop and restored afterwards, so a for inside an if checks its
    // filters strictly again.
    const bool soft = soft_;
    soft_ = false;
    // loop_depth_ is raised only around the body. The else part is parsed after it drops back, so
    // a break there counts only against enclosing loops.
    ++loop_depth_;
    Body body = KV_TRY(parse_statements({Kw::Endfor, Kw::Else}, false, "for", line));
    --loop_depth_;
    Body otherwise;
    // parse_statements left the end tag as the current token; which tag it is gets recorded before
    // it is consumed.
    const bool has_else = is_kw(Kw::Else);
    KV_CHECK(advance());
    if (has_else) otherwise = KV_TRY(parse_statements({Kw::Endfor}, true, "for", line));
    soft_ = soft;
    return arena_.make<ForStmt>(
        ForStmt{{StmtKind::For, line}, target, iter, filter, recursive, body, otherwise});
  }

  Result<const Stmt*> parse_if() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    const bool soft = soft_;
    // soft_ stays set for the whole if, tests included, so a filter or test the environment lacks
    // becomes a node with a null fn instead of a parse error.
    soft_ = true;
    // Branches of nested ifs share branches_, and each if keeps its own from base.
    const std::size_t base = branches_.size();
    Body otherwise;
    while (true) {
      const Expr* test = KV_TRY(parse_tuple(false, false, {}, false));
      Body body = KV_TRY(parse_statements({Kw::Elif, Kw::Else, Kw::Endif}, false, "if", line));
      branches_.push_back({test, body});
      const Kw which = tok_->kw;
      KV_CHECK(advance());
      // elif loops back for another test and body. else takes a body up to endif. endif ends the
      // statement at once.
      if (which == Kw::Elif) continue;
      if (which == Kw::Else) otherwise = KV_TRY(parse_statements({Kw::Endif}, true, "if", line));
      break;
    }
    soft_ = soft;
    return arena_.make<IfStmt>(IfStmt{{StmtKind::If, line}, kept(branches_, base), otherwise});
  }

  Result<const Stmt*> parse_set() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    // Namespace attributes are allowed as targets here, e.g. set ns.count = 1.
    const Target* target = KV_TRY(parse_assign_target(true, false, {}, true));
    if (KV_TRY(skip_op(Op::Assign))) {
      const Expr* value = KV_TRY(parse_tuple(false, true, {}, false));
      return arena_.make<SetStmt>(SetStmt{{StmtKind::Set, line}, target, value});
    }
    // Without an =, this is a block set whose body is captured up to endset, optionally through
    // filters written after the target, e.g. set x | upper. With no pipe the filter is null.
    const Expr* filter = KV_TRY(parse_filter(nullptr, false));
    const bool soft = soft_;
    soft_ = false;
    Body body = KV_TRY(parse_statements({Kw::Endset}, true, "set", line));
    soft_ = soft;
    return arena_.make<SetBlockStmt>(
        SetBlockStmt{{StmtKind::SetBlock, line}, target, filter, body});
  }

  // Pushes the parameters onto params_ (a macro's stay there until its body is parsed).
  Result<void> parse_signature() {
    // Once a parameter has a default, every later one needs one too: (a, b=1, c) fails at c. A
    // trailing comma before ) is accepted.
    KV_CHECK(expect_op(Op::LParen, "("));
    const std::size_t base = params_.size();
    bool defaults = false;
    while (!is_op(Op::RParen)) {
      if (params_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
      if (is_op(Op::RParen)) break;
      Token name = KV_TRY(expect_any_name());
      const Expr* def = nullptr;
      if (KV_TRY(skip_op(Op::Assign))) {
        def = KV_TRY(parse_expression(true));
        defaults = true;
      } else if (defaults) {
        return fail_at("non-default argument follows default argument", name.line);
      }
      params_.push_back({intern(name.text), def});
    }
    // Consumes the closing parenthesis.
    return advance();
  }

  // Parses a macro-like body, noting which of caller/varargs/kwargs it refers to; its parameters
  // are on params_ from `params_base` up.
  Result<MacroDef> parse_macro_body(std::string_view name, std::size_t params_base,
                                    std::string_view opener, Kw end_tag, std::uint32_t line) {
    // A macro-like body is parsed in its own context. soft_ and loop_depth_ are reset for it, and
    // restored before the body's error is checked, so they are restored on failure too.
    const bool soft = soft_;
    const int loops = loop_depth_;
    soft_ = false;
    loop_depth_ = 0;
    // macro_uses_ holds one bit set per macro-like body being parsed; parse_primary marks caller,
    // varargs and kwargs on the innermost entry.
    macro_uses_.push_back(0);
    auto body = parse_statements({end_tag}, true, opener, line);
    const int uses = macro_uses_.back();
    macro_uses_.pop_back();
    for (int& u : macro_uses_) u |= uses;  // a nested macro's references count for its parents
    soft_ = soft;
    loop_depth_ = loops;
    if (!body) return std::unexpected(std::move(body.error()));
    auto has_param = [&](std::string_view n) {
      return std::any_of(params_.begin() + static_cast<std::ptrdiff_t>(params_base), params_.end(),
                         [&](const Param& p) { return p.name == n; });
    };
    // A reference counts only when no parameter of that name exists: a macro m(caller) that uses
    // caller does not set uses_caller.
    const bool caller = (uses & kUsesCaller) && !has_param("caller");
    const bool varargs = (uses & kUsesVarargs) && !has_param("varargs");
    const bool kwargs = (uses & kUsesKwargs) && !has_param("kwargs");
    // The parameters move into the arena only now, after the body. Nested macros pushed and popped
    // their own parameters above them in the meantime.
    MacroDef def{name, kept(params_, params_base), *body, caller, varargs, kwargs, line};
    return def;
  }

  Result<const Stmt*> parse_macro() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    Token name = KV_TRY(expect_any_name());
    // The parameters start at the current top of params_, which may still hold an enclosing
    // macro's parameters.
    const std::size_t params_base = params_.size();
    KV_CHECK(parse_signature());
    MacroDef def =
        KV_TRY(parse_macro_body(intern(name.text), params_base, "macro", Kw::Endmacro, line));
    return arena_.make<MacroStmt>(MacroStmt{{StmtKind::Macro, line}, def});
  }

  Result<const Stmt*> parse_call_block() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    const std::size_t params_base = params_.size();
    // The call block's own parameters are optional, as in call(user) list_users(). Its body
    // becomes a macro named by kCallerName.
    if (is_op(Op::LParen)) KV_CHECK(parse_signature());
    const Expr* call = KV_TRY(parse_expression(true));
    // Anything that is not a call, such as a bare name, is refused.
    if (call->kind != ExprKind::Call) return fail_at("expected call", line);
    MacroDef def = KV_TRY(parse_macro_body(kCallerName, params_base, "call", Kw::Endcall, line));
    return arena_.make<CallBlockStmt>(
        CallBlockStmt{{StmtKind::CallBlock, line}, static_cast<const CallExpr*>(call), def});
  }

  Result<const Stmt*> parse_filter_block() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    // The filter chain starts without a pipe, e.g. filter upper | trim.
    const Expr* filter = KV_TRY(parse_filter(nullptr, true));
    const bool soft = soft_;
    soft_ = false;
    Body body = KV_TRY(parse_statements({Kw::Endfilter}, true, "filter", line));
    soft_ = soft;
    return arena_.make<FilterBlockStmt>(
        FilterBlockStmt{{StmtKind::FilterBlock, line}, filter, body});
  }

  Result<const Stmt*> parse_with() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    // Bindings are collected in a local vector and copied with keep. Each target is one name or a
    // parenthesised tuple, since with_tuple is false.
    std::vector<WithBinding> bindings;
    while (tok_->type != Tok::BlockEnd) {
      if (!bindings.empty()) KV_CHECK(expect_op(Op::Comma, ","));
      const Target* t = KV_TRY(parse_assign_target(false, false, {}, false));
      KV_CHECK(expect_op(Op::Assign, "="));
      const Expr* v = KV_TRY(parse_expression(true));
      bindings.push_back({t, v});
    }
    const bool soft = soft_;
    soft_ = false;
    Body body = KV_TRY(parse_statements({Kw::Endwith}, true, "with", line));
    soft_ = soft;
    return arena_.make<WithStmt>(WithStmt{{StmtKind::With, line}, keep(bindings), body});
  }

  Result<const Stmt*> parse_autoescape() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    const Expr* value = KV_TRY(parse_expression(true));
    Body body = KV_TRY(parse_statements({Kw::Endautoescape}, true, "autoescape", line));
    return arena_.make<AutoescapeStmt>(AutoescapeStmt{{StmtKind::Autoescape, line}, value, body});
  }

  Result<const Stmt*> parse_block() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    Token name = KV_TRY(expect_any_name());
    const bool scoped = KV_TRY(skip_kw(Kw::Scoped));
    const bool required = KV_TRY(skip_kw(Kw::Required));
    // A minus sign after the name and modifiers means a hyphenated name such as my-block was
    // written.
    if (is_op(Op::Sub)) {
      return fail_at("block names may not contain hyphens, use an underscore instead", tok_->line);
    }
    // block_names_ spans the whole template, so a name used twice fails even when the two blocks
    // sit in different branches.
    if (std::find(block_names_.begin(), block_names_.end(), name.text) != block_names_.end()) {
      return fail_at("block '" + std::string(name.text) + "' defined twice", line);
    }
    block_names_.push_back(name.text);
    const bool soft = soft_;
    // As with a macro, the loop depth is reset, so a break inside a block that sits within a for
    // is refused.
    const int loops = loop_depth_;
    soft_ = false;
    loop_depth_ = 0;
    Body body = KV_TRY(parse_statements({Kw::Endblock}, true, "block", line));
    soft_ = soft;
    loop_depth_ = loops;
    // A required block may hold only data statements made entirely of whitespace (space, tab, CR,
    // LF, FF, VT); any other statement, a print included, fails.
    if (required) {
      for (const Stmt* s : body) {
        const bool blank = s->kind == StmtKind::Data &&
                           static_cast<const DataStmt*>(s)->text.find_first_not_of(" \t\r\n\f\v") ==
                               std::string_view::npos;
        if (!blank) return fail_at("required blocks can only contain comments or whitespace", line);
      }
    }
    // The name may be repeated after endblock, as in endblock content. It is consumed when it
    // matches; anything else is left for expect_block_end to report.
    if (is_name(name.text)) KV_CHECK(advance());
    return arena_.make<BlockStmt>(BlockStmt{{StmtKind::Block, line}, name.text, scoped, body});
  }

  Result<void> skip_context_clause() {
    // with context and without context are skipped only as a pair, which takes a look() at the
    // next token; a lone with or without is left in place.
    if (is_any_kw({Kw::With, Kw::Without})) {
      const Token* next = KV_TRY(look());
      if (next->kw == Kw::Context) {
        KV_CHECK(advance());
        KV_CHECK(advance());
      }
    }
    return {};
  }

  // Only the template expression is kept. Import aliases and imported names are checked for syntax
  // and then skipped, so LoadStmt records just the kind, the name expression and ignore missing.
  Result<const Stmt*> parse_load() {
    const std::uint32_t line = tok_->line;
    const Kw tag = tok_->kw;
    KV_CHECK(advance());
    const Expr* name = KV_TRY(parse_expression(true));
    LoadKind kind = LoadKind::Include;
    bool ignore_missing = false;
    if (tag == Kw::Extends) {
      kind = LoadKind::Extends;
    } else if (tag == Kw::Include) {
      // ignore missing needs both words; ignore followed by anything else is left as it is.
      if (is_kw(Kw::Ignore)) {
        const Token* next = KV_TRY(look());
        if (next->kw == Kw::Missing) {
          KV_CHECK(advance());
          KV_CHECK(advance());
          ignore_missing = true;
        }
      }
      KV_CHECK(skip_context_clause());
    } else if (tag == Kw::Import) {
      kind = LoadKind::Import;
      KV_CHECK(expect_kw(Kw::As));
      KV_CHECK(expect_any_name());
      KV_CHECK(skip_context_clause());
    } else {
      kind = LoadKind::FromImport;
      KV_CHECK(expect_kw(Kw::Import));
      bool first = true;
      while (tok_->type != Tok::BlockEnd) {
        if (!first) KV_CHECK(expect_op(Op::Comma, ","));
        first = false;
        // with or without ends the name list, as in from x import a with context.
        if (is_any_kw({Kw::With, Kw::Without})) {
          KV_CHECK(skip_context_clause());
          break;
        }
        Token n = KV_TRY(expect_any_name());
        // Names starting with an underscore are refused, e.g. from x import _helper.
        if (n.text.starts_with("_")) {
          return fail_at("names starting with an underline can not be imported", n.line);
        }
        if (KV_TRY(skip_kw(Kw::As))) KV_CHECK(expect_any_name());
      }
    }
    return arena_.make<LoadStmt>(LoadStmt{{StmtKind::Load, line}, kind, name, ignore_missing});
  }

  // ---------------------------------------------------------------- assignment targets

  Result<const Target*> parse_assign_target(bool with_tuple, bool name_only, Kws extra_end,
                                            bool with_namespace) {
    // With name_only a single bare name is accepted. Without with_tuple one item, possibly
    // parenthesised, is parsed. Otherwise a comma list is read up to a tuple end or one of
    // extra_end.
    if (name_only) {
      Token n = KV_TRY(expect_any_name());
      return arena_.make<Target>(Target{TargetKind::Name, n.line, intern(n.text), {}, {}});
    }
    if (!with_tuple) return parse_target_item(with_namespace);
    const std::uint32_t line = tok_->line;
    const std::size_t base = targets_.size();
    bool is_tuple = false;
    while (true) {
      if (targets_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
      // A trailing comma ends the list, so for a, in x gives a one-item tuple.
      if (is_tuple_end(extra_end)) break;
      const Target* item = KV_TRY(parse_target_item(with_namespace));
      targets_.push_back(item);
      if (is_op(Op::Comma)) {
        is_tuple = true;
      } else {
        break;
      }
    }
    // A single item without a comma is returned as itself, not wrapped in a tuple, and popped off
    // targets_.
    if (!is_tuple) {
      if (targets_.size() == base) return fail_at("expected an assignment target", line);
      const Target* only = targets_[base];
      targets_.resize(base);
      return only;
    }
    return arena_.make<Target>(Target{TargetKind::Tuple, line, {}, {}, kept(targets_, base)});
  }

  Result<const Target*> parse_target_item(bool with_namespace) {
    const std::uint32_t line = tok_->line;
    if (is_op(Op::LParen)) {
      Nest nest(depth_);
      KV_CHECK(check_nesting());
      KV_CHECK(advance());
      const std::size_t base = targets_.size();
      bool is_tuple = false;
      while (!is_op(Op::RParen)) {
        if (targets_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
        if (is_op(Op::RParen)) break;
        const Target* item = KV_TRY(parse_target_item(with_namespace));
        targets_.push_back(item);
        if (is_op(Op::Comma)) is_tuple = true;
      }
      KV_CHECK(advance());
      // (a) is just a; (a,) or (a, b) is a tuple; () is an empty tuple.
      if (!is_tuple && targets_.size() - base == 1) {
        const Target* only = targets_[base];
        targets_.resize(base);
        return only;
      }
      return arena_.make<Target>(Target{TargetKind::Tuple, line, {}, {}, kept(targets_, base)});
    }
    if (tok_->type != Tok::Name) return fail_at("can't assign to " + describe(*tok_), line);
    const Token n = *tok_;
    // true, false and none are names to the lexer, but they are refused as targets.
    if (is_any_kw({Kw::True, Kw::False, Kw::NoneConst})) {
      return fail_at("can't assign to 'const'", line);
    }
    KV_CHECK(advance());
    // ns.attr is accepted only where with_namespace allows it. Elsewhere the dot is left for the
    // caller, which then fails on it.
    if (with_namespace && is_op(Op::Dot)) {
      KV_CHECK(advance());
      Token attr = KV_TRY(expect_any_name());
      return arena_.make<Target>(
          Target{TargetKind::NamespaceAttr, line, intern(n.text), attr.text, {}});
    }
    return arena_.make<Target>(Target{TargetKind::Name, line, intern(n.text), {}, {}});
  }

  bool is_tuple_end(Kws extra_end) const {
    if (tok_->type == Tok::VariableEnd || tok_->type == Tok::BlockEnd || is_op(Op::RParen)) {
      return true;
    }
    return extra_end.size() && is_any_kw(extra_end);
  }

  // ---------------------------------------------------------------- expressions

  Result<const Expr*> parse_tuple(bool /*simplified*/, bool with_condexpr, Kws extra_end,
                                  bool explicit_parens) {
    // The common path needs no list. An empty tuple is accepted only with explicit_parens, i.e.
    // right after ( in parse_primary, where () becomes an empty list node; an empty {{ }} fails.
    const std::uint32_t line = tok_->line;
    // The common case, one expression and no comma, builds no list.
    if (!is_tuple_end(extra_end)) {
      const Expr* first = KV_TRY(parse_expression(with_condexpr));
      if (!is_op(Op::Comma)) return first;
      return parse_tuple_rest(first, with_condexpr, extra_end, line);
    }
    if (!explicit_parens) {
      return fail_at("expected an expression, got " + describe(*tok_), tok_->line);
    }
    return make_list(line, exprs_.size());
  }

  Result<const Expr*> parse_tuple_rest(const Expr* first, bool with_condexpr, Kws extra_end,
                                       std::uint32_t line) {
    // A trailing comma is allowed: `1,` is a one-item tuple.
    const std::size_t base = exprs_.size();
    // first is pushed before the loop, so the list holds every item in source order.
    exprs_.push_back(first);
    while (is_op(Op::Comma)) {
      KV_CHECK(advance());
      if (is_tuple_end(extra_end)) break;
      const Expr* item = KV_TRY(parse_expression(with_condexpr));
      exprs_.push_back(item);
    }
    return make_list(line, base);
  }

  // A list of the items on exprs_ from `base` up.
  Result<const Expr*> make_list(std::uint32_t line, std::size_t base) {
    // Height is checked against the tallest item before the node is made. It is set again
    // afterwards because make_expr, given no kids, would leave it at 1.
    const auto items = kept(exprs_, base);
    if (max_height(items) + 1 > kMaxExprHeight)
      return fail_at("expression nested too deeply", line);
    ListExpr l{};
    l.items = items;
    auto* node = KV_TRY(make_expr<ListExpr>(ExprKind::List, line, {}, l));
    node->height = static_cast<std::uint16_t>(max_height(items) + 1);
    return node;
  }

  // The leftmost operand of an expression, parsed ahead of the operator levels (below), with the
  // line of its first token; `expr` null when there is none.
  struct Leaf {
    const Expr* expr;
    std::uint32_t line;
  };

  // Whether the current token continues an operand at any level from `or` down to `**` (or
  // starts a conditional, with `with_condexpr`): the tokens the level loops look at.
  bool continues_operand(bool with_condexpr) const {
    // The shortcut in parse_expression and operand() depends on this list. An operator left out
    // here would end the expression before its level could see it.
    if (tok_->type == Tok::Op) {
      switch (tok_->op) {
        case Op::Add:
        case Op::Sub:
        case Op::Div:
        case Op::FloorDiv:
        case Op::Mul:
        case Op::Pow:
        case Op::Mod:
        case Op::Tilde:
        case Op::Eq:
        case Op::Ne:
        case Op::Gt:
        case Op::Ge:
        case Op::Lt:
        case Op::Le:
          return true;
        default:
          return false;
      }
    }
    switch (tok_->kw) {
      case Kw::Or:
      case Kw::And:
      case Kw::In:
      case Kw::Not:
        return true;
      // if continues an operand only where conditionals are allowed. Elsewhere, as after for's
      // iterable, it belongs to the statement.
      case Kw::If:
        return with_condexpr;
      default:
        return false;
    }
  }

  // Most expressions are one operand. Every level from the conditional down to `**` starts by
  // parsing its leftmost operand through the level below, consuming nothing on the way, so the
  // operand is parsed first (unless it starts with `not`, which the not-level takes); when no
  // operator follows, each level would return it unchanged, so the levels are skipped. Otherwise
  // they run as usual, handed the operand.
  Result<const Expr*> parse_expression(bool with_condexpr) {
    // Each expression counts one nesting level, so parentheses, brackets and nested literals
    // deepen depth_ through here.
    Nest nest(depth_);
    KV_CHECK(check_nesting());
    Leaf leaf{};
    // A leading not is not a unary operand, so it takes the full path with an empty Leaf, and the
    // not-level parses it.
    if (!is_kw(Kw::Not)) {
      leaf.line = tok_->line;
      leaf.expr = KV_TRY(parse_unary(true));
      if (!continues_operand(with_condexpr)) return leaf.expr;
    }
    return with_condexpr ? parse_condexpr(leaf) : parse_or(leaf);
  }

  // An operator's operand, parsed at `Level` (a level from the conditional down to `**`) with the
  // shortcut parse_expression takes: its leftmost unary operand first, and the level only when an
  // operator follows. With `prefix_not` (the levels from `or` to `not`), an operand that starts
  // with `not` goes to the level first, whose not-level takes it.
  template <Result<const Expr*> (Parser::*Level)(Leaf)>
  Result<const Expr*> operand(bool prefix_not, bool with_condexpr = false) {
    // A leading not is handed to the level so its not-level can take it; otherwise the unary
    // operand is parsed first.
    if (prefix_not && is_kw(Kw::Not)) return (this->*Level)(Leaf{});
    const std::uint32_t line = tok_->line;
    const Expr* leaf = KV_TRY(parse_unary(true));
    if (!continues_operand(with_condexpr)) return leaf;
    return (this->*Level)(Leaf{leaf, line});
  }

  // In x if c else y, the then-part x is parsed first, and the test and else part are parsed with
  // soft_ set. Without else, otherwise is null.
  Result<const Expr*> parse_condexpr(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* expr1 = KV_TRY(parse_or(leaf));
    while (is_kw(Kw::If)) {
      KV_CHECK(advance());
      const bool soft = soft_;
      soft_ = true;
      const Expr* expr2 = KV_TRY(operand<&Parser::parse_or>(true));
      const Expr* expr3 = nullptr;
      if (KV_TRY(skip_kw(Kw::Else))) expr3 = KV_TRY(operand<&Parser::parse_condexpr>(true, true));
      soft_ = soft;
      CondExpr c{};
      c.test = expr2;
      c.then = expr1;
      c.otherwise = expr3;
      expr1 = KV_TRY(make_expr<CondExpr>(ExprKind::Cond, line, {expr1, expr2, expr3}, c));
      line = tok_->line;
    }
    return expr1;
  }

  // Left-associative: a or b or c becomes (a or b) or c. The first node takes the line of a, and
  // each later node takes the line of the or that starts it.
  Result<const Expr*> parse_or(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* left = KV_TRY(parse_and(leaf));
    while (is_kw(Kw::Or)) {
      KV_CHECK(advance());
      const Expr* right = KV_TRY(operand<&Parser::parse_and>(true));
      LogicExpr l{};
      l.left = left;
      l.right = right;
      left = KV_TRY(make_expr<LogicExpr>(ExprKind::Or, line, {left, right}, l));
      line = tok_->line;
    }
    return left;
  }

  Result<const Expr*> parse_and(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* left = KV_TRY(parse_not(leaf));
    while (is_kw(Kw::And)) {
      KV_CHECK(advance());
      const Expr* right = KV_TRY(operand<&Parser::parse_not>(true));
      LogicExpr l{};
      l.left = left;
      l.right = right;
      left = KV_TRY(make_expr<LogicExpr>(ExprKind::And, line, {left, right}, l));
      line = tok_->line;
    }
    return left;
  }

  Result<const Expr*> parse_not(Leaf leaf = {}) {
    // not is taken only when no leaf was parsed. not not x nests, and each not counts a nesting
    // level, so a long run of nots reaches kMaxNesting.
    if (!leaf.expr && is_kw(Kw::Not)) {
      const std::uint32_t line = tok_->line;
      KV_CHECK(advance());
      Nest nest(depth_);
      KV_CHECK(check_nesting());
      const Expr* operand = KV_TRY(this->operand<&Parser::parse_not>(true));
      UnaryExpr u{};
      u.operand = operand;
      return make_expr<UnaryExpr>(ExprKind::Not, line, {operand}, u);
    }
    return parse_compare(leaf);
  }

  // Comparison chains stay flat, as in Python: a < b <= c is one CompareExpr with first a and two
  // comparisons, not nested nodes.
  Result<const Expr*> parse_compare(Leaf leaf = {}) {
    const std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* expr = KV_TRY(parse_math1(leaf));
    const std::size_t base = comparisons_.size();
    int h = expr->height;
    while (true) {
      std::optional<CmpOp> op;
      if (tok_->type == Tok::Op) {
        switch (tok_->op) {
          case Op::Eq:
            op = CmpOp::Eq;
            break;
          case Op::Ne:
            op = CmpOp::Ne;
            break;
          case Op::Lt:
            op = CmpOp::Lt;
            break;
          case Op::Le:
            op = CmpOp::Le;
            break;
          case Op::Gt:
            op = CmpOp::Gt;
            break;
          case Op::Ge:
            op = CmpOp::Ge;
            break;
          default:
            break;
        }
        if (op) KV_CHECK(advance());
      } else if (is_kw(Kw::In)) {
        op = CmpOp::In;
        KV_CHECK(advance());
      } else if (is_kw(Kw::Not)) {
        // not is a comparison only when in follows it; otherwise the loop ends and not is left to
        // the caller.
        const Token* next = KV_TRY(look());
        if (next->kw == Kw::In) {
          op = CmpOp::NotIn;
          KV_CHECK(advance());
          KV_CHECK(advance());
        }
      }
      if (!op) break;
      // prefix_not is false, so the right side of a comparison cannot start with not.
      const Expr* rhs = KV_TRY(operand<&Parser::parse_math1>(false));
      h = std::max<int>(h, rhs->height);
      comparisons_.push_back({*op, rhs});
    }
    if (comparisons_.size() == base) return expr;
    CompareExpr c{};
    c.first = expr;
    c.rest = kept(comparisons_, base);
    // Height is the tallest of first and every right side, plus one. make_expr saw only first, so
    // the height is set again below.
    if (h + 1 > kMaxExprHeight) return fail_at("expression nested too deeply", line);
    auto* node = KV_TRY(make_expr<CompareExpr>(ExprKind::Compare, line, {expr}, c));
    node->height = static_cast<std::uint16_t>(h + 1);
    return node;
  }

  Result<const Expr*> binary(BinaryOp op, std::uint32_t line, const Expr* l, const Expr* r) {
    BinaryExpr b{};
    b.op = op;
    b.left = l;
    b.right = r;
    return make_expr<BinaryExpr>(ExprKind::Binary, line, {l, r}, b);
  }

  Result<const Expr*> parse_math1(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* left = KV_TRY(parse_concat(leaf));
    // Left-associative: a - b + c becomes (a - b) + c, and each new node takes the line of its
    // operator.
    while (is_op(Op::Add) || is_op(Op::Sub)) {
      const BinaryOp op = tok_->op == Op::Add ? BinaryOp::Add : BinaryOp::Sub;
      KV_CHECK(advance());
      const Expr* right = KV_TRY(operand<&Parser::parse_concat>(false));
      left = KV_TRY(binary(op, line, left, right));
      line = tok_->line;
    }
    return left;
  }

  Result<const Expr*> parse_concat(Leaf leaf = {}) {
    const std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* first = KV_TRY(parse_math2(leaf));
    // a ~ b ~ c becomes one node with three parts rather than nested binaries, and its height
    // comes from the tallest part.
    if (!is_op(Op::Tilde)) return first;
    const std::size_t base = exprs_.size();
    exprs_.push_back(first);
    while (is_op(Op::Tilde)) {
      KV_CHECK(advance());
      const Expr* part = KV_TRY(operand<&Parser::parse_math2>(false));
      exprs_.push_back(part);
    }
    ConcatExpr c{};
    c.parts = kept(exprs_, base);
    if (max_height(c.parts) + 1 > kMaxExprHeight) {
      return fail_at("expression nested too deeply", line);
    }
    auto* node = KV_TRY(make_expr<ConcatExpr>(ExprKind::Concat, line, {}, c));
    node->height = static_cast<std::uint16_t>(max_height(c.parts) + 1);
    return node;
  }

  Result<const Expr*> parse_math2(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    const Expr* left = KV_TRY(parse_pow(leaf));
    while (is_op(Op::Mul) || is_op(Op::Div) || is_op(Op::FloorDiv) || is_op(Op::Mod)) {
      const BinaryOp op = tok_->op == Op::Mul        ? BinaryOp::Mul
                          : tok_->op == Op::Div      ? BinaryOp::Div
                          : tok_->op == Op::FloorDiv ? BinaryOp::FloorDiv
                                                     : BinaryOp::Mod;
      KV_CHECK(advance());
      const Expr* right = KV_TRY(operand<&Parser::parse_pow>(false));
      left = KV_TRY(binary(op, line, left, right));
      line = tok_->line;
    }
    return left;
  }

  Result<const Expr*> parse_pow(Leaf leaf = {}) {
    std::uint32_t line = leaf.expr ? leaf.line : tok_->line;
    // Left-associative, so 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64. Operands are full unary expressions,
    // so -2 ** 2 parses as (-2) ** 2.
    const Expr* left = leaf.expr ? leaf.expr : KV_TRY(parse_unary(true));
    while (is_op(Op::Pow)) {
      KV_CHECK(advance());
      const Expr* right = KV_TRY(parse_unary(true));
      left = KV_TRY(binary(BinaryOp::Pow, line, left, right));
      line = tok_->line;
    }
    return left;
  }

  Result<const Expr*> parse_unary(bool with_filter) {
    const std::uint32_t line = tok_->line;
    const Expr* node;
    // Signs recurse with with_filter false, so the inner call takes only a primary and its
    // postfixes. A filter is then applied to the signed whole: -x|abs filters -x.
    if (is_op(Op::Sub) || is_op(Op::Add)) {
      const ExprKind kind = is_op(Op::Sub) ? ExprKind::Neg : ExprKind::Pos;
      KV_CHECK(advance());
      // Each sign counts a nesting level, so a long run of signs is bounded by kMaxNesting.
      Nest nest(depth_);
      KV_CHECK(check_nesting());
      const Expr* operand = KV_TRY(parse_unary(false));
      UnaryExpr u{};
      u.operand = operand;
      node = KV_TRY(make_expr<UnaryExpr>(kind, line, {operand}, u));
    } else {
      node = KV_TRY(parse_primary());
    }
    node = KV_TRY(parse_postfix(node));
    if (with_filter) node = KV_TRY(parse_filter_expr(node));
    return node;
  }

  [[gnu::always_inline]] Result<const Expr*> make_const(std::uint32_t line, ConstExpr c) {
    return make_expr<ConstExpr>(ExprKind::Const, line, {}, c);
  }

  [[gnu::always_inline]] Result<const Expr*> parse_primary() {
    // The parser works on a copy of the token, because advance may refill the buffer tok_ points
    // into.
    const Token t = *tok_;
    switch (t.type) {
      case Tok::Name: {
        KV_CHECK(advance());
        ConstExpr c{};
        if (t.kw == Kw::True || t.kw == Kw::False) {
          c.ck = ConstKind::Bool;
          c.b = t.kw == Kw::True;
          return make_const(t.line, c);
        }
        if (t.kw == Kw::NoneConst) {
          c.ck = ConstKind::None;
          return make_const(t.line, c);
        }
        // Inside a macro or call-block body, caller, varargs and kwargs are recorded wherever they
        // appear as names.
        if (!macro_uses_.empty()) {
          if (t.kw == Kw::Caller) macro_uses_.back() |= kUsesCaller;
          if (t.kw == Kw::Varargs) macro_uses_.back() |= kUsesVarargs;
          if (t.kw == Kw::Kwargs) macro_uses_.back() |= kUsesKwargs;
        }
        NameExpr n{};
        n.name = intern(t.text);
        return make_expr<NameExpr>(ExprKind::Name, t.line, {}, n);
      }
      case Tok::String: {
        std::string buf;
        bool decoded = false;
        std::string_view single;
        int count = 0;
        // Adjacent string literals are joined: 'a' 'b' is 'ab'. A lone first literal without
        // escapes stays a view. Once an escape or a second literal appears, the text gathered so
        // far is copied into buf, decoded there, and the result is copied into the arena.
        while (tok_->type == Tok::String) {
          const std::string_view raw = tok_->text;
          const bool escapes = raw.find('\\') != std::string_view::npos;
          if (count == 0 && !escapes) {
            single = raw;
          } else {
            if (!decoded) {
              buf.assign(single);
              decoded = true;
            }
            KV_CHECK(decode_string(raw, buf, tok_->line));
          }
          ++count;
          KV_CHECK(advance());
        }
        ConstExpr c{};
        c.ck = ConstKind::String;
        c.s = decoded ? arena_.copy_str(buf) : single;
        return make_const(t.line, c);
      }
      case Tok::Integer: {
        KV_CHECK(advance());
        ConstExpr c{};
        c.ck = ConstKind::Int;
        c.i = KV_TRY(parse_int(t));
        return make_const(t.line, c);
      }
      case Tok::Float: {
        KV_CHECK(advance());
        ConstExpr c{};
        c.ck = ConstKind::Float;
        c.f = parse_float(t.text);
        return make_const(t.line, c);
      }
      case Tok::Op:
        if (t.op == Op::LParen) {
          KV_CHECK(advance());
          // Parentheses may hold a tuple or nothing: (1, 2) and () become list nodes, while (x) is
          // x itself.
          const Expr* e = KV_TRY(parse_tuple(false, true, {}, true));
          KV_CHECK(expect_op(Op::RParen, ")"));
          return e;
        }
        if (t.op == Op::LBracket) return parse_list();
        if (t.op == Op::LBrace) return parse_dict();
        break;
      default:
        break;
    }
    return fail_at("unexpected " + describe(t), t.line);
  }

  Result<const Expr*> parse_list() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    const std::size_t base = exprs_.size();
    // A trailing comma is allowed, so [1, 2,] has two items.
    while (!is_op(Op::RBracket)) {
      if (exprs_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
      if (is_op(Op::RBracket)) break;
      const Expr* item = KV_TRY(parse_expression(true));
      exprs_.push_back(item);
    }
    KV_CHECK(advance());
    return make_list(line, base);
  }

  Result<const Expr*> parse_dict() {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());
    const std::size_t base = pairs_.size();
    int h = 0;
    // Keys may be any expression, and a trailing comma is allowed. The height comes from the
    // tallest key or value.
    while (!is_op(Op::RBrace)) {
      if (pairs_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
      if (is_op(Op::RBrace)) break;
      const Expr* key = KV_TRY(parse_expression(true));
      KV_CHECK(expect_op(Op::Colon, ":"));
      const Expr* value = KV_TRY(parse_expression(true));
      h = std::max<int>({h, key->height, value->height});
      pairs_.push_back({key, value});
    }
    KV_CHECK(advance());
    DictExpr d{};
    d.pairs = kept(pairs_, base);
    if (h + 1 > kMaxExprHeight) return fail_at("expression nested too deeply", line);
    auto* node = KV_TRY(make_expr<DictExpr>(ExprKind::Dict, line, {}, d));
    node->height = static_cast<std::uint16_t>(h + 1);
    return node;
  }

  // Lookups and calls are gathered here, before parse_filter_expr sees a pipe, so in a.b(c)[0]|f
  // the filter applies to the whole chain.
  Result<const Expr*> parse_postfix(const Expr* node) {
    while (true) {
      if (is_op(Op::Dot) || is_op(Op::LBracket)) {
        node = KV_TRY(parse_subscript(node));
      } else if (is_op(Op::LParen)) {
        node = KV_TRY(parse_call(node));
      } else {
        return node;
      }
    }
  }

  // A call may follow a filter or test, so x|attr('f')() calls the filter's result.
  Result<const Expr*> parse_filter_expr(const Expr* node) {
    while (true) {
      if (is_op(Op::Pipe)) {
        node = KV_TRY(parse_filter(node, false));
      } else if (is_kw(Kw::Is)) {
        node = KV_TRY(parse_test(node));
      } else if (is_op(Op::LParen)) {
        node = KV_TRY(parse_call(node));
      } else {
        return node;
      }
    }
  }

  [[gnu::always_inline]] Result<const Expr*> parse_subscript(const Expr* node) {
    const Token t = *tok_;
    KV_CHECK(advance());
    // .name is an attribute lookup, and .0 is an item lookup with an integer key, so x.0 reads
    // like x[0].
    if (t.op == Op::Dot) {
      const Token attr = *tok_;
      KV_CHECK(advance());
      if (attr.type == Tok::Name) {
        GetAttrExpr g{};
        g.object = node;
        g.name = attr.text;
        return make_expr<GetAttrExpr>(ExprKind::GetAttr, t.line, {node}, g);
      }
      if (attr.type != Tok::Integer) return fail_at("expected name or number", attr.line);
      ConstExpr c{};
      c.ck = ConstKind::Int;
      c.i = KV_TRY(parse_int(attr));
      const Expr* key = KV_TRY(make_const(attr.line, c));
      GetItemExpr g{};
      g.object = node;
      g.key = key;
      return make_expr<GetItemExpr>(ExprKind::GetItem, t.line, {node, key}, g);
    }
    // '['
    Nest nest(depth_);
    KV_CHECK(check_nesting());
    const std::size_t base = exprs_.size();
    // [a] uses a itself as the key, [a, b] builds a list key, and [] fails once the bracket is
    // consumed.
    while (!is_op(Op::RBracket)) {
      if (exprs_.size() != base) KV_CHECK(expect_op(Op::Comma, ","));
      const Expr* arg = KV_TRY(parse_subscribed());
      exprs_.push_back(arg);
    }
    KV_CHECK(advance());
    if (exprs_.size() == base) return fail_at("expected subscript expression", t.line);
    const Expr* key = exprs_[base];
    if (exprs_.size() - base > 1) {
      key = KV_TRY(make_list(t.line, base));
    } else {
      exprs_.resize(base);
    }
    GetItemExpr g{};
    g.object = node;
    g.key = key;
    return make_expr<GetItemExpr>(ExprKind::GetItem, t.line, {node, key}, g);
  }

  Result<const Expr*> parse_subscribed() {
    const std::uint32_t line = tok_->line;
    const Expr* parts[3] = {nullptr, nullptr, nullptr};
    // x[1:], x[:2] and x[::2] each leave their missing parts null; a plain expression with no
    // colon is returned unchanged.
    if (is_op(Op::Colon)) {
      KV_CHECK(advance());
    } else {
      const Expr* node = KV_TRY(parse_expression(true));
      if (!is_op(Op::Colon)) return node;
      KV_CHECK(advance());
      parts[0] = node;
    }
    // The stop part is absent when a colon, bracket or comma follows the first colon.
    if (!is_op(Op::Colon) && !is_op(Op::RBracket) && !is_op(Op::Comma)) {
      parts[1] = KV_TRY(parse_expression(true));
    }
    if (is_op(Op::Colon)) {
      KV_CHECK(advance());
      if (!is_op(Op::RBracket) && !is_op(Op::Comma)) parts[2] = KV_TRY(parse_expression(true));
    }
    SliceExpr s{};
    s.start = parts[0];
    s.stop = parts[1];
    s.step = parts[2];
    return make_expr<SliceExpr>(ExprKind::Slice, line, {parts[0], parts[1], parts[2]}, s);
  }

  Result<CallArgs> parse_call_args(int* height) {
    const std::uint32_t line = tok_->line;
    Nest nest(depth_);
    KV_CHECK(check_nesting());
    KV_CHECK(expect_op(Op::LParen, "("));
    std::vector<Arg>& args = args_;
    const std::size_t base = args.size();
    CallArgs call;
    bool have_kwargs = false;
    bool require_comma = false;
    int h = 0;
    auto invalid = [&] { return fail_at("invalid syntax for function call expression", line); };
    // Arguments follow Python's order: positional arguments come before keywords and **kwargs, and
    // nothing but ** may follow a **. So f(a=1, 2), f(**k, x=1) and f(*a, *b) all fail.
    while (!is_op(Op::RParen)) {
      if (require_comma) {
        KV_CHECK(expect_op(Op::Comma, ","));
        if (is_op(Op::RParen)) break;
      }
      if (is_op(Op::Mul)) {
        if (call.dyn_args || call.dyn_kwargs) return invalid();
        KV_CHECK(advance());
        call.dyn_args = KV_TRY(parse_expression(true));
        h = std::max<int>(h, call.dyn_args->height);
      } else if (is_op(Op::Pow)) {
        if (call.dyn_kwargs) return invalid();
        KV_CHECK(advance());
        call.dyn_kwargs = KV_TRY(parse_expression(true));
        h = std::max<int>(h, call.dyn_kwargs->height);
      } else {
        bool keyword = false;
        if (tok_->type == Tok::Name) {
          // A name followed by = is a keyword argument. look() is needed because the name alone
          // could also start a positional expression.
          const Token* next = KV_TRY(look());
          keyword = next->type == Tok::Op && next->op == Op::Assign;
        }
        if (keyword) {
          if (call.dyn_kwargs) return invalid();
          const std::string_view key = tok_->text;
          KV_CHECK(advance());
          KV_CHECK(advance());
          const Expr* value = KV_TRY(parse_expression(true));
          h = std::max<int>(h, value->height);
          args.push_back({key, value});
          have_kwargs = true;
        } else {
          if (call.dyn_args || call.dyn_kwargs || have_kwargs) return invalid();
          const Expr* value = KV_TRY(parse_expression(true));
          h = std::max<int>(h, value->height);
          args.push_back({{}, value});
        }
      }
      require_comma = true;
    }
    KV_CHECK(advance());
    call.args = kept(args, base);
    *height = h;
    return call;
  }

  Result<const Expr*> parse_call(const Expr* node) {
    const std::uint32_t line = tok_->line;
    int h = 0;
    CallArgs args = KV_TRY(parse_call_args(&h));
    CallExpr c{};
    c.callee = node;
    c.call = args;
    auto* out = KV_TRY(make_expr<CallExpr>(ExprKind::Call, line, {node}, c));
    // The node's height is one more than the taller of callee and arguments. make_expr saw only
    // the callee, so out->height - 1 recovers the callee's height.
    if (std::max<int>(h, out->height - 1) + 1 > kMaxExprHeight) {
      return fail_at("expression nested too deeply", line);
    }
    out->height = static_cast<std::uint16_t>(std::max<int>(h, out->height - 1) + 1);
    return out;
  }

  Result<std::string_view> parse_dotted_name() {
    Token first = KV_TRY(expect_any_name());
    std::string_view name = first.text;
    // A plain name stays a view; a dotted one such as my.filter is joined and copied into the
    // arena.
    if (!is_op(Op::Dot)) return name;
    std::string joined(name);
    while (is_op(Op::Dot)) {
      KV_CHECK(advance());
      Token part = KV_TRY(expect_any_name());
      joined += '.';
      joined += part.text;
    }
    return arena_.copy_str(joined);
  }

  // `| name(args)` repeatedly; with start_inline the first filter has no leading pipe.
  Result<const Expr*> parse_filter(const Expr* node, bool start_inline) {
    // Each pipe wraps the previous node, so x|a|b becomes b over a over x. For a set or filter
    // block the innermost input is null.
    while (is_op(Op::Pipe) || start_inline) {
      if (!start_inline) KV_CHECK(advance());
      start_inline = false;
      const std::uint32_t line = tok_->line;
      const std::string_view name = KV_TRY(parse_dotted_name());
      CallArgs args;
      int h = 0;
      if (is_op(Op::LParen)) args = KV_TRY(parse_call_args(&h));
      // filters_ asks the environment once per name per parse. An unknown name yields null, which
      // is an error here unless soft_ is set.
      const FilterFn* fn = filters_.find(name, [&] { return find_filter(env_, name); });
      if (!fn && !soft_) {
        return fail_at(std::string(name), line, ErrorKind::UnknownFilter);
      }
      FilterExpr f{};
      f.input = node;
      f.name = name;
      f.fn = fn;
      f.call = args;
      auto* out = KV_TRY(make_expr<FilterExpr>(ExprKind::Filter, line, {node}, f));
      // As in parse_call, the height covers both the input and the arguments.
      const int height = std::max<int>(h, out->height - 1) + 1;
      if (height > kMaxExprHeight) return fail_at("expression nested too deeply", line);
      out->height = static_cast<std::uint16_t>(height);
      node = out;
    }
    return node;
  }

  Result<const Expr*> parse_test(const Expr* node) {
    const std::uint32_t line = tok_->line;
    KV_CHECK(advance());  // 'is'
    const bool negated = KV_TRY(skip_kw(Kw::Not));
    const std::string_view name = KV_TRY(parse_dotted_name());
    CallArgs args;
    int h = 0;
    // A test may take one argument without parentheses, e.g. x is divisibleby 3: a single primary
    // with its postfix lookups, but no filters or operators.
    if (is_op(Op::LParen)) {
      args = KV_TRY(parse_call_args(&h));
    } else if ((tok_->type == Tok::Name || tok_->type == Tok::String ||
                tok_->type == Tok::Integer || tok_->type == Tok::Float || is_op(Op::LParen) ||
                is_op(Op::LBracket) || is_op(Op::LBrace)) &&
               !is_any_kw({Kw::Else, Kw::Or, Kw::And})) {
      if (is_kw(Kw::Is)) return fail_at("you cannot chain multiple tests with is", tok_->line);
      const Expr* arg = KV_TRY(parse_primary());
      arg = KV_TRY(parse_postfix(arg));
      h = arg->height;
      const Arg one{{}, arg};
      args.args = arena_.copy(std::span<const Arg>(&one, 1));
    }
    const TestFn* fn = tests_.find(name, [&] { return find_test(env_, name); });
    if (!fn && !soft_) {
      return fail_at(std::string(name), line, ErrorKind::UnknownTest);
    }
    TestExpr t{};
    t.input = node;
    t.name = name;
    t.fn = fn;
    t.call = args;
    auto* out = KV_TRY(make_expr<TestExpr>(ExprKind::Test, line, {node}, t));
    const int height = std::max<int>(h, out->height - 1) + 1;
    // The check leaves room for the Not node that a negated test adds on top.
    if (height + 1 > kMaxExprHeight) return fail_at("expression nested too deeply", line);
    out->height = static_cast<std::uint16_t>(height);
    if (!negated) return out;
    UnaryExpr u{};
    u.operand = out;
    return make_expr<UnaryExpr>(ExprKind::Not, line, {out}, u);
  }

  // ---------------------------------------------------------------- literals

  Result<Int128> parse_int(const Token& t) {
    // Most literals are a few decimal digits: up to 18 of them fit a 64-bit integer, so no
    // overflow check and no 128-bit arithmetic is needed.
    if (t.text.size() <= 18) {
      std::uint64_t small = 0;
      bool plain = true;
      for (char c : t.text) {
        if (c < '0' || c > '9') {
          plain = false;
          break;
        }
        small = small * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // Any character other than a digit, such as an underscore or a base prefix, sends even a
      // short literal to the general path.
      if (plain) return static_cast<Int128>(small);
    }
    // Underscores are separators and are dropped before the base is read: 1_000 is 1000 and 0x_ff
    // is 255.
    std::string digits;
    for (char c : t.text) {
      if (c != '_') digits += c;
    }
    int base = 10;
    std::string_view d = digits;
    if (d.size() > 2 && d[0] == '0') {
      // Setting bit 0x20 lowercases the prefix letter, so 0X and 0x both select hex.
      const char p = static_cast<char>(d[1] | 0x20);
      if (p == 'x') base = 16;
      if (p == 'o') base = 8;
      if (p == 'b') base = 2;
      if (base != 10) d.remove_prefix(2);
    }
    UInt128 v = 0;
    for (char c : d) {
      const char l = static_cast<char>(c | 0x20);
      const int digit = (c >= '0' && c <= '9') ? c - '0' : l - 'a' + 10;
      // Checking v <= (max - digit) / base guarantees v * base + digit <= kInt128Max without
      // computing a product that could overflow.
      if (v > (static_cast<UInt128>(kInt128Max) - static_cast<UInt128>(digit)) /
                  static_cast<UInt128>(base)) {
        return fail_at("integer literal too large", t.line);
      }
      v = v * static_cast<UInt128>(base) + static_cast<UInt128>(digit);
    }
    return static_cast<Int128>(v);
  }

  static double parse_float(std::string_view literal) {
    std::string buf;
    std::string_view digits = literal;
    // A copy is made only when underscores are present; otherwise the literal is parsed in place.
    if (literal.find('_') != std::string_view::npos) {
      for (char c : literal) {
        if (c != '_') buf += c;
      }
      digits = buf;
    }
    // Too large gives infinity and too small zero, as Python's float literals do.
    return text::parse_float(digits).value;
  }

  // Python string-literal escapes: \\ \' \" \a \b \f \n \r \t \v, octal, \xhh, \uXXXX,
  // \UXXXXXXXX, backslash-newline; any other backslash is kept as written.
  Result<void> decode_string(std::string_view raw, std::string& out, std::uint32_t line) {
    auto bad = [&](std::string detail) {
      return fail_at(std::move(detail), line, ErrorKind::BadEscape);
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      // line advances at each raw newline, so an error in a multi-line literal reports the line of
      // the bad escape.
      if (c == '\n') ++line;
      // A backslash that is the last character of the literal is kept as it is.
      if (c != '\\' || i + 1 >= raw.size()) {
        out += c;
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        // A backslash followed by a newline joins the lines: both characters are dropped.
        case '\n':
          ++line;
          break;
        case 'x':
        case 'u':
        case 'U': {
          // Escape x takes exactly 2 hex digits, u takes 4 and U takes 8. Too few digits, or a
          // character that is not hex, is an error.
          const std::size_t want = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          char32_t cp = 0;
          // i is on the escape letter, so digit k is raw[i + k]; afterwards i skips past all of
          // them.
          for (std::size_t k = 1; k <= want; ++k) {
            if (i + k >= raw.size()) return bad("truncated \\" + std::string(1, e) + " escape");
            const char h = raw[i + k];
            const char l = static_cast<char>(h | 0x20);
            int v;
            if (h >= '0' && h <= '9') {
              v = h - '0';
            } else if (l >= 'a' && l <= 'f') {
              v = l - 'a' + 10;
            } else {
              return bad("truncated \\" + std::string(1, e) + " escape");
            }
            cp = cp * 16 + static_cast<char32_t>(v);
          }
          i += want;
          // Code points above the Unicode range and surrogate code points are refused before
          // encoding.
          if (cp > 0x10FFFF) return bad("illegal Unicode character");
          if (cp >= 0xD800 && cp <= 0xDFFF) return bad("surrogate code point in string");
          text::append_utf8(cp, out);
          break;
        }
        case 'N':
          return bad("named Unicode escapes are not supported");
        default:
          // Octal takes one to three digits: backslash 101 is 65, and the largest, 777, is 511,
          // appended as a UTF-8 code point.
          if (e >= '0' && e <= '7') {
            char32_t cp = static_cast<char32_t>(e - '0');
            for (int k = 0; k < 2 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7';
                 ++k) {
              cp = cp * 8 + static_cast<char32_t>(raw[++i] - '0');
            }
            text::append_utf8(cp, out);
          } else {
            // An unknown escape keeps its backslash, so backslash d stays two characters.
            out += '\\';
            out += e;
          }
      }
    }
    return {};
  }

  static constexpr int kUsesCaller = 1, kUsesVarargs = 2, kUsesKwargs = 4;

  const EnvironmentData& env_;
  Arena& arena_;
  Lexer lexer_;
  // Tokens in batches from the lexer: tok_ is the current one, end_ is past the last lexed.
  static constexpr std::size_t kBatch = 64;
  // look() may move the current token to buf_[0], so tokens that must outlive an advance are
  // copied out.
  Token buf_[kBatch];
  Token* tok_ = buf_;
  Token* end_ = buf_;
  // Shared by statement bodies and expressions; Nest guards raise it and lower it again.
  int depth_ = 0;
  // Loops enclosing the current statement; reset to 0 inside macro, call and block bodies.
  int loop_depth_ = 0;
  bool soft_ = false;  // inside an if or a conditional expression: unknown filters fail late
  // One bit set per macro-like body being parsed, innermost last.
  std::vector<int> macro_uses_;
  std::vector<const Stmt*> stmts_;
  std::vector<const Expr*> exprs_;
  std::vector<Arg> args_;
  std::vector<Comparison> comparisons_;
  std::vector<IfBranch> branches_;
  std::vector<const Target*> targets_;
  std::vector<DictPair> pairs_;
  std::vector<Param> params_;
  LookupCache<FilterFn> filters_;
  LookupCache<TestFn> tests_;
  std::vector<std::string_view> block_names_;
  static constexpr std::size_t kFirstNameSlots = 128;  // a power of two
  std::vector<std::string_view> names_;
  std::size_t name_count_ = 0;
};

}  // namespace

// One Parser per call. The nodes live in the arena, while the parser's caches and stacks are
// dropped on return.
Result<Body> parse(std::string_view source, const EnvironmentData& env, Arena& arena) {
  Parser p(source, env, arena);
  return p.parse_template();
}

}  // namespace korvel::engine::detail
