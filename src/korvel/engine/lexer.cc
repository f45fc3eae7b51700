// detail::Lexer — the single-pass tokenizer (see lexer.hpp). Whitespace rules follow Jinja2: "-"
// after a start marker strips all white space before the tag, "-" before an end marker strips all
// white space after it; trim-blocks drops the first line break after a block or comment tag ("+"
// before the end marker keeps it); left-strip-blocks drops the spaces and tabs between the start of
// a line and a block or comment tag ("+" after the start marker keeps them).
#include "korvel/engine/lexer.hpp"

#include <array>
#include <cstring>

namespace korvel::engine::detail {

namespace {

// Character classes of the tag scanner, one table lookup per byte.
constexpr std::uint8_t kSpace = 1, kDigit = 2, kNameStart = 4;
// Set per lexer: the bytes that may begin the end of a variable or of a block tag (its end
// marker, or the "-" or "+" before it).
constexpr std::uint8_t kEndsVariable = 8, kEndsBlock = 16;
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart;
  t['_'] = kNameStart;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNameStart;
  return t;
}();

std::uint8_t char_class(char c) { return kClass[static_cast<unsigned char>(c)]; }
bool is_space(char c) { return char_class(c) & kSpace; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return char_class(c) & (kNameStart | kDigit); }

// Line breaks in [p, p + n) of a long text: counted into a byte-sized sum over blocks of at most
// 255 bytes, a loop that compilers turn into vector compares (about 0.03 ns a byte). Kept out of
// line so that the lexer's loop around it keeps its registers.
[[gnu::noinline]] std::uint32_t count_long_lines(const char* p, std::size_t n) {
  std::uint32_t count = 0;
  while (n > 0) {
    const std::size_t block = n < 255 ? n : 255;
    std::uint8_t in_block = 0;
    for (std::size_t i = 0; i < block; ++i) in_block += p[i] == '\n';
    count += in_block;
    p += block;
    n -= block;
  }
  return count;
}

// Line breaks in [p, p + n).
std::uint32_t count_lines(const char* p, std::size_t n) {
  if (n >= 32) return count_long_lines(p, n);
  std::uint32_t count = 0;
  for (; n > 0; ++p, --n) count += *p == '\n';
  return count;
}

constexpr int kVariable = 0, kBlock = 1, kComment = 2;

// Keywords by their Kw value (Kw::None has no text); the constants' other spellings follow.
constexpr std::string_view kKeywordText[] = {
    "",          "for",     "if",       "set",        "macro",         "call",
    "filter",    "with",    "block",    "autoescape", "include",       "import",
    "from",      "extends", "print",    "break",      "continue",      "endfor",
    "elif",      "else",    "endif",    "endset",     "endmacro",      "endcall",
    "endfilter", "endwith", "endblock", "endraw",     "endautoescape", "and",
    "or",        "not",     "in",       "is",         "recursive",     "scoped",
    "required",  "as",      "ignore",   "missing",    "context",       "without",
    "true",      "false",   "none",     "caller",     "varargs",       "kwargs"};
constexpr std::size_t kKeywordCount = std::size(kKeywordText);
static_assert(kKeywordCount == static_cast<std::size_t>(Kw::Kwargs) + 1);

struct Spelling {
  std::string_view text;
  Kw kw;
};
constexpr Spelling kCapitalized[] = {
    {"True", Kw::True}, {"False", Kw::False}, {"None", Kw::NoneConst}};

// A hash that sets every spelling apart (checked below); a name is a keyword only if its slot
// holds that very text.
constexpr std::size_t keyword_slot(std::string_view s) {
  return (s.size() + static_cast<unsigned char>(s[0]) * 14u + static_cast<unsigned char>(s[1]) +
          static_cast<unsigned char>(s.back()) * 12u) &
         255u;
}

struct KeywordTable {
  Spelling slots[256] = {};
  bool distinct = true;
};

constexpr KeywordTable kKeywords = [] {
  KeywordTable t;
  auto put = [&t](std::string_view text, Kw kw) {
    Spelling& s = t.slots[keyword_slot(text)];
    if (!s.text.empty()) t.distinct = false;
    s = {text, kw};
  };
  for (std::size_t i = 1; i < kKeywordCount; ++i) put(kKeywordText[i], static_cast<Kw>(i));
  for (const Spelling& s : kCapitalized) put(s.text, s.kw);
  return t;
}();
static_assert(kKeywords.distinct);

constexpr std::size_t kLongestKeyword = 13;
static_assert(kLongestKeyword < 16);
static_assert([] {
  for (std::string_view k : kKeywordText) {
    if (k.size() > kLongestKeyword) return false;
  }
  return true;
}());

// For each first byte, the lengths of the keywords that begin with it (bit n: length n): most
// names are told apart from every keyword by this alone.
constexpr std::array<std::uint16_t, 256> kKeywordLengths = [] {
  std::array<std::uint16_t, 256> t{};
  auto put = [&t](std::string_view text) {
    t[static_cast<unsigned char>(text[0])] |= static_cast<std::uint16_t>(1u << text.size());
  };
  for (std::size_t i = 1; i < kKeywordCount; ++i) put(kKeywordText[i]);
  for (const Spelling& s : kCapitalized) put(s.text);
  return t;
}();

Kw classify(std::string_view name) {
  if (name.size() > kLongestKeyword ||
      !((kKeywordLengths[static_cast<unsigned char>(name[0])] >> name.size()) & 1u)) {
    return Kw::None;
  }
  const Spelling& s = kKeywords.slots[keyword_slot(name)];
  if (s.text.size() != name.size()) return Kw::None;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (s.text[i] != name[i]) return Kw::None;
  }
  return s.kw;
}

