// Beads variable key and value rules, and the "--var" arguments.
#include "korvel_beads/beads/variables.hpp"

#include "korvel_beads/os/nul.hpp"

namespace korvel_beads {
namespace {

// Plain ASCII range tests, so no locale can widen the set of accepted letters.
bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// A key must start with an ASCII letter or '_' and continue with letters, digits, '_' or '-'. For
// example "_a-1" passes, while "1a", "a.b" and the empty key fail.
bool is_valid_variable_key(std::string_view key) noexcept {
  if (key.empty()) return false;
  if (!is_ascii_letter(key.front()) && key.front() != '_') return false;
  for (char c : key.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// A value is refused only when os::holds_nul reports a NUL in it; any other bytes, '=' included,
// are accepted.
bool is_valid_variable_value(std::string_view value) noexcept { return !os::holds_nul(value); }

std::expected<void, BeadComposeError> validate_bead_variables(
    const std::map<std::string, std::string>& variables) {
  // Every key is checked before any value, so a bad key wins over an earlier entry's bad value.
  // The map's ascending key order makes the reported entry the first failing key in that order.
  for (const auto& [key, value] : variables) {
    if (!is_valid_variable_key(key)) {
      return std::unexpected(BeadComposeError::variable_key_invalid(key));
    }
  }
  // Reached only when every key is valid; the error names both the key and the offending value.
  for (const auto& [key, value] : variables) {
    if (!is_valid_variable_value(value)) {
      return std::unexpected(BeadComposeError::variable_value_invalid(key, value));
    }
  }
  return {};
}

// Each entry adds two arguments in the map's key order, for example {a:"1", b:"x"} gives --var a=1
// --var b=x. Nothing is validated here, so validate_bead_variables must run first.
void append_variables(std::vector<std::string>& args, const BeadComposeRequest& request) {
  for (const auto& [key, value] : request.bead_variables) {
    args.emplace_back("--var");
    std::string pair;
    // Exact length of "key=value", so the appends below never reallocate.
    pair.reserve(key.size() + 1 + value.size());
    pair.append(key).append("=").append(value);
    args.push_back(std::move(pair));
  }
}

}  // namespace korvel_beads
