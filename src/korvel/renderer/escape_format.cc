// format_korvel_markup and xml_char_safe_string: how printed values are written in each escape
// format.
#include "korvel/renderer/escape_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "korvel/engine/output.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel {
namespace detail {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

std::uint8_t byte_at(std::string_view text, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(text[i]);
}

// The short escapes that JSON strings and TOML basic strings share; empty for other bytes.
std::string_view short_escape(std::uint8_t b) noexcept {
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

// Markup characters as XML references; empty for others.
std::string_view xml_reference(std::uint8_t b) noexcept {
  switch (b) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#x27;";
    default:
      return {};
  }
}

// True when the text holds U+FFFE or U+FFFF (EF BF BE, EF BF BF) at `i`.
bool is_ffff_noncharacter_at(std::string_view text, std::size_t i) noexcept {
  return i + 2 < text.size() && byte_at(text, i) == 0xEF && byte_at(text, i + 1) == 0xBF &&
         (byte_at(text, i + 2) == 0xBE || byte_at(text, i + 2) == 0xBF);
}

}  // namespace

std::optional<std::string_view> string_text(const engine::Value& value) {
  if (const auto s = value.as_str()) return s;
  if (const auto b = value.as_bytes(); b && text::is_valid_utf8(*b)) return b;
  return std::nullopt;
}

void append_u4_escape(char32_t cp, std::string& out) {
  const char u[6] = {'\\',
                     'u',
                     kUpperHex[(cp >> 12) & 0xF],
                     kUpperHex[(cp >> 8) & 0xF],
                     kUpperHex[(cp >> 4) & 0xF],
                     kUpperHex[cp & 0xF]};
  out.append(u, sizeof u);
}

namespace {
// Bytes the string escapers must look at; every other byte is copied as it stands. TOML also
// looks at U+007F and at C2, the lead byte of the C1 controls.
constexpr auto kJsonAttention = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  table['"'] = table['\\'] = true;
  return table;
}();
constexpr auto kTomlAttention = [] {
  std::array<bool, 256> table = kJsonAttention;
  table[0x7F] = table[0xC2] = true;
  return table;
}();
}  // namespace

void append_json_string_escaped(std::string_view text, std::string& out) {
  // Plain runs are copied whole; most printed text has nothing to escape.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t b = byte_at(text, i);
    if (!kJsonAttention[b]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (const std::string_view e = short_escape(b); !e.empty()) {
      out += e;
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kLowerHex[b >> 4], kLowerHex[b & 0xF]};
      out.append(u, sizeof u);
    }
  }
  engine::append_text(out, text.substr(run));  // the whole text when nothing needed escaping
}

void append_toml_basic_escaped(std::string_view text, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t b = byte_at(text, i);
    if (!kTomlAttention[b]) continue;
    if (b == 0xC2 &&
        !(i + 1 < text.size() && byte_at(text, i + 1) >= 0x80 && byte_at(text, i + 1) <= 0x9F)) {
      continue;  // another character of the C2 lead byte
    }
    out.append(text.data() + run, i - run);
    if (const std::string_view e = short_escape(b); !e.empty()) {
      out += e;
    } else if (b == 0xC2) {
      // C2 80..C2 9F: the C1 controls U+0080..U+009F.
      append_u4_escape(byte_at(text, i + 1), out);
      ++i;
    } else {
      append_u4_escape(b, out);
    }
    run = i + 1;
  }
  engine::append_text(out, text.substr(run));  // the whole text when nothing needed escaping
}

}  // namespace detail

namespace {

engine::Result<void> write_escaped(engine::Output& out, std::string_view text) {
  if (!out.write(text)) return engine::fail(engine::ErrorKind::WriteFailure, "formatting failed");
  return {};
}

// Bytes that may need a reference or a replacement: markup, the C0 controls XML forbids, and the
// lead byte of U+FFFE and U+FFFF. Everything else, tab, line feed and carriage return included, is
// copied as it stands: multi-line text keeps its lines.
constexpr auto kXmlAttention = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = b != '\t' && b != '\n' && b != '\r';
  for (const char c : {'&', '<', '>', '"', '\''}) table[static_cast<std::uint8_t>(c)] = true;
  table[0xEF] = true;
  return table;
}();