// The operators by their first byte: the one-byte operator, and the two-byte one that `second`
// completes (for `//`, `**`, `==`, `!=`, `>=`, `<=`).
struct OpStart {
  Op one = Op::None;
  char second = 0;
  Op two = Op::None;
};

constexpr std::array<OpStart, 256> kOps = [] {
  std::array<OpStart, 256> t{};
  auto one = [&t](char c, Op op) { t[static_cast<unsigned char>(c)].one = op; };
  auto two = [&t](char c, char second, Op op) {
    t[static_cast<unsigned char>(c)].second = second;
    t[static_cast<unsigned char>(c)].two = op;
  };
  one('+', Op::Add);
  one('-', Op::Sub);
  one('/', Op::Div);
  two('/', '/', Op::FloorDiv);
  one('*', Op::Mul);
  two('*', '*', Op::Pow);
  one('%', Op::Mod);
  one('~', Op::Tilde);
  one('[', Op::LBracket);
  one(']', Op::RBracket);
  one('(', Op::LParen);
  one(')', Op::RParen);
  one('{', Op::LBrace);
  one('}', Op::RBrace);
  one('=', Op::Assign);
  two('=', '=', Op::Eq);
  two('!', '=', Op::Ne);
  one('>', Op::Gt);
  two('>', '=', Op::Ge);
  one('<', Op::Lt);
  two('<', '=', Op::Le);
  one('.', Op::Dot);
  one(':', Op::Colon);
  one('|', Op::Pipe);
  one(',', Op::Comma);
  one(';', Op::Semicolon);
  return t;
}();

}  // namespace

std::string_view kw_text(Kw kw) noexcept { return kKeywordText[static_cast<std::size_t>(kw)]; }

Lexer::Marker Lexer::make_marker(std::string_view text) {
  Marker m;
  m.text = text;
  unsigned char head[4] = {};
  unsigned char mask[4] = {};
  for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
    head[i] = static_cast<unsigned char>(text[i]);
    mask[i] = 0xff;
  }
  std::memcpy(&m.head, head, 4);
  std::memcpy(&m.mask, mask, 4);
  return m;
}

// Whether `m` is found at `at`.
bool Lexer::marker_at(std::size_t at, const Marker& m) const {
  const std::size_t left = src_.size() - at;
  const std::size_t size = m.text.size();
  if (size > left) return false;
  const char* const p = src_.data() + at;
  std::size_t i = 0;
  if (left >= 4) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    if ((word & m.mask) != m.head) return false;
    i = 4;
  }
  for (; i < size; ++i) {
    if (p[i] != m.text[i]) return false;
  }
  return true;
}

