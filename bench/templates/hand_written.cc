// The generated cases as a C++ programmer would write them by hand: one pass over the context,
// appending to one string. The driver checks each against the engine's output before timing it.
#include "hand_written.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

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

// {% for r in records %}
// {{{ r.id }}}\t{{{ r.name|upper }}}\t{{{ r.owner|title }}}\t{{{ 'active' if r.active else
// 'idle' }}}\t{{{ r.tags|join(',') }}}\t{{{ '%5.1f'|format(r.score / 10) }}}{% if r.score > 90
// %}\t*{% endif %}\t{{{ loop.index }}}/{{{ loop.length }}}\n{% endfor %}
bool big_output(const korvel::json::Object& context, std::string& out) {
  const korvel::json::Value* records = context.get("records");
  if (records == nullptr || !records->is_array()) return false;
  const auto& items = records->as_array();
  const auto length = static_cast<std::int64_t>(items.size());
  std::int64_t index = 0;
  for (const auto& item : items) {
    const korvel::json::Object* r = item.if_object();
    if (r == nullptr) return false;
    std::int64_t id = 0, score = 0;
    const korvel::json::Value* name = r->get("name");
    const korvel::json::Value* owner = r->get("owner");
    const korvel::json::Value* active = r->get("active");
    const korvel::json::Value* tags = r->get("tags");
    if (!int_of(r->get("id"), id) || !int_of(r->get("score"), score) || !name ||
        !name->is_string() || !owner || !owner->is_string() || !active || !active->is_bool() ||
        !tags || !tags->is_array()) {
      return false;
    }
    append_int(id, out);
    out += '\t';
    // Case changes in place on the appended text, ASCII only as the generated names are (the
    // driver's comparison with the engine's output would catch any other).
    std::size_t from = out.size();
    out += name->as_string();
    for (std::size_t i = from; i < out.size(); ++i) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
    }
    out += '\t';
    from = out.size();
    out += owner->as_string();
    bool word_start = true;
    for (std::size_t i = from; i < out.size(); ++i) {
      const char c = out[i];
      const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
      if (word_start && lower) out[i] = static_cast<char>(c - 32);
      if (!word_start && upper) out[i] = static_cast<char>(c + 32);
      word_start = !(upper || lower);
    }
    out += '\t';
    out += active->as_bool() ? "active" : "idle";
    out += '\t';
    bool first = true;
    for (const auto& tag : tags->as_array()) {
      if (!tag.is_string()) return false;
      if (!first) out += ',';
      out += tag.as_string();
      first = false;
    }
    out += '\t';
    char buf[32];
    const auto r_end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(score) / 10,
                                     std::chars_format::fixed, 1);
    const auto width = static_cast<std::size_t>(r_end.ptr - buf);
    if (width < 5) out.append(5 - width, ' ');
    out.append(buf, r_end.ptr);
    if (score > 90) out += "\t*";
    out += '\t';
    append_int(++index, out);
    out += '/';
    append_int(length, out);
    out += '\n';
  }
  return true;
}

// {% set ns = namespace(total=0) %}{% for i in range(10000) %}{% set ns.total = ns.total + i %}
// {{{ i }}}{% if i is divisibleby 3 %} fizz{% endif %}{% if loop.last %} end{% endif %}
// {% endfor %}total={{{ ns.total }}}
bool loop_10k(const korvel::json::Object&, std::string& out) {
  constexpr std::int64_t kCount = 10000;
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < kCount; ++i) {
    total += i;
    append_int(i, out);
    if (i % 3 == 0) out += " fizz";
    if (i == kCount - 1) out += " end";
  }
  out += "total=";
  append_int(total, out);
  return true;
}

}  // namespace

HandWritten hand_written_for(std::string_view case_name) {
  if (case_name == "big_output") return big_output;
  if (case_name == "loop_10k") return loop_10k;
  return nullptr;
}

}  // namespace bench
