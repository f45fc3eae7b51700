// The generated cases as a C++ programmer would write them by hand when speed matters: one pass
// over the context, the text gathered in buffers on the stack and appended to the output a line
// or a few kilobytes at a time. The driver checks each against the engine's output before timing
// it.
#include "hand_written.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace bench {
namespace {

void append_int(std::int64_t i, std::string& out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

bool int_of(const korvel::json::Value* v, std::int64_t& out) {
  if (v == nullptr) return false;
  if (v->is_int()) {
    out = v->as_int();
    return true;
  }
  if (v->is_uint() && v->as_uint() <= INT64_MAX) {
    out = static_cast<std::int64_t>(v->as_uint());
    return true;
  }
  return false;
}

// Appends `text` at `p`; false when it would pass `end`.
bool put(char*& p, char* end, std::string_view text) {
  if (static_cast<std::size_t>(end - p) < text.size()) return false;
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  return true;
}

bool put_int(char*& p, char* end, std::int64_t i) {
  const auto r = std::to_chars(p, end, i);
  if (r.ec != std::errc()) return false;
  p = r.ptr;
  return true;
}

// {% for r in records %}
// {{{ r.id }}}\t{{{ r.name|upper }}}\t{{{ r.owner|title }}}\t{{{ 'active' if r.active else
// 'idle' }}}\t{{{ r.tags|join(',') }}}\t{{{ '%5.1f'|format(r.score / 10) }}}{% if r.score > 90
// %}\t*{% endif %}\t{{{ loop.index }}}/{{{ loop.length }}}\n{% endfor %}
// Each record's members are read in one pass, and each line is built on the stack.
bool big_output(const korvel::json::Object& context, std::string& out) {
  const korvel::json::Value* records = context.get("records");
  if (records == nullptr || !records->is_array()) return false;
  const auto& items = records->as_array();
  const auto length = static_cast<std::int64_t>(items.size());
  std::int64_t index = 0;
  char line[512];
  char* const end = line + sizeof line;
  for (const auto& item : items) {
    const korvel::json::Object* r = item.if_object();
    if (r == nullptr) return false;
    std::int64_t id = 0, score = 0;
    const std::string *name = nullptr, *owner = nullptr;
    const korvel::json::Array* tags = nullptr;
    int active = -1;
    bool has_id = false, has_score = false;
    for (const auto& [key, value] : *r) {
      // The first letter tells the members apart; the rest is checked once.
      switch (key.empty() ? '\0' : key[0]) {
        case 'i':
          if (key == "id") has_id = int_of(&value, id);
          break;
        case 'n':
          if (key == "name") name = value.if_string();
          break;
        case 'o':
          if (key == "owner") owner = value.if_string();
          break;
        case 'a':
          if (key == "active" && value.is_bool()) active = value.as_bool() ? 1 : 0;
          break;
        case 't':
          if (key == "tags") tags = value.if_array();
          break;
        case 's':
          if (key == "score") has_score = int_of(&value, score);
          break;
        default:
          break;
      }
    }
    if (!has_id || !has_score || !name || !owner || !tags || active < 0) return false;
    char* p = line;
    if (!put_int(p, end, id) || !put(p, end, "\t")) return false;
    // Case changes in place, ASCII only as the generated names are (the driver's comparison with
    // the engine's output would catch any other).
    char* const name_at = p;
    if (!put(p, end, *name)) return false;
    for (char* c = name_at; c < p; ++c) {
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    }
    if (!put(p, end, "\t")) return false;
    char* const owner_at = p;
    if (!put(p, end, *owner)) return false;
    bool word_start = true;
    for (char* c = owner_at; c < p; ++c) {
      const bool upper = *c >= 'A' && *c <= 'Z', lower = *c >= 'a' && *c <= 'z';
      if (word_start && lower) *c = static_cast<char>(*c - 32);
      if (!word_start && upper) *c = static_cast<char>(*c + 32);
      word_start = !(upper || lower);
    }
    if (!put(p, end, active ? "\tactive\t" : "\tidle\t")) return false;
    bool first = true;
    for (const auto& tag : *tags) {
      const std::string* t = tag.if_string();
      if (t == nullptr || (!first && !put(p, end, ",")) || !put(p, end, *t)) return false;
      first = false;
    }
    if (!put(p, end, "\t")) return false;
    // score / 10 to one decimal: for a whole score the digits are its own, which spares the
    // float formatting; any other goes through it.
    char number[32];
    char* number_end = number;
    if (score >= 0 && score < 1'000'000'000) {
      number_end = std::to_chars(number, number + sizeof number, score / 10).ptr;
      *number_end++ = '.';
      *number_end++ = static_cast<char>('0' + score % 10);
    } else {
      number_end = std::to_chars(number, number + sizeof number, static_cast<double>(score) / 10,
                                 std::chars_format::fixed, 1)
                       .ptr;
    }
    const auto width = static_cast<std::size_t>(number_end - number);
    if (width < 5 && !put(p, end, std::string_view("     ", 5 - width))) return false;
    if (!put(p, end, std::string_view(number, width))) return false;
    if (score > 90 && !put(p, end, "\t*")) return false;
    if (!put(p, end, "\t") || !put_int(p, end, ++index) || !put(p, end, "/") ||
        !put_int(p, end, length) || !put(p, end, "\n")) {
      return false;
    }
    out.append(line, p);
  }
  return true;
}

// {% set ns = namespace(total=0) %}{% for i in range(10000) %}{% set ns.total = ns.total + i %}
// {{{ i }}}{% if i is divisibleby 3 %} fizz{% endif %}{% if loop.last %} end{% endif %}
// {% endfor %}total={{{ ns.total }}}
bool loop_10k(const korvel::json::Object&, std::string& out) {
  constexpr std::int64_t kCount = 10000;
  std::int64_t total = 0;
  // Lines gather in a buffer on the stack, appended a few kilobytes at a time.
  char chunk[4096];
  char* p = chunk;
  for (std::int64_t i = 0; i < kCount; ++i) {
    if (chunk + sizeof chunk - p < 64) {
      out.append(chunk, p);
      p = chunk;
    }
    total += i;
    p = std::to_chars(p, chunk + sizeof chunk, i).ptr;
    if (i % 3 == 0) p = std::copy_n(" fizz", 5, p);
    if (i == kCount - 1) p = std::copy_n(" end", 4, p);
  }
  out.append(chunk, p);
  out += "total=";
  append_int(total, out);
  return true;
}

}  // namespace

HandWritten hand_written_for(std::string_view case_name) {
  if (case_name == "big_output") return big_output;
  if (case_name == "loop_10k") return loop_10k;
  if (case_name == "formula.toml") return formula_toml;
  return nullptr;
}

}  // namespace bench