Lexer::Lexer(std::string_view source, const LexerOptions& options) : src_(source), opt_(options) {
  const SyntaxConfig& s = *options.syntax;
  starts_[kVariable] = s.variable_start;
  starts_[kBlock] = s.block_start;
  starts_[kComment] = s.comment_start;
  var_end_ = s.variable_end;
  block_end_ = s.block_end;
  comment_end_ = s.comment_end;
  for (int i = 0; i < 3; ++i) start_markers_[i] = make_marker(starts_[i]);
  static_assert(sizeof class_ == std::tuple_size_v<decltype(kClass)>);
  std::memcpy(class_, kClass.data(), sizeof class_);
  if (!var_end_.empty()) {
    class_[static_cast<unsigned char>(var_end_[0])] |= kEndsVariable;
    class_[static_cast<unsigned char>('-')] |= kEndsVariable;
    class_[static_cast<unsigned char>('+')] |= kEndsVariable;
  }
  if (!block_end_.empty()) {
    class_[static_cast<unsigned char>(block_end_[0])] |= kEndsBlock;
    class_[static_cast<unsigned char>('-')] |= kEndsBlock;
    class_[static_cast<unsigned char>('+')] |= kEndsBlock;
  }
  var_end_marker_ = make_marker(var_end_);
  block_end_marker_ = make_marker(block_end_);
  var_end_lines_ = count_lines(var_end_.data(), var_end_.size());
  block_end_lines_ = count_lines(block_end_.data(), block_end_.size());
  for (int i = 0; i < 3; ++i) {
    const std::string_view m = starts_[i];
    if (m.empty()) continue;
    int k = marker_count_++;
    for (; k > 0 && starts_[order_[k - 1]].size() < m.size(); --k) order_[k] = order_[k - 1];
    order_[k] = i;
    first_byte_[static_cast<unsigned char>(m[0])] = true;
  }
  // One first byte for all the markers: the tag search is then a memchr.
  one_first_ = marker_count_ > 0;
  for (int k = 0; k < marker_count_; ++k) {
    const char first = starts_[order_[k]][0];
    if (k == 0) only_first_ = first;
    if (first != only_first_) one_first_ = false;
  }
}

bool Lexer::error(std::string detail, std::uint32_t line) {
  failed_ = true;
  error_.emplace(ErrorKind::SyntaxError, std::move(detail));
  error_->set_line(line);
  return false;
}

void Lexer::advance_to(std::size_t to) {
  line_ += count_lines(src_.data() + pos_, to - pos_);
  pos_ = to;
}

std::size_t Lexer::skip_ws(std::size_t at) const {
  while (at < src_.size() && is_space(src_[at])) ++at;
  return at;
}

[[gnu::always_inline]] inline std::size_t Lexer::find_tag_start(std::size_t from,
                                                                int* which) const {
  const char* const base = src_.data();
  const std::size_t n = src_.size();
  std::size_t p = from;
  while (p < n) {
    if (one_first_) {
      const void* q = std::memchr(base + p, only_first_, n - p);
      if (!q) return std::string_view::npos;
      p = static_cast<std::size_t>(static_cast<const char*>(q) - base);
    } else {
      while (p < n && !first_byte_[static_cast<unsigned char>(base[p])]) ++p;
      if (p >= n) return std::string_view::npos;
    }
    for (int k = 0; k < marker_count_; ++k) {
      const int i = order_[k];
      if (marker_at(p, start_markers_[i])) {
        *which = i;
        return p;
      }
    }
    ++p;
  }
  return std::string_view::npos;
}

[[gnu::always_inline]] inline std::size_t Lexer::strip_before(std::size_t data_start,
                                                              std::size_t tag_at, char sign,
                                                              bool lstrip_applies) const {
  if (sign == '-') {
    std::size_t e = tag_at;
    while (e > data_start && is_space(src_[e - 1])) --e;
    return e;
  }
  if (sign != '+' && opt_.lstrip_blocks && lstrip_applies) {
    const std::string_view text = src_.substr(data_start, tag_at - data_start);
    const std::size_t nl = text.rfind('\n');
    const std::size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
    if (nl != std::string_view::npos || line_starting_) {
      bool blank = l_pos < text.size();
      for (std::size_t i = l_pos; i < text.size() && blank; ++i) blank = is_space(text[i]);
      if (blank) return data_start + l_pos;
    }
  }
  return tag_at;
}

// Position after an end marker found at `at` (with its sign character, if any, just before it),
// applying "-" (strip following white space) and trim-blocks; sets line_starting_.
std::size_t Lexer::after_end_marker(std::size_t at, std::size_t marker_len, char sign, bool trim) {
  std::size_t after = at + marker_len;
  if (sign == '-') {
    after = skip_ws(after);
  } else if (sign != '+' && trim && opt_.trim_blocks && after < src_.size() &&
             src_[after] == '\n') {
    ++after;
  }
  line_starting_ = after > 0 && src_[after - 1] == '\n';
  return after;
}

