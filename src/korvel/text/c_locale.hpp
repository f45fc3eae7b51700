// korvel::text::CNumericScope — while alive, the calling thread reads and writes numbers (strtod,
// snprintf) in the "C" locale: a decimal point, no grouping. The host process may have set another
// locale (a Python program that calls locale.setlocale(locale.LC_ALL, "") on a German system has a
// comma for its decimal point), and templates must render the same everywhere.
#pragma once

#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace korvel::text {

// Where the system cannot create the "C" locale, the host's locale stays in effect.
class CNumericScope {
 public:
  CNumericScope() noexcept;
  ~CNumericScope();
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace korvel::text
