// The release-train formula (formula.toml.j2, Toml mode) as a C++ programmer would write it by hand
// for this context: one function that reads the JSON context, sorts and counts what the template
// sorts and counts, and appends the TOML text with every printed value escaped as TOML string
// text. Letter case is changed for ASCII only, which this context needs. The driver checks the
// output against the engine's byte for byte before timing it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hand_written.hpp"

namespace bench {
namespace {

using korvel::json::Array;
using korvel::json::Object;
using korvel::json::Value;

// The text of a printed value, escaped as TOML basic-string text: quote, backslash and the
// control characters (C0, DEL and C1) escaped.
void put(std::string& out, std::string_view s) {
  // The byte at `run` starts the stretch not yet copied; bytes that need no escape are skipped and
  // then appended in one piece just before the next escape, or at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A 0xC2 lead byte followed by a byte below 0xA0 is taken as a UTF-8 C1 control (U+0080 to
    // U+009F); the bounds check keeps a trailing 0xC2 from reading past the end.
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F && !c1) continue;
    // Flush the plain bytes before this one, so that the output keeps the input's order.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const unsigned code = c1 ? static_cast<unsigned char>(s[++i]) : c;
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", code);
        out += buf;
      }
    }
    // After `++i` for a C1 control, `i + 1` lies past both bytes, so neither is copied again.
    run = i + 1;
  }
  // Copies the plain tail after the last escape, or the whole string when nothing needed escaping.
  out.append(s.data() + run, s.size() - run);
}

void put_int(std::string& out, std::int64_t i) {
  char buf[24];
  // 24 bytes is enough for any int64, since the longest has 19 digits plus a sign.
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// A float as Python prints it (shortest form, ".0" for whole numbers).
void put_float(std::string& out, double d) {
  char buf[32];
  // Without a format argument, to_chars gives the shortest text that reads back to the same
  // double.
  char* end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  out.append(buf, end);
  // The text gets ".0" only if it has no point, no exponent and no 'n' (as in inf or nan): 3.0
  // prints "3.0", 87.7 stays "87.7", and 1e+20 stays as it is.
  if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e' || c == 'n'; }) == end) {
    out += ".0";
  }
}

// The accessors below return a default when the key is missing or has another type: empty text, 0,
// 0.0, false, or an empty object or array. Missing data therefore prints as that default and is
// not reported as an error.
std::string_view str(const Object& o, std::string_view key) {
  const Value* v = o.get(key);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}
std::int64_t num(const Object& o, std::string_view key) {
  const Value* v = o.get(key);
  // Only signed ints count; a value stored as unsigned reads as 0.
  return v && v->is_int() ? v->as_int() : 0;
}
double real(const Object& o, std::string_view key) {
  const Value* v = o.get(key);
  if (v == nullptr) return 0;
  return v->is_double() ? v->as_double() : v->is_int() ? static_cast<double>(v->as_int()) : 0;
}
bool flag(const Object& o, std::string_view key) {
  const Value* v = o.get(key);
  return v && v->is_bool() && v->as_bool();
}
// The empty fallback is a function-local static, so the returned reference stays valid after the
// call and calls can be chained, as in obj(obj(context, "environments"), name).
const Object& obj(const Object& o, std::string_view key) {
  static const Object empty;
  const Value* v = o.get(key);
  return v && v->is_object() ? v->as_object() : empty;
}
const Array& arr(const Object& o, std::string_view key) {
  static const Array empty;
  const Value* v = o.get(key);
  return v && v->is_array() ? v->as_array() : empty;
}