[[gnu::always_inline]] inline bool Lexer::match_raw_begin(std::size_t at,
                                                          std::size_t* content_start) {
  std::size_t i = at + starts_[kBlock].size();
  if (i < src_.size() && (src_[i] == '-' || src_[i] == '+')) ++i;
  i = skip_ws(i);
  if (src_.size() - i < 3 || src_[i] != 'r' || src_[i + 1] != 'a' || src_[i + 2] != 'w') {
    return false;
  }
  i = skip_ws(i + 3);
  const std::string_view rest = src_.substr(i);
  if (rest.size() > 1 && rest[0] == '-' && rest.substr(1).starts_with(block_end_)) {
    *content_start = skip_ws(i + 1 + block_end_.size());
  } else if (rest.starts_with(block_end_) && !block_end_.empty()) {
    *content_start = i + block_end_.size();
  } else {
    return false;
  }
  return true;
}

bool Lexer::lex_raw(std::size_t content_start, Token& out) {
  const std::uint32_t raw_line = line_;
  const std::size_t raw_begin_end = content_start;
  line_starting_ = raw_begin_end > 0 && src_[raw_begin_end - 1] == '\n';
  std::size_t search = content_start;
  while (true) {
    const std::size_t at = src_.find(starts_[kBlock], search);
    if (at == std::string_view::npos) return error("missing end of raw directive", raw_line);
    std::size_t i = at + starts_[kBlock].size();
    char sign = 0;
    if (i < src_.size() && (src_[i] == '-' || src_[i] == '+')) sign = src_[i++];
    i = skip_ws(i);
    if (src_.substr(i, 6) != "endraw") {
      search = at + 1;
      continue;
    }
    i = skip_ws(i + 6);
    char end_sign = 0;
    if (i < src_.size() && (src_[i] == '-' || src_[i] == '+')) end_sign = src_[i++];
    if (!src_.substr(i).starts_with(block_end_)) {
      search = at + 1;
      continue;
    }
    const std::size_t data_end = strip_before(content_start, at, sign, true);
    out = Token{Tok::Data, Op::None, Kw::None, 0,
                src_.substr(content_start, data_end - content_start)};
    advance_to(content_start);
    out.line = line_;
    advance_to(after_end_marker(i, block_end_.size(), end_sign, true));
    return true;
  }
}

std::size_t Lexer::fill(Token* out, std::size_t cap) {
  if (failed_) return 0;
  Token* o = out;
  Token* const limit = out + cap - 1;  // a piece of text and the tag after it come together
  while (o < limit) {
    if (mode_ == Mode::Root) {
      const std::size_t k = lex_root(o);
      if (k == 0) break;  // failed
      o += k;
      if (o[-1].type == Tok::Eof) break;
    } else {
      o = lex_tag(o, limit);
      if (failed_) break;
    }
  }
  return static_cast<std::size_t>(o - out);
}

// One piece of text, or the begin token of a tag, or both (text first); 0 on failure.
[[gnu::always_inline]] inline std::size_t Lexer::lex_root(Token* out) {
  const std::size_t n = src_.size();
  while (pos_ < n) {
    int which = 0;
    const std::size_t p = find_tag_start(pos_, &which);
    if (p == std::string_view::npos) {
      out[0] = Token{Tok::Data, Op::None, Kw::None, line_, src_.substr(pos_)};
      advance_to(n);
      return 1;
    }
    const std::size_t marker_end = p + starts_[which].size();
    const char sign = marker_end < n && (src_[marker_end] == '-' || src_[marker_end] == '+')
                          ? src_[marker_end]
                          : 0;
    const std::size_t data_end = strip_before(pos_, p, sign, which != kVariable);
    // Tokens are written straight into `out`: one assembled on the stack and copied there would
    // be read back in wider loads than it was stored with, which stalls the store buffer.
    const std::uint32_t data_line = line_;
    const std::string_view data_text = src_.substr(pos_, data_end - pos_);
    std::size_t raw_content = 0;
    if (which == kBlock && match_raw_begin(p, &raw_content)) {
      advance_to(p);
      Token raw;
      if (!lex_raw(raw_content, raw)) return 0;
      if (data_text.empty()) {
        out[0] = raw;
        return 1;
      }
      out[0] = Token{Tok::Data, Op::None, Kw::None, data_line, data_text};
      if (raw.text.empty()) return 1;
      out[1] = raw;
      return 2;
    }
    advance_to(p);
    const std::uint32_t tag_line = line_;
    pos_ = marker_end + (sign ? 1 : 0);  // markers hold no line break
    if (which == kComment) {
      std::size_t j = src_.find(comment_end_, pos_);
      if (comment_end_.empty() || j == std::string_view::npos) {
        error("missing end of comment tag", tag_line);
        return 0;
      }
      char end_sign = 0;
      std::size_t at = j;
      if (j > pos_ && (src_[j - 1] == '-' || src_[j - 1] == '+')) end_sign = src_[j - 1];
      advance_to(after_end_marker(at, comment_end_.size(), end_sign, true));
      if (!data_text.empty()) {
        out[0] = Token{Tok::Data, Op::None, Kw::None, data_line, data_text};
        return 1;
      }
      continue;
    }
    const Tok begin = which == kVariable ? Tok::VariableBegin : Tok::BlockBegin;
    mode_ = which == kVariable ? Mode::Variable : Mode::Block;
    tag_end_ = which == kVariable ? &var_end_marker_ : &block_end_marker_;
    tag_end_lines_ = which == kVariable ? var_end_lines_ : block_end_lines_;
    balance_size_ = 0;
    if (data_text.empty()) {
      out[0] = Token{begin, Op::None, Kw::None, tag_line, {}};
      return 1;
    }
    out[0] = Token{Tok::Data, Op::None, Kw::None, data_line, data_text};
    out[1] = Token{begin, Op::None, Kw::None, tag_line, {}};
    return 2;
  }
  out[0] = Token{Tok::Eof, Op::None, Kw::None, line_, {}};
  return 1;
}

