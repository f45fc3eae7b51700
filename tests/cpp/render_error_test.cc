/*
 * Checks how an engine Error becomes a RenderError, whose message is the kind's text, then ":
 * detail" when a detail is present, then " (in name:line)" when a location was set. The converted
 * error keeps the original kind, template name and line as its source, and carries an empty
 * backtrace. The last test renders real templates through a Renderer using triple-brace delimiters
 * and TOML escaping. It compares only the start and end of each message, because the engine's
 * detail in the middle is not fixed by these tests.
 */
#include "korvel/renderer/render_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/json/value.hpp"
#include "korvel/renderer/renderer.hpp"

namespace {

using korvel::RenderError;
using korvel::engine::Error;
using korvel::engine::ErrorKind;
namespace json = korvel::json;

// Builds an Error that carries a location: set_location is applied after construction, so the
// location part of the message is driven only by this call. An Error built directly by the
// constructor has none.
Error located(ErrorKind kind, std::string detail, std::string_view name, std::size_t line) {
  Error e(kind, std::move(detail));
  e.set_location(name, line);
  return e;
}

// Each row pairs an Error with its full expected message. The UndefinedError row passes an empty
// detail and expects no ": " part, so an empty detail is displayed the same as no detail.
TEST(RenderError, MessageHasTheDisplayFormLessAbsentParts) {
  struct Row {
    Error error;
    std::string message;
  };
  const Row rows[] = {
      {Error(ErrorKind::InvalidDelimiter), "invalid custom delimiters"},
      {Error(ErrorKind::InvalidOperation, "value is not a string"),
       "invalid operation: value is not a string"},
      {located(ErrorKind::InvalidOperation, "value is not a string", "t", 4),
       "invalid operation: value is not a string (in t:4)"},
      {located(ErrorKind::UndefinedError, "", "/w/a.json.j2", 12),
       "undefined value (in /w/a.json.j2:12)"},
      {located(ErrorKind::WriteFailure, "formatting failed", "t", 1),
       "failed to write output: formatting failed (in t:1)"},
  };
  for (const auto& row : rows) {
    // render is a static conversion from the engine error; the checks that follow show the
    // original stays reachable through source().
    const RenderError e = RenderError::render(row.error);
    EXPECT_EQ(e.message(), row.message);
    EXPECT_EQ(e.source().kind(), row.error.kind());
    EXPECT_EQ(e.source().template_name(), row.error.template_name());
    EXPECT_EQ(e.source().line(), row.error.line());
    EXPECT_EQ(e.backtrace(), "");  // not captured
  }
}

// Lists every ErrorKind with the text that begins its message, so a renamed or newly added kind
// text shows up here.
TEST(RenderError, EveryKindTextStartsItsMessage) {
  const std::pair<ErrorKind, std::string_view> kinds[] = {
      {ErrorKind::NonPrimitive, "not a primitive"},
      {ErrorKind::NonKey, "not a key type"},
      {ErrorKind::InvalidOperation, "invalid operation"},
      {ErrorKind::SyntaxError, "syntax error"},
      {ErrorKind::TemplateNotFound, "template not found"},
      {ErrorKind::TooManyArguments, "too many arguments"},
      {ErrorKind::MissingArgument, "missing argument"},
      {ErrorKind::UnknownFilter, "unknown filter"},
      {ErrorKind::UnknownTest, "unknown test"},
      {ErrorKind::UnknownFunction, "unknown function"},
      {ErrorKind::UnknownMethod, "unknown method"},
      {ErrorKind::BadEscape, "bad string escape"},
      {ErrorKind::UndefinedError, "undefined value"},
      {ErrorKind::BadSerialization, "could not serialize to value"},
      {ErrorKind::CannotDeserialize, "cannot deserialize"},
      {ErrorKind::BadInclude, "could not render include"},
      {ErrorKind::EvalBlock, "could not render block"},
      {ErrorKind::CannotUnpack, "cannot unpack"},
      {ErrorKind::WriteFailure, "failed to write output"},
      {ErrorKind::InvalidDelimiter, "invalid custom delimiters"},
      {ErrorKind::UnknownBlock, "unknown block"},
  };
  for (const auto& [kind, text] : kinds) {
    EXPECT_EQ(RenderError::render(Error(kind)).message(), text);
    EXPECT_EQ(RenderError::render(located(kind, "d", "n", 2)).message(),
              std::string(text) + ": d (in n:2)");
  }
}

// Failures of real renderings: the kind, the engine's detail, then the template and line.
TEST(RenderError, RenderingFailuresNameTheTemplateAndLine) {
  // source is the template text, kind_prefix must begin the message and suffix must end it.
  // Whatever lies between is the engine's own wording and is not checked.
  struct Row {
    std::string_view source;
    std::string_view kind_prefix;
    std::string_view suffix;
  };
  const Row rows[] = {
      {"a\n{{{ name", "syntax error", " (in /w/f.toml.j2:2)"},
      {"\n\n\n{{{ missing | yaml_safe }}}", "invalid operation: value is not a string",
       " (in /w/f.toml.j2:4)"},
      {"{{{ 3 | cdata_escape }}}", "invalid operation: value is not a string",
       " (in /w/f.toml.j2:1)"},
      {"{{{ none | turtle_escape }}}", "invalid operation: value is not a string",
       " (in /w/f.toml.j2:1)"},
      {"\n{{{ 'x' | md_table_safe(1) }}}", "too many arguments", " (in /w/f.toml.j2:2)"},
      {"{{{ 'x' | no_such_filter }}}", "unknown filter", " (in /w/f.toml.j2:1)"},
      {"{{{ 'x' is no_such_test }}}", "unknown test", " (in /w/f.toml.j2:1)"},
      {"{{{ no_such_function() }}}", "unknown function", " (in /w/f.toml.j2:1)"},
      {"\n\n{{{ missing.field }}}", "undefined value", " (in /w/f.toml.j2:3)"},
      {"{{{ {}.get() }}}", "unknown method", " (in /w/f.toml.j2:1)"},
      {"{% include 'x' %}", "template not found", " (in /w/f.toml.j2:1)"},
  };
  // Triple braces are the variable delimiters, and TOML mode makes the ".toml.j2" name choose the
  // korvel-toml escape.
  const auto renderer =
      korvel::Renderer::with_delimiters_and_escape_mode("{{{", "}}}", korvel::EscapeMode::Toml);
  // Construction can fail on bad delimiters, so the renderer is checked before any dereference.
  ASSERT_TRUE(renderer.has_value());
  for (const auto& row : rows) {
    const auto out = renderer->render_named("/w/f.toml.j2", row.source, json::Object{});
    ASSERT_FALSE(out.has_value()) << row.source;
    const std::string& message = out.error().message();
    // rfind with a start position of 0 can only match at index 0, so comparing its result with 0
    // is a starts-with test.
    EXPECT_EQ(message.rfind(row.kind_prefix, 0), 0u) << row.source << " → " << message;
    // Guards the substr below: if the message were shorter than the suffix, size minus suffix size
    // would wrap around and substr would throw.
    ASSERT_GE(message.size(), row.suffix.size()) << message;
    EXPECT_EQ(message.substr(message.size() - row.suffix.size()), row.suffix)
        << row.source << " → " << message;
    // Only the plain display form: no source excerpt or marker lines.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

}  // namespace
