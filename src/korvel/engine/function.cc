// korvel::engine formatting helpers — find_kwarg, HTML escaping and default_format, the engine's
// own way of printing a value under each escape choice.
#include "korvel/engine/function.hpp"

#include "korvel/engine/output.hpp"
#include "korvel/engine/state.hpp"
#include "korvel/support/try.hpp"

namespace korvel::engine {

const Value* find_kwarg(const Kwargs& kwargs, std::string_view name) noexcept {
  for (const auto& [k, v] : kwargs) {
    if (k == name) return &v;
  }
  return nullptr;
}

void write_html_escaped(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

namespace {

// Appends what `fill` writes to the output, or takes it back and fails when the output's bound is
// passed: escaping straight into the output saves a copy of every printed value.
template <class Fill>
Result<void> write_through(Output& out, Fill&& fill) {
  std::string& buffer = out.buffer();
  const std::size_t before = buffer.size();
  fill(buffer);
  if (buffer.size() > out.max_bytes()) [[unlikely]] {
    buffer.resize(before);
    return fail(ErrorKind::WriteFailure, "output size limit exceeded");
  }
  return {};
}

}  // namespace

Result<void> default_format(Output& out, State& state, const Value& value) {
  if (value.is_safe()) return out.write(value.str());
  switch (state.escape().kind) {
    case EscapeChoice::Kind::Json: {
      bool written = true;
      // write_json leaves nothing behind when it fails.
      KV_CHECK(
          write_through(out, [&](std::string& b) { written = value.write_json(b).has_value(); }));
      if (!written) return fail(ErrorKind::BadSerialization, "unable to format to JSON");
      return {};
    }
    case EscapeChoice::Kind::Html:
      if (value.is_string()) {
        return write_through(out, [&](std::string& b) { write_html_escaped(value.str(), b); });
      }
      return write_through(out, [&](std::string& b) { write_html_escaped(value.to_display(), b); });
    case EscapeChoice::Kind::None:
    case EscapeChoice::Kind::Custom:
      if (value.is_string()) return out.write(value.str());
      if (value.is_undefined()) return {};
      return write_through(out, [&](std::string& b) { value.write_display(b); });
  }
  return {};
}

}  // namespace korvel::engine