// The tokens of the tag being read, up to its end token or until `limit` or a failure. The
// position, line and bracket depth live in locals here (stores into the tokens could otherwise
// alias the members) and go back to the members where the loop leaves or calls out.
[[gnu::always_inline]] inline Token* Lexer::lex_tag(Token* out, Token* const limit) {
  const char* const base = src_.data();
  const std::size_t n = src_.size();
  const Marker& end_marker = *tag_end_;
  const std::string_view end = end_marker.text;
  const bool block = mode_ == Mode::Block;
  const std::uint8_t ends = block ? kEndsBlock : kEndsVariable;
  std::size_t p = pos_;
  std::uint32_t line = line_;
  std::size_t depth = balance_size_;
  while (out < limit) {
    while (p < n && is_space(base[p])) {
      line += base[p] == '\n';
      ++p;
    }
    if (p >= n) [[unlikely]] {
      error(block ? "unexpected end of template, expected end of block tag"
                  : "unexpected end of template, expected end of variable",
            line);
      break;
    }
    const char c = base[p];
    const std::uint8_t cls = class_[static_cast<unsigned char>(c)];
    if ((cls & ends) && depth == 0) {
      char sign = 0;
      bool found = false;
      if (n - p > end.size() && (c == '-' || (c == '+' && block)) && marker_at(p + 1, end_marker)) {
        sign = c;
        found = true;
      } else if (marker_at(p, end_marker)) {
        found = true;
      }
      if (found) {
        *out++ = Token{block ? Tok::BlockEnd : Tok::VariableEnd, Op::None, Kw::None, line, {}};
        // Only the white space stripped or trimmed after the marker is scanned for line breaks.
        const std::size_t at = p + (sign ? 1 : 0);
        const std::size_t marker_end = at + end.size();
        line += tag_end_lines_;
        if (sign == 0 && !(block && opt_.trim_blocks)) {
          // Nothing after the marker is dropped (the usual print tag).
          pos_ = marker_end;
          line_starting_ = end.back() == '\n';
        } else {
          const std::size_t after = after_end_marker(at, end.size(), sign, block);
          line += count_lines(base + marker_end, after - marker_end);
          pos_ = after;
        }
        line_ = line;
        balance_size_ = 0;
        mode_ = Mode::Root;
        return out;
      }
    }
    if (cls & kNameStart) {
      std::size_t j = p + 1;
      while (j < n && is_name_char(base[j])) ++j;
      const std::string_view name(base + p, j - p);
      *out++ = Token{Tok::Name, Op::None, classify(name), line, name};
      p = j;  // a name holds no line break
      continue;
    }
    if (cls & kDigit) {
      pos_ = p;
      line_ = line;
      lex_number(*out++);
      p = pos_;  // a number holds no line break
      continue;
    }
    if (c == '\'' || c == '"') {
      std::size_t j = p + 1;
      while (j < n && base[j] != c) j += base[j] == '\\' ? 2 : 1;
      if (j >= n) {
        error("unexpected end of string", line);
        break;
      }
      *out++ = Token{Tok::String, Op::None, Kw::None, line, src_.substr(p + 1, j - p - 1)};
      line += count_lines(base + p, j + 1 - p);
      p = j + 1;
      continue;
    }
    const OpStart& start = kOps[static_cast<unsigned char>(c)];
    Op op = start.one;
    std::size_t len = 1;
    if (start.second != 0 && p + 1 < n && base[p + 1] == start.second) {
      op = start.two;
      len = 2;
    }
    if (op == Op::None) {
      error("unexpected character '" + std::string(1, c) + "'", line);
      break;
    }
    if (op >= Op::LBracket && op <= Op::RBrace) {
      if (op == Op::LParen || op == Op::LBracket || op == Op::LBrace) {
        if (depth >= kMaxBrackets) {
          error("too deeply nested brackets", line);
          break;
        }
        balance_[depth++] = op == Op::LParen ? ')' : op == Op::LBracket ? ']' : '}';
      } else {
        if (depth == 0) {
          error("unexpected '" + std::string(1, c) + "'", line);
          break;
        }
        if (balance_[depth - 1] != c) {
          error("unexpected '" + std::string(1, c) + "', expected '" +
                    std::string(1, balance_[depth - 1]) + "'",
                line);
          break;
        }
        --depth;
      }
    }
    *out++ = Token{Tok::Op, op, Kw::None, line, std::string_view(base + p, len)};
    p += len;  // operators hold no line break
  }
  pos_ = p;
  line_ = line;
  balance_size_ = depth;
  return out;
}