// xml_char_safe_string appending to `out`.
void append_xml_char_safe(std::string_view text, std::string& out) {
  constexpr std::string_view kReplacement = "&#xfffd;";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t b = detail::byte_at(text, i);
    if (!kXmlAttention[b]) continue;
    std::string_view r = detail::xml_reference(b);
    std::size_t width = 1;
    if (r.empty()) {
      if (b < 0x20) {
        r = kReplacement;  // C0 controls that XML 1.0 forbids even as references
      } else if (b == 0xEF && detail::is_ffff_noncharacter_at(text, i)) {
        r = kReplacement;
        width = 3;
      } else {
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    out += r;
    i += width - 1;
    run = i + 1;
  }
  engine::append_text(out, text.substr(run));  // the whole text when nothing needed escaping
}

using Escape = void (*)(std::string_view, std::string&);

// True when `name` is the format name `format`. The name's length and bytes are constants here, so
// the comparison is a few word compares instead of a library call: it runs for every printed value.
template <const std::string_view& format>
bool is_format(std::string_view name) noexcept {
  return name.size() == format.size() &&
         std::memcmp(name.data(), format.data(), format.size()) == 0;
}

// The string escaping of one of this system's own formats; nullptr for any other choice.
Escape korvel_escape(const engine::EscapeChoice& choice) noexcept {
  if (choice.kind != engine::EscapeChoice::Kind::Custom) return nullptr;
  const std::string_view name = choice.custom;
  if (is_format<kFormatToml>(name)) return detail::append_toml_basic_escaped;
  if (is_format<kFormatHtml>(name)) return append_xml_char_safe;
  if (is_format<kFormatJsonLegacy>(name)) return detail::append_json_string_escaped;
  return nullptr;
}

}  // namespace

std::string xml_char_safe_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_char_safe(text, out);
  return out;
}

engine::Result<void> format_korvel_markup(engine::Output& out, engine::State& state,
                                          const engine::Value& value) {
  const engine::EscapeChoice& choice = state.escape();
  // Most printed values are integers and plain strings: an integer reads as its digits in every
  // format, and a string printed without escaping is its own text.
  if (value.is_int()) {
    std::string& buffer = out.buffer();
    const std::size_t before = buffer.size();
    engine::write_int(value.as_int(), buffer);
    if (buffer.size() > out.max_bytes()) [[unlikely]] {
      buffer.resize(before);
      return engine::fail(engine::ErrorKind::WriteFailure, korvel_escape(choice)
                                                               ? "formatting failed"
                                                               : "output size limit exceeded");
    }
    return {};
  }
  if (choice.kind == engine::EscapeChoice::Kind::None && value.is_string()) {
    return out.write(value.str());
  }
  // None prints exactly as undefined does, in every format.
  const engine::Value& v = value.is_none() ? engine::Value() : value;
  if (choice.kind != engine::EscapeChoice::Kind::Custom) {
    return engine::default_format(out, state, v);
  }
  const Escape escape = korvel_escape(choice);
  if (escape == nullptr) return engine::default_format(out, state, v);
  if (escape == append_xml_char_safe && v.is_safe()) return write_escaped(out, v.str());
  // The value's text: a string (or UTF-8 byte string) itself; otherwise the JSON text for the
  // legacy JSON format and the display form for the others.
  std::string storage;
  std::string_view text;
  if (v.is_string()) {
    text = v.str();  // read in place: most printed values are strings
  } else if (const auto s = detail::string_text(v)) {
    text = *s;
  } else if (escape == detail::append_json_string_escaped) {
    // A value without JSON text (a map with a sequence key, say) falls back to its display form.
    if (!v.write_json(storage)) storage = v.to_display();
    text = storage;
  } else {
    storage = v.to_display();
    text = storage;
  }
  // Escaped straight into the output; a write past the output's bound is taken back and refused.
  std::string& buffer = out.buffer();
  const std::size_t before = buffer.size();
  escape(text, buffer);
  if (buffer.size() > out.max_bytes()) {
    buffer.resize(before);
    return engine::fail(engine::ErrorKind::WriteFailure, "formatting failed");
  }
  return {};
}

}  // namespace korvel
