#include "korvel/text/c_locale.hpp"

namespace korvel::text {

namespace {

// Created on first use, never changed, and freed with the process: one per conversion would cost
// more than the conversion. Null if the system could not create it.
locale_t c_locale() noexcept {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// uselocale switches only the calling thread's locale, and only for this scope.
CNumericScope::CNumericScope() noexcept
    : previous_(c_locale() != static_cast<locale_t>(0) ? uselocale(c_locale())
                                                       : static_cast<locale_t>(0)) {}

CNumericScope::~CNumericScope() {
  if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}

}  // namespace korvel::text