// Numbers: a float needs a fraction or an exponent; after a dot only an integer is read, so that
// `a.0.1` is two item lookups.
void Lexer::lex_number(Token& out) {
  const std::size_t n = src_.size();
  const char c = src_[pos_];
  auto digits = [&](std::size_t i, auto pred) {
    // (d+_)*d+
    std::size_t j = i;
    while (j < n && pred(src_[j])) {
      ++j;
      if (j + 1 < n && src_[j] == '_' && pred(src_[j + 1])) ++j;
    }
    return j;
  };
  auto dec = [](char ch) { return is_digit(ch); };
  std::size_t end = 0;
  bool is_float = false;
  if (!(pos_ > 0 && src_[pos_ - 1] == '.')) {
    std::size_t a = digits(pos_, dec);
    std::size_t b = a;
    bool fraction = false;
    if (a + 1 < n && src_[a] == '.' && is_digit(src_[a + 1])) {
      b = digits(a + 1, dec);
      fraction = true;
    }
    std::size_t e = b;
    if (b < n && (src_[b] == 'e' || src_[b] == 'E')) {
      std::size_t k = b + 1;
      if (k < n && (src_[k] == '+' || src_[k] == '-')) ++k;
      if (k < n && is_digit(src_[k])) e = digits(k, dec);
    }
    if (e != b || fraction) {
      is_float = true;
      end = e;
    }
  }
  if (!is_float) {
    auto prefixed = [&](auto pred) {
      // 0x(_?h)+
      std::size_t j = pos_ + 2;
      std::size_t last = 0;
      while (j < n) {
        std::size_t k = j;
        if (src_[k] == '_') ++k;
        if (k < n && pred(src_[k])) {
          j = k + 1;
          last = j;
        } else {
          break;
        }
      }
      return last;
    };
    const char p1 = pos_ + 1 < n ? static_cast<char>(src_[pos_ + 1] | 0x20) : 0;
    std::size_t pe = 0;
    if (c == '0' && p1 == 'x') {
      pe = prefixed([](char ch) {
        const char l = static_cast<char>(ch | 0x20);
        return is_digit(ch) || (l >= 'a' && l <= 'f');
      });
    } else if (c == '0' && p1 == 'o') {
      pe = prefixed([](char ch) { return ch >= '0' && ch <= '7'; });
    } else if (c == '0' && p1 == 'b') {
      pe = prefixed([](char ch) { return ch == '0' || ch == '1'; });
    }
    if (pe) {
      end = pe;
    } else if (c == '0') {
      end = digits(pos_, [](char ch) { return ch == '0'; });
    } else {
      end = digits(pos_, dec);
    }
  }
  out = Token{is_float ? Tok::Float : Tok::Integer, Op::None, Kw::None, line_,
              src_.substr(pos_, end - pos_)};
  pos_ = end;  // a number holds no line break
}

}  // namespace korvel::engine::detail
