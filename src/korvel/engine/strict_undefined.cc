// Strict undefined values: naming the expression that gave an undefined value, and which uses of
// one strict mode refuses (see strict_undefined.hpp).
#include "korvel/engine/strict_undefined.hpp"

#include <cstdint>
#include <string>

namespace korvel::engine::detail {
namespace {

// Names longer than this are cut: the message is for a person reading one line.
constexpr std::size_t kMaxSourceChars = 120;

// Appends `e` as written when it is a lookup chain; false for anything that is not.
bool append_source(const Expr* e, std::string& out, int depth) {
  if (e == nullptr || depth > 16 || out.size() > kMaxSourceChars) return false;
  switch (e->kind) {
    case ExprKind::Name:
      out += static_cast<const NameExpr*>(e)->name;
      return true;
    case ExprKind::GetAttr: {
      const auto* g = static_cast<const GetAttrExpr*>(e);
      if (!append_source(g->object, out, depth + 1)) return false;
      out += '.';
      out += g->name;
      return true;
    }
    case ExprKind::GetItem: {
      const auto* g = static_cast<const GetItemExpr*>(e);
      if (!append_source(g->object, out, depth + 1)) return false;
      if (g->key->kind != ExprKind::Const) {
        out += "[...]";
        return true;
      }
      const auto* key = static_cast<const ConstExpr*>(g->key);
      if (key->ck == ConstKind::String) {
        out += "[\"";
        out += key->s;
        out += "\"]";
      } else if (key->ck == ConstKind::Int && key->i >= INT64_MIN && key->i <= INT64_MAX) {
        out += '[' + std::to_string(static_cast<std::int64_t>(key->i)) + ']';
      } else {
        out += "[...]";
      }
      return true;
    }
    case ExprKind::Filter: {
      const auto* f = static_cast<const FilterExpr*>(e);
      if (!append_source(f->input, out, depth + 1)) return false;
      out += '|';
      out += f->name;
      return true;
    }
    case ExprKind::Call: {
      if (!append_source(static_cast<const CallExpr*>(e)->callee, out, depth + 1)) return false;
      out += "()";
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::string undefined_source(const Expr* e) {
  std::string out;
  if (!append_source(e, out, 0)) return {};
  if (out.size() > kMaxSourceChars) {
    std::size_t cut = kMaxSourceChars;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

Error strict_undefined_error(const Expr* e) {
  const std::string source = undefined_source(e);
  if (source.empty()) return Error(ErrorKind::UndefinedError, "value is undefined");
  return Error(ErrorKind::UndefinedError, "'" + source + "' is undefined");
}

bool strictly_undefined(const Expr* e, const Value& value) noexcept {
  if (!value.is_undefined()) return false;
  return !(e != nullptr && e->kind == ExprKind::Cond &&
           static_cast<const CondExpr*>(e)->otherwise == nullptr);
}

bool takes_undefined(std::string_view filter_name) noexcept {
  return filter_name == "default" || filter_name == "d";
}

}  // namespace korvel::engine::detail
