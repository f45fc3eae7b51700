// Internal to the engine: the settings an Environment holds (shared copy-on-write with the
// templates compiled from it), and the compile and render entry points environment.cc calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/function.hpp"

namespace korvel::engine::detail {

// A read-only hash index over the entries of a name table, built with it: a lookup hashes the name
// once and compares about one entry, where the ordered table compares a string at every level.
// The entries it answers are the table's own.
template <class Fn>
class NameIndex {
 public:
  explicit NameIndex(const std::map<std::string, Fn, std::less<>>& table) {
    std::size_t size = 16;
    while (size < table.size() * 4) size *= 2;  // at most a quarter full: short probes
    slots_.resize(size);
    mask_ = size - 1;
    for (const auto& [name, fn] : table) {
      std::size_t i = hash(name) & mask_;
      while (slots_[i].fn != nullptr) i = (i + 1) & mask_;
      slots_[i] = {name, &fn};
    }
  }

  const Fn* find(std::string_view name) const noexcept {
    for (std::size_t i = hash(name) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.fn == nullptr) return nullptr;
      if (s.name == name) return s.fn;
    }
  }

 private:
  struct Slot {
    std::string_view name;
    const Fn* fn = nullptr;  // null: a free slot
  };
  static std::size_t hash(std::string_view name) noexcept {
    std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a: names are short
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The built-in tables, built once and never changed afterwards, with their indexes.
struct BuiltinTables {
  BuiltinTables();  // registers every built-in (defined by the built-ins, builtins/registry.cc)
  BuiltinTables(const BuiltinTables&) = delete;
  BuiltinTables& operator=(const BuiltinTables&) = delete;

  FilterTable filters;
  TestTable tests;
  FunctionTable functions;
  // Declared after the tables they point into.
  NameIndex<FilterFn> filter_index{filters};
  NameIndex<TestFn> test_index{tests};
  NameIndex<FunctionFn> function_index{functions};
};
const BuiltinTables& builtin_tables();

struct EnvironmentData {
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  bool keep_trailing_newline = false;
  bool strict_undefined = false;
  SyntaxConfig syntax;
  AutoEscapeCallback auto_escape;
  Formatter formatter;
  UnknownMethodCallback unknown_method;
  std::function<bool()> interrupt_check;
  // Registered names; looked up before the built-ins.
  FilterTable filters;
  TestTable tests;
  FunctionTable functions;
  const BuiltinTables* builtins = nullptr;
};

// Registered names first, then the built-ins; nullptr when absent.
const FilterFn* find_filter(const EnvironmentData& env, std::string_view name) noexcept;
const TestFn* find_test(const EnvironmentData& env, std::string_view name) noexcept;
const FunctionFn* find_function(const EnvironmentData& env, std::string_view name) noexcept;

// Compiles `source` (copied into the program) under `env`.
Result<std::shared_ptr<const Program>> compile_program(std::shared_ptr<EnvironmentData> env,
                                                       std::string_view name,
                                                       std::string_view source);
// Renders a compiled program with a context.
Result<std::string> render_program(const Program& program, const json::Object& context);
// Compiles and renders without keeping the program (borrows `source` for the duration).
Result<std::string> compile_and_render(const Environment& env, std::string_view name,
                                       std::string_view source, const json::Object& context);
std::string_view program_name(const Program& program) noexcept;

}  // namespace korvel::engine::detail
