// Internal to the engine: detail::Lexer, the single-pass tokenizer. It walks the source once,
// yielding template text (with whitespace control, trim-blocks and left-strip-blocks applied, raw
// blocks passed through, comments dropped) and the tokens inside variable and block tags. The
// parser pulls tokens a batch at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/engine/limits.hpp"

namespace korvel::engine::detail {

enum class Tok : std::uint8_t {
  Eof,
  Data,
  VariableBegin,
  VariableEnd,
  BlockBegin,
  BlockEnd,
  Name,
  String,
  Integer,
  Float,
  Op,
};

enum class Op : std::uint8_t {
  None,
  Add,
  Sub,
  Div,
  FloorDiv,
  Mul,
  Pow,
  Mod,
  Tilde,
  LBracket,
  RBracket,
  LParen,
  RParen,
  LBrace,
  RBrace,
  Eq,
  Ne,
  Gt,
  Ge,
  Lt,
  Le,
  Assign,
  Dot,
  Colon,
  Pipe,
  Comma,
  Semicolon,
};

// The names the parser gives a meaning to, recognized once by the lexer so that the parser compares
// enums rather than text. "true"/"True", "false"/"False" and "none"/"None" share one each.
enum class Kw : std::uint8_t {
  None,  // not a keyword (or not a name)
  // Statement tags.
  For,
  If,
  Set,
  Macro,
  Call,
  Filter,
  With,
  Block,
  Autoescape,
  Include,
  Import,
  From,
  Extends,
  Print,
  Break,
  Continue,
  // End tags.
  Endfor,
  Elif,
  Else,
  Endif,
  Endset,
  Endmacro,
  Endcall,
  Endfilter,
  Endwith,
  Endblock,
  Endraw,
  Endautoescape,
  // Operators and clauses.
  And,
  Or,
  Not,
  In,
  Is,
  Recursive,
  Scoped,
  Required,
  As,
  Ignore,
  Missing,
  Context,
  Without,
  // Constants.
  True,
  False,
  NoneConst,
  // Names a macro body may refer to.
  Caller,
  Varargs,
  Kwargs,
};

// The text of a keyword (the lower-case spelling for the constants).
std::string_view kw_text(Kw kw) noexcept;

struct Token {
  Tok type = Tok::Eof;
  Op op = Op::None;
  Kw kw = Kw::None;  // Name: the keyword it spells, if any
  std::uint32_t line = 1;
  // Data: the text; Name: the identifier; String: the text between the quotes (escapes not yet
  // decoded); Integer/Float: the literal as written.
  std::string_view text;
};

struct LexerOptions {
  const SyntaxConfig* syntax;
  bool trim_blocks = false;
  bool lstrip_blocks = false;
};

class Lexer {
 public:
  // `source` must outlive the lexer and every token it yields.
  Lexer(std::string_view source, const LexerOptions& options);

  // Stores the next tokens in `out` (room for `cap` >= 2 of them) and returns how many: the
  // parser reads tokens in batches, so that the per-token work stays in one loop. Fewer than `cap`
  // after the end of the template or before a failure; the call after a failure returns 0 and
  // take_error() then holds the SyntaxError (its line set; the name is added by the caller).
  std::size_t fill(Token* out, std::size_t cap);
  Error take_error() { return std::move(*error_); }

 private:
  enum class Mode : std::uint8_t { Root, Variable, Block };

  // A delimiter, with its first bytes (up to four) kept as one word, so that most places where it
  // is not are told by one comparison.
  struct Marker {
    std::string_view text;
    std::uint32_t head = 0;
    std::uint32_t mask = 0;
  };
  static Marker make_marker(std::string_view text);
  bool marker_at(std::size_t at, const Marker& m) const;

  // Inlined into fill(): each runs once per tag.
  inline std::size_t lex_root(Token* out);
  inline Token* lex_tag(Token* out, Token* limit);
  void lex_number(Token& out);
  bool lex_raw(std::size_t after_begin, Token& out);
  inline bool match_raw_begin(std::size_t at, std::size_t* content_start);
  inline std::size_t find_tag_start(std::size_t from, int* which) const;
  inline std::size_t strip_before(std::size_t data_start, std::size_t tag_at, char sign,
                                  bool lstrip_applies) const;
  std::size_t skip_ws(std::size_t at) const;
  std::size_t after_end_marker(std::size_t at, std::size_t marker_len, char sign, bool trim);
  void advance_to(std::size_t to);
  bool error(std::string detail, std::uint32_t line);

  std::string_view src_;
  LexerOptions opt_;
  std::string_view starts_[3];  // variable, block, comment
  std::string_view var_end_, block_end_, comment_end_;
  Marker start_markers_[3];
  Marker var_end_marker_, block_end_marker_;
  const Marker* tag_end_ = nullptr;  // the end marker of the tag being read
  // Line breaks within the end markers (none, but for an unusual syntax).
  std::uint32_t var_end_lines_ = 0, block_end_lines_ = 0, tag_end_lines_ = 0;
  // The start markers to try at a candidate byte, longest first (ties: variable, block, comment),
  // and the bytes they start with.
  int order_[3] = {0, 1, 2};
  int marker_count_ = 0;
  bool first_byte_[256] = {};
  std::uint8_t class_[256];  // the character classes, with the bytes that may end a tag marked
  char only_first_ = 0;      // when every start marker begins with the same byte
  bool one_first_ = false;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  Mode mode_ = Mode::Root;
  bool line_starting_ = true;
  bool failed_ = false;
  // Closing brackets expected, innermost last; bounded so that nesting cannot grow without limit.
  char balance_[kMaxBrackets];
  std::size_t balance_size_ = 0;
  std::optional<Error> error_;
};

}  // namespace korvel::engine::detail
