// A libFuzzer target for the escape formats and the safety filters, checked against their
// round-trip invariants: the input, taken as UTF-8 text (invalid sequences replaced), escaped by
// each of them and read back by a real parser of the target language (TOML, JSON, YAML, XML) or
// by the format's own rule (Turtle, Markdown table cell, front matter) gives back the text, or
// what the format says it makes of it. A mismatch aborts with both texts on standard error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/json/reader.hpp"
#include "korvel/renderer/escape_format.hpp"
#include "korvel/renderer/safety_filters.hpp"
#include "korvel/text/utf8.hpp"
#include "tests/support/parser_oracles.hpp"

namespace {

using korvel::oracle::toml_read_string;
using korvel::oracle::xml_read;
using korvel::oracle::yaml_read_value;

void require(bool holds, const char* what, const std::string& input, const std::string& output) {
  if (holds) return;
  std::fprintf(stderr, "%s\ninput:  %s\noutput: %s\n", what, input.c_str(), output.c_str());
  std::abort();
}

// The code point at `i` of valid UTF-8 `text`; `i` moves past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += length;
  return c;
}

// What an XML parser reads back of a text that the escapes wrote: characters outside XML 1.0's
// Char production become U+FFFD, tab, line feed and carriage return stand raw, so XML's own
// end-of-line handling applies (a carriage return, alone or before a line feed, reads as one line
// feed), and in an attribute value a tab or a line feed then reads as a space.
std::string xml_read_back(std::string_view text, bool attribute) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_code_point(text, i);
    const bool forbidden =
        (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
    if (forbidden) c = 0xFFFD;
    if (c == 0x0D) {
      if (i < text.size() && text[i] == '\n') ++i;
      c = 0x0A;
    }
    if (attribute && (c == 0x09 || c == 0x0A)) c = 0x20;
    korvel::text::append_utf8(c, out);
  }
  return out;
}

// Undoes turtle_escape_text: \\ \" \n \r \t.
std::optional<std::string> turtle_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\n' || text[i] == '\r') return std::nullopt;  // left raw
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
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
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      korvel::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  std::string toml_doc = "k = \"";
  korvel::detail::append_toml_basic_escaped(text, toml_doc);
  toml_doc += "\"\n";
  require(toml_read_string(toml_doc) == text, "TOML basic string does not read back", text,
          toml_doc);

  std::string json_doc = "\"";
  korvel::detail::append_json_string_escaped(text, json_doc);
  json_doc += "\"";
  const auto json = korvel::json::parse(json_doc);
  require(json && json->if_string() && *json->if_string() == text, "JSON string does not read back",
          text, json_doc);

  const std::string yaml_doc = "k: " + korvel::detail::yaml_safe_text(text) + "\n";
  require(yaml_read_value(yaml_doc) == text, "yaml_safe does not read back", text, yaml_doc);

  const std::string xml = korvel::xml_char_safe_string(text);
  const auto xml_back = xml_read("<r a=\"" + xml + "\">" + xml + "</r>");
  require(xml_back && xml_back->text == xml_read_back(text, false) &&
              xml_back->attribute == xml_read_back(text, true),
          "xml_char_safe does not read back", text, xml);

  const std::string cdata = korvel::detail::cdata_escape_text(text);
  const auto cdata_back = xml_read("<r><![CDATA[" + cdata + "]]></r>");
  require(cdata_back && cdata_back->text == xml_read_back(text, false),
          "cdata_escape does not read back", text, cdata);

  const std::string turtle = korvel::detail::turtle_escape_text(text);
  require(turtle_unescape(turtle) == text, "turtle_escape does not read back", text, turtle);

  // One table cell on one line, and no bar that ends it: a table row splits at every bar that no
  // backslash stands right before (GitHub's table rule, applied before inline parsing), and a
  // backslash at the very end would stand before the bar that closes the cell.
  const std::string cell = korvel::detail::md_table_safe_text(text);
  bool cell_ok = cell.find('\n') == std::string::npos && cell.find('\r') == std::string::npos &&
                 !cell.ends_with('\\');
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '|' && (i == 0 || cell[i - 1] != '\\')) cell_ok = false;
  }
  require(cell_ok, "md_table_safe leaves a cell break", text, cell);

  // No line of the result ends a front matter block.
  const std::string front = korvel::detail::frontmatter_safe_text(text);
  std::size_t start = 0;
  while (start <= front.size()) {
    std::size_t end = front.find('\n', start);
    if (end == std::string::npos) end = front.size();
    std::string_view line(front.data() + start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    require(line != "---" && line != "...", "frontmatter_safe leaves a marker line", text, front);
    start = end + 1;
  }
  return 0;
}