// These change only ASCII letters; every other byte, UTF-8 bytes included, is left as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string lowered(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}
// Case-insensitive order, as the template's sort filters use.
bool less_nocase(std::string_view a, std::string_view b) {
  // Compares bytes after lowering both, so "alpha" sorts before "Beta", and "Api" and "api"
  // compare equal.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}
// Non-string entries are dropped. Stable sorting keeps entries that are equal apart from case in
// the order the array had them.
std::vector<std::string_view> sorted_strings(const Array& a) {
  std::vector<std::string_view> r;
  for (const Value& v : a) {
    if (v.is_string()) r.push_back(v.as_string());
  }
  std::stable_sort(r.begin(), r.end(), less_nocase);
  return r;
}
// Each item is quoted and escaped, and items are joined by ", "; an empty vector prints "[]".
void put_list(std::string& out, const std::vector<std::string_view>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    put(out, items[i]);
    out += '"';
  }
  out += ']';
}
// name|lower|replace('-', '_') and the `_NN` of step_id(component, index).
void put_step_id(std::string& out, std::string_view name, std::int64_t index) {
  // Example: "Data-Api" with index 3 gives "data_api_03". %02lld pads only to two digits, so 123
  // gives "_123".
  for (char c : name) out += c == '-' ? '_' : lower(c);
  char buf[24];
  std::snprintf(buf, sizeof buf, "_%02lld", static_cast<long long>(index));
  out += buf;
}
// Jinja2's title: a capital after the start and after spaces, dashes and opening brackets.
std::string titled(std::string_view s) {
  // Each character is upper-cased if it starts the string or follows a separator, and lower-cased
  // otherwise: "run (SMOKE-test)" becomes "Run (Smoke-Test)". Tab through carriage return count as
  // separators too.
  std::string r(s);
  bool start = true;
  for (char& c : r) {
    const bool sep = c == ' ' || c == '-' || c == '(' || c == '{' || c == '[' || c == '<' ||
                     (c >= '\t' && c <= '\r');
    c = start ? upper(c) : lower(c);
    start = sep;
  }
  return r;
}
std::int64_t batches_of(std::int64_t replicas) {
  // Up to four replicas per batch once there are more than five: 6 gives ceil(1.5) = 2 and 9 gives
  // 3, while 5 or fewer gives a single batch.
  return replicas > 5 ? static_cast<std::int64_t>(std::ceil(replicas / 4.0)) : 1;
}

// Both members point into the context, so an Env is valid only while the context lives.
struct Env {
  std::string_view name;
  const Object* env;
};

}  // namespace

// Appends to `out` without clearing it. On a false return, `out` keeps whatever was written before
// the failing check.
bool formula_toml(const Object& context, std::string& out) {
  const Object& f = obj(context, "formula");
  const Object& owner = obj(context, "owner");
  const Object& settings = obj(context, "settings");
  const Array& components = arr(context, "components");
  out.reserve(16 * 1024);

  out += "formula = \"";
  put(out, str(f, "name"));
  out += "\"\ntitle = \"";
  put(out, str(f, "title"));
  out += "\"\ndescription = \"";
  put(out, str(f, "description"));
  out += "\"\nversion = ";
  put_int(out, num(f, "version"));
  out += "\npriority = ";
  put_int(out, num(f, "priority"));
  out += "\ndraft = ";
  put_bool(out, flag(f, "draft"));
  out += "\nlabels = ";
  {
    // Labels are lower-cased first, so plain byte sorting and `unique` also merge labels that
    // differ only in case: ["Ops", "ops", "CI"] gives ["ci", "ops"].
    std::vector<std::string> labels;
    for (const Value& v : arr(f, "labels")) {
      if (v.is_string()) labels.push_back(lowered(v.as_string()));
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    put_list(out, std::vector<std::string_view>(labels.begin(), labels.end()));
  }
  out += "\nweight_percent = ";
  // std::round rounds halves away from zero: a weight of 0.125 gives 12.5, printed as 13.
  put_int(out, static_cast<std::int64_t>(std::round(real(f, "weight") * 100)));

  out += "\n\n[owner]\nname = \"";
  const std::string_view owner_name = str(owner, "name");
  put(out, owner_name);
  out += "\"\nemail = \"";
  put(out, str(owner, "email"));
  out += "\"\nteam = \"";
  put(out, str(owner, "team"));
  out += "\"\ninitials = \"";
  // The initials use byte 4, so a name shorter than five bytes fails the whole render. The two
  // single bytes are escaped like any other printed text.
  if (owner_name.size() < 5) return false;
  put(out, owner_name.substr(0, 1));
  put(out, owner_name.substr(4, 1));

  const Array& reviewer_list = arr(context, "reviewers");
  std::vector<const Object*> reviewers;
  std::size_t required = 0;
  // A reviewer that is not an object fails the render. `required` counts the reviewers whose flag
  // is true.
  for (const Value& v : reviewer_list) {
    if (!v.is_object()) return false;
    reviewers.push_back(&v.as_object());
    required += flag(v.as_object(), "required");
  }
  std::stable_sort(reviewers.begin(), reviewers.end(), [](const Object* a, const Object* b) {
    return less_nocase(str(*a, "name"), str(*b, "name"));
  });
  // The first quote closes the initials string opened above.
  out += "\"\n\n# Reviewers: ";
  put_int(out, static_cast<std::int64_t>(reviewers.size()));
  out += " in total, ";
  put_int(out, static_cast<std::int64_t>(required));
  out += " required.\n";
  for (const Object* r : reviewers) {
    out += "[[reviewers]]\nname = \"";
    put(out, str(*r, "name"));
    out += "\"\nemail = \"";
    put(out, lowered(str(*r, "email")));
    out += "\"\nrequired = ";
    put_bool(out, flag(*r, "required"));
    out += "\nareas = ";
    put_list(out, sorted_strings(arr(*r, "areas")));
    out += '\n';
  }

  const std::string_view name = str(f, "name");
  const std::int64_t version = num(f, "version");
  out += "\n[vars.release_branch]\ndescription = \"Branch cut for ";
  put(out, name);
  out += " v";
  put_int(out, version);
  out += "\"\ndefault = \"release/";
  put(out, name);
  out += '-';
  put_int(out, version);
  // The rest of this block and the notify variable's description are fixed text.
  out += "\"\nrequired = true\n\n[vars.notify]\ndescription = \"Where progress is announced\"\n";
  out += "default = \"";
  const std::string_view notify = str(settings, "notify");
  put(out, notify);
  out += "\"\n\n[vars.max_parallel]\ndefault = \"";
  const Value* max_parallel = settings.get("max_parallel");
  // Falls back to 2 when max_parallel is missing or not an int. The number is printed inside
  // quotes, as a TOML string.
  put_int(out, max_parallel && max_parallel->is_int() ? max_parallel->as_int() : 2);
  out += "\"\n\n";

  std::vector<Env> envs;
  // Environments are collected in the object's iteration order and then sorted case-insensitively.
  // The same sorted list also sets the key order of every matrix table below.
  for (const auto& [key, value] : obj(context, "environments")) {
    if (!value.is_object()) return false;
    envs.push_back({key, &value.as_object()});
  }
  std::stable_sort(envs.begin(), envs.end(),
                   [](const Env& a, const Env& b) { return less_nocase(a.name, b.name); });
  for (const Env& e : envs) {
    out += "[environments.";
    put(out, e.name);
    out += "]\nregion = \"";
    put(out, str(*e.env, "region"));
    out += "\"\nreplicas = ";
    const std::int64_t replicas = num(*e.env, "replicas");
    put_int(out, replicas);
    out += "\ncanary = ";
    put_bool(out, flag(*e.env, "canary"));
    out += "\nurl = \"";
    put(out, str(*e.env, "url"));
    // The same more-than-five threshold as in batches_of decides between a staged rollout and
    // all-at-once.
    if (replicas > 5) {
      out += "\"\nrollout = \"staged\"\nbatches = ";
      put_int(out, batches_of(replicas));
      out += "\n\n";
    } else {
      out += "\"\nrollout = \"all-at-once\"\n\n";
    }
  }

  // Running totals over all components, printed in [summary]. `steps` also gives each step's
  // global order number.
  std::int64_t steps = 0, gates = 0, critical = 0, total_tests = 0;
  for (const Value& cv : components) {
    if (!cv.is_object()) return false;
    const Object& c = cv.as_object();
    const std::string_view cname = str(c, "name"), risk = str(c, "risk");
    const std::int64_t tests = num(c, "tests");
    const double coverage = real(c, "coverage");
    total_tests += tests;
    if (risk == "critical") ++critical;
    // Only "critical" adds to `critical`, but both "critical" and "high" make every step of the
    // component a manual gate.
    const bool manual = risk == "critical" || risk == "high";
    out += "# --- ";
    for (char ch : cname) out += upper(ch);
    out += " (";
    put(out, str(c, "kind"));
    out += ", risk ";
    put(out, risk);
    out += ") ---\n";
    const Array& step_list = arr(c, "steps");
    const Array& depends = arr(c, "depends");
    for (std::size_t i = 0; i < step_list.size(); ++i) {
      // A step that is not a string fails the render. The numbering below starts at 1.
      if (!step_list[i].is_string()) return false;
      const std::string_view step = step_list[i].as_string();
      const auto index = static_cast<std::int64_t>(i + 1);
      ++steps;
      out += "[[steps]]\nid = \"";
      put_step_id(out, cname, index);
      out += "\"\ntitle = \"";
      // The whole step is lowered and then its first byte is upper-cased: "RUN smoke" gives "Run
      // smoke".
      std::string capital = lowered(step);
      if (!capital.empty()) capital[0] = upper(capital[0]);
      put(out, capital);
      out += " for ";
      put(out, cname);
      out += "\"\nassignee = \"";
      put(out, str(c, "owner"));
      out += "\"\ncomponent = \"";
      put(out, cname);
      out += "\"\norder = ";
      // `steps` is not reset per component, so a later component's first step continues the
      // numbering from the one before.
      put_int(out, steps);
      out += '\n';
      // The first step needs each dependency of the component, lowered with dashes turned into
      // underscores and with no _NN suffix. Every later step needs the step before it, and a first
      // step without dependencies gets no needs line.
      if (i == 0 && !depends.empty()) {
        out += "needs = [";
        for (std::size_t d = 0; d < depends.size(); ++d) {
          if (d) out += ", ";
          out += '"';
          // A dependency that is not a string prints as "".
          std::string dep = lowered(depends[d].is_string() ? depends[d].as_string() : "");
          std::replace(dep.begin(), dep.end(), '-', '_');
          put(out, dep);
          out += '"';
        }
        out += "]\n";
      } else if (i != 0) {
        out += "needs = [\"";
        put_step_id(out, cname, index - 1);
        out += "\"]\n";
      }
      if (manual) {
        out += "gate = \"manual\"\n";
        ++gates;
      } else {
        out += "gate = \"auto\"\n";
      }
      out += "description = \"\"\"\n";
      put(out, titled(step));
      out += " of ";
      put(out, cname);
      out += ": ";
      put_int(out, tests);
      out += " tests, coverage ";
      // Coverage as a percentage, rounded to one decimal: 0.8765 gives 876.5 tenths, rounded to
      // 877 and printed "87.7"; 0.9 prints "90.0".
      put_float(out, std::round(coverage * 100 * 10) / 10);
      out += "%.\n";
      if (coverage < 0.7) {
        out += "Coverage is below the 70% bar; attach the waiver from ";
        put(out, owner_name);
        out += ".\n";
      }
      // Only the component's last step gets this line.
      if (i + 1 == step_list.size()) {
        out += "This is the last step of ";
        put(out, cname);
        out += " (";
        put_int(out, static_cast<std::int64_t>(step_list.size()));
        out += " in all).\n";
      }
      out += "\"\"\"\n\n";
    }
  }

  for (const Value& kv : arr(context, "checks")) {
    if (!kv.is_object()) return false;
    const Object& k = kv.as_object();
    out += "[[checks]]\nid = \"";
    put(out, str(k, "id"));
    out += "\"\ncommand = \"";
    put(out, str(k, "command"));
    out += "\"\ntimeout_minutes = ";
    const std::int64_t timeout = num(k, "timeout");
    // Floor division for negative timeouts, matching the integer division of the template's
    // language: -30 gives -((59 + 30) / 60) = -1, and 90 gives 1.
    put_int(out, timeout >= 0 ? timeout / 60 : -((59 - timeout) / 60));
    out += "\nblocking = ";
    const bool blocking = flag(k, "blocking");
    put_bool(out, blocking);
    out += '\n';
    // Only non-blocking checks get the advisory note, which names the notify target.
    if (!blocking) {
      out += "note = \"Advisory: failures of ";
      put(out, str(k, "id"));
      out += " are reported to ";
      put(out, notify);
      out += " only.\"\n";
    }
    out += '\n';
  }

  const std::int64_t rollback = num(settings, "rollback_minutes");
  std::int64_t order = 0;
  std::string previous;
  // Three fixed environments in a fixed order. One missing from the context reads as an empty
  // object: 0 replicas, a single batch and empty region and URL.
  for (const std::string_view env_name : {"staging", "production", "dr"}) {
    const Object& env = obj(obj(context, "environments"), env_name);
    const std::int64_t replicas = num(env, "replicas");
    const std::int64_t batches = batches_of(replicas);
    for (std::int64_t batch = 1; batch <= batches; ++batch) {
      ++order;
      out += "[[rollout]]\nid = \"deploy_";
      put(out, env_name);
      out += '_';
      put_int(out, batch);
      out += "\"\nenvironment = \"";
      put(out, env_name);
      out += "\"\nregion = \"";
      put(out, str(env, "region"));
      out += "\"\nbatch = ";
      put_int(out, batch);
      out += "\nof = ";
      put_int(out, batches);
      out += "\nreplicas = ";
      // Splits the replicas four at a time, with the remainder in the last batch: 10 replicas give
      // 3 batches of 4, 4 and 2.
      put_int(out, std::min<std::int64_t>(4, replicas - (batch - 1) * 4));
      out += "\norder = ";
      put_int(out, order);
      out += '\n';
      // `previous` carries over between environments, so the first production batch needs the last
      // staging batch, and only the very first rollout has no needs line.
      if (!previous.empty()) {
        out += "needs = [\"";
        put(out, previous);
        out += "\"]\n";
      }
      // Only the first batch of a canary environment is a canary, and it is watched twice the
      // rollback time.
      if (flag(env, "canary") && batch == 1) {
        out += "canary = true\nwatch_minutes = ";
        put_int(out, rollback * 2);
      } else {
        out += "canary = false\nwatch_minutes = ";
        put_int(out, rollback);
      }
      out += "\ncheck_url = \"";
      put(out, str(env, "url"));
      out += "\"\n\n";
      // `previous` is rebuilt only after this batch is printed, so the needs line above refers to
      // the batch before.
      previous = "deploy_";
      previous += env_name;
      previous += '_';
      put_int(previous, batch);
    }
  }

  for (const Object* r : reviewers) {
    const std::string_view rname = str(*r, "name");
    const std::vector<std::string_view> areas = sorted_strings(arr(*r, "areas"));
    // A reviewer with no string areas still gets a single "general" entry of kind "inform".
    if (areas.empty()) {
      out += "[[signoff]]\nreviewer = \"";
      put(out, rname);
      out += "\"\narea = \"general\"\nkind = \"inform\"\n\n";
    }
    for (std::size_t a = 0; a < areas.size(); ++a) {
      out += "[[signoff]]\nreviewer = \"";
      put(out, rname);
      out += "\"\narea = \"";
      put(out, areas[a]);
      out += flag(*r, "required") ? "\"\nkind = \"approve\"\ncomponents = ["
                                  : "\"\nkind = \"inform\"\ncomponents = [";
      bool any = false;
      for (const Value& cv : components) {
        // The step loop has already returned false for any component that is not an object, so
        // every component is an object here.
        const Object& c = cv.as_object();
        const std::string_view cname = str(c, "name");
        // A component is listed when the area occurs in its name or equals its kind exactly,
        // case-sensitively in both tests: area "api" matches "billing-api".
        if (cname.find(areas[a]) == std::string_view::npos && areas[a] != str(c, "kind")) continue;
        if (any) out += ", ";
        any = true;
        out += '"';
        put(out, cname);
        out += '"';
      }
      out += "]\n";
      // Only the first area, in sorted order, carries the note with the area count.
      if (a == 0) {
        out += "note = \"First area of ";
        put(out, rname);
        out += "; ";
        put_int(out, static_cast<std::int64_t>(areas.size()));
        out += " in all.\"\n";
      }
      out += '\n';
    }
  }

  std::vector<const Object*> by_name;
  for (const Value& cv : components) by_name.push_back(&cv.as_object());
  // The matrix lists components by name case-insensitively. The key keeps the name's case and only
  // turns dashes into underscores.
  std::stable_sort(by_name.begin(), by_name.end(), [](const Object* a, const Object* b) {
    return less_nocase(str(*a, "name"), str(*b, "name"));
  });
  for (const Object* c : by_name) {
    out += "[matrix.";
    std::string key(str(*c, "name"));
    std::replace(key.begin(), key.end(), '-', '_');
    put(out, key);
    out += "]\n";
    const std::string_view risk = str(*c, "risk");
    const bool manual = risk == "high" || risk == "critical";
    for (const Env& e : envs) {
      put(out, e.name);
      // Only production is manual, and only for high or critical risk; every other environment is
      // auto.
      out += manual && e.name == "production" ? " = \"manual\"\n" : " = \"auto\"\n";
    }
    out += "tests = ";
    put_int(out, num(*c, "tests"));
    char coverage[32];
    // printf's "%.1f" rounding is used here, not the std::round used for the step descriptions:
    // 0.875 prints "87.5".
    std::snprintf(coverage, sizeof coverage, "%.1f", real(*c, "coverage") * 100);
    out += "\ncoverage = \"";
    put(out, coverage);
    out += "%\"\n";
    const Array& depends = arr(*c, "depends");
    // The after line appears only when there are dependencies, listed by their raw names sorted
    // case-insensitively, without the underscore change the step needs use.
    if (!depends.empty()) {
      out += "after = ";
      put_list(out, sorted_strings(depends));
      out += '\n';
    }
    out += '\n';
  }

  // num gives 0 when max_parallel is missing or not an int, while vars.max_parallel above falls
  // back to 2.
  const std::int64_t max_parallel_value = num(settings, "max_parallel");
  out += "[notes]\ntext = \"\"\"\nThis formula was generated for ";
  put(out, name);
  out += " version ";
  put_int(out, version);
  out +=
      ".\nRun the validation first; the pour step creates the beads for every step above, in the "
      "order\ngiven, and assigns each to the owner named in its component. Steps with a manual "
      "gate wait for\nan explicit approval in the tracker before they start. Rollout batches "
      "observe the service for\nthe watch period before the next batch begins; a failed check "
      "rolls the batch back within\n";
  put_int(out, rollback);
  out +=
      " minutes and stops the train.\n\nReviewers marked as required must approve their areas "
      "before the production rollout starts.\nOptional reviewers receive a notification on ";
  put(out, notify);
  out +=
      " and may raise concerns.\nCoverage waivers are attached to the step they concern and "
      "expire with this release.\nParallel work is limited to ";
  put_int(out, max_parallel_value);
  out += " steps at a time.\n\"\"\"\n\n[summary]\ncomponents = ";
  put_int(out, static_cast<std::int64_t>(components.size()));
  out += "\nsteps = ";
  put_int(out, steps);
  out += "\nmanual_gates = ";
  put_int(out, gates);
  out += "\ncritical = ";
  put_int(out, critical);
  out += "\ntotal_tests = ";
  put_int(out, total_tests);
  out += "\nkinds = ";
  // Dropping duplicates uses exact byte equality and keeps the first occurrence, before the
  // case-insensitive sort; "API" and "api" therefore both appear in the list.
  std::vector<std::string_view> kinds;
  for (const Value& cv : components) kinds.push_back(str(cv.as_object(), "kind"));
  std::vector<std::string_view> unique_kinds;
  for (std::string_view k : kinds) {
    if (std::find(unique_kinds.begin(), unique_kinds.end(), k) == unique_kinds.end()) {
      unique_kinds.push_back(k);
    }
  }
  std::stable_sort(unique_kinds.begin(), unique_kinds.end(), less_nocase);
  put_list(out, unique_kinds);
  out += "\nhigh_risk = ";
  std::vector<std::string_view> high;
  for (const Value& cv : components) {
    const std::string_view risk = str(cv.as_object(), "risk");
    // High-risk names keep the order of the components and are not sorted.
    if (risk == "high" || risk == "critical") high.push_back(str(cv.as_object(), "name"));
  }
  put_list(out, high);
  out += "\nfreeze = \"";
  const Value* freeze = settings.get("freeze");
  // A missing, non-string or empty freeze prints "none".
  if (freeze && freeze->is_string() && !freeze->as_string().empty()) {
    put(out, freeze->as_string());
  } else {
    out += "none";
  }
  out += "\"\nrollback = \"";
  put_int(out, rollback);
  out += " minutes\"\n";
  // Sorting puts kinds that differ only in case next to each other; the stable sort keeps the
  // first of them in component order.
  std::stable_sort(kinds.begin(), kinds.end(), less_nocase);
  for (std::size_t i = 0; i < kinds.size();) {
    // `j` advances while kinds[j] does not compare greater than kinds[i], that is, across the run
    // equal apart from case. Each run prints once under the name of its first entry: ["api",
    // "Api", "db"] gives by_kind.api = 2 and by_kind.db = 1.
    std::size_t j = i;
    while (j < kinds.size() && !less_nocase(kinds[i], kinds[j])) ++j;
    out += "by_kind.";
    put(out, kinds[i]);
    out += " = ";
    put_int(out, static_cast<std::int64_t>(j - i));
    out += '\n';
    i = j;
  }
  return true;
}

}  // namespace bench
