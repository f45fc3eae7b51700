// Tests for the contract records: text forms and display names, operation parsing, outcome kinds,
// the millisecond conversion, and what a default request and receipt hold.
#include "korvel_beads/contract/contract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace korvel_beads;
using namespace std::chrono_literals;

// Each operation's text form must parse back to the same operation, so text_form and
// parse_operation are checked as a round trip over the four listed operations.
TEST(Contract, OperationTextFormsParseBack) {
  struct Case {
    BeadOperation operation;
    std::string text;
  };
  const Case cases[] = {
      {BeadOperation::Render, "render"},
      {BeadOperation::Validate, "validate"},
      {BeadOperation::PreviewPour, "preview_pour"},
      {BeadOperation::Pour, "pour"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_form(c.operation), c.text);
    EXPECT_EQ(parse_operation(c.text), c.operation) << c.text;
  }
  // Parsing is exact: a capital letter, a leading or trailing space, a hyphen for the underscore
  // or all capitals fails, and "resolve_active_registry", which is a stage's text form, is no
  // operation at all.
  for (const std::string bad :
       {"", "Render", "render ", " render", "preview-pour", "POUR", "resolve_active_registry"}) {
    EXPECT_EQ(parse_operation(bad), std::nullopt) << bad;
  }
}

// Each stage has two spellings: a lower-case text form with underscores and a display name in
// CamelCase, paired row by row in the table below.
TEST(Contract, StageTextFormsAndDisplayNames) {
  struct Case {
    BeadStage stage;
    std::string text;
    std::string display;
  };
  const Case cases[] = {
      {BeadStage::Render, "render", "Render"},
      {BeadStage::Validate, "validate", "Validate"},
      {BeadStage::ResolveActiveRegistry, "resolve_active_registry", "ResolveActiveRegistry"},
      {BeadStage::PreviewPour, "preview_pour", "PreviewPour"},
      {BeadStage::Pour, "pour", "Pour"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_form(c.stage), c.text);
    EXPECT_EQ(display_name(c.stage), c.display);
  }
  // A pour authorization's text form is its CamelCase name, unlike the lower-case forms of
  // operations and stages.
  EXPECT_EQ(text_form(PourAuthorization::CreatePersistentBeads), "CreatePersistentBeads");
  // The pipeline runs the registry stages for "preview_pour or any later operation".
  EXPECT_LT(BeadOperation::Validate, BeadOperation::PreviewPour);
  EXPECT_LT(BeadOperation::PreviewPour, BeadOperation::Pour);
}

TEST(Contract, OutcomeKindsAndCodes) {
  // A default-constructed stage outcome counts as succeeded, and neither succeeded nor skipped
  // carries a code.
  EXPECT_EQ(BeadStageOutcome().kind(), BeadStageOutcome::Kind::Succeeded);
  EXPECT_EQ(BeadStageOutcome::succeeded().kind_text(), "succeeded");
  EXPECT_EQ(BeadStageOutcome::succeeded().code(), std::nullopt);
  EXPECT_EQ(BeadStageOutcome::skipped().kind_text(), "skipped");
  EXPECT_EQ(BeadStageOutcome::skipped().code(), std::nullopt);
  const auto stage_failed = BeadStageOutcome::failed("BEADS_COOK_FAILED");
  EXPECT_EQ(stage_failed.kind_text(), "failed");
  EXPECT_EQ(stage_failed.code(), "BEADS_COOK_FAILED");
  // Equality looks at the code: two failures with different codes are unequal.
  EXPECT_NE(stage_failed, BeadStageOutcome::failed("BEADS_WHERE_FAILED"));

  EXPECT_EQ(BeadOutcome().kind(), BeadOutcome::Kind::Succeeded);
  EXPECT_EQ(BeadOutcome::succeeded().kind_text(), "succeeded");
  EXPECT_EQ(BeadOutcome::succeeded().code(), std::nullopt);
  const auto refused = BeadOutcome::refused("BEADS_POUR_AUTH_REQUIRED");
  EXPECT_EQ(refused.kind_text(), "refused");
  EXPECT_EQ(refused.code(), "BEADS_POUR_AUTH_REQUIRED");
  const auto failed = BeadOutcome::failed("BEADS_POUR_FAILED");
  EXPECT_EQ(failed.kind_text(), "failed");
  EXPECT_EQ(failed.code(), "BEADS_POUR_FAILED");
  // Equality also looks at the kind: refused and failed with the same code are unequal.
  EXPECT_NE(refused, BeadOutcome::failed("BEADS_POUR_AUTH_REQUIRED"));
}

// The message is there exactly when the code is; it explains the outcome and is not part of what
// makes two outcomes the same.
TEST(Contract, OutcomeMessagesGoWithTheirCodes) {
  EXPECT_EQ(BeadStageOutcome::succeeded().message(), std::nullopt);
  EXPECT_EQ(BeadStageOutcome::skipped().message(), std::nullopt);
  EXPECT_EQ(BeadOutcome::succeeded().message(), std::nullopt);
  const auto stage =
      BeadStageOutcome::failed("BEADS_COOK_FAILED", "Beads formula validation failed");
  EXPECT_EQ(stage.code(), "BEADS_COOK_FAILED");
  EXPECT_EQ(stage.message(), "Beads formula validation failed");
  // The same failure built with and without a message compares equal.
  EXPECT_EQ(stage, BeadStageOutcome::failed("BEADS_COOK_FAILED"));
  // A failure built with no message reports an empty message rather than nullopt.
  EXPECT_EQ(BeadStageOutcome::failed("BEADS_COOK_FAILED").message(), "");
  const auto failed = BeadOutcome::failed("BEADS_RENDER_FAILED", "formula rendering failed: x");
  EXPECT_EQ(failed.message(), "formula rendering failed: x");
  // Two failures differing only in message text are still equal.
  EXPECT_EQ(failed, BeadOutcome::failed("BEADS_RENDER_FAILED", "other words"));
  // Same code and message but a different kind makes the outcomes unequal.
  EXPECT_NE(failed, BeadOutcome::refused("BEADS_RENDER_FAILED", "formula rendering failed: x"));
  EXPECT_EQ(BeadOutcome::refused("BEADS_POUR_AUTH_REQUIRED", "m").message(), "m");
}

// elapsed_ms truncates toward zero and clamps at both ends: 1'999'900'000 ns is 1999.9 ms and
// gives 1999, -5 ms gives 0, and nanoseconds::max(), 9'223'372'036'854'775'807 ns, gives
// 9'223'372'036'854.
TEST(Contract, ElapsedMillisecondsTruncateAndSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {0ns, 0},
      {999'999ns, 0},
      {1ms, 1},
      {1'999'900'000ns, 1999},  // 1.9999 s
      {2s + 5'000'001ns, 2005},
      {-5ms, 0},
      {std::chrono::nanoseconds::max(), 9'223'372'036'854u},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_ms(c.elapsed), c.ms) << c.elapsed.count();

  // The two-part form adds whole seconds and sub-second nanoseconds: 18'446'744'073'709'551 s is
  // 18'446'744'073'709'551'000 ms, so 614 ms more is kMax - 1 and 615 ms is kMax exactly; 616 ms,
  // one more second, or kMax seconds would wrap, and each saturates at kMax instead.
  struct PartsCase {
    std::uint64_t seconds;
    std::uint32_t subsec_nanos;
    std::uint64_t ms;
  };
  const PartsCase parts[] = {
      {1, 999'999'999, 1999},
      {18'446'744'073'709'551u, 614'999'999, kMax - 1},
      {18'446'744'073'709'551u, 615'000'000, kMax},
      {18'446'744'073'709'551u, 616'000'000, kMax},  // one millisecond over
      {18'446'744'073'709'552u, 0, kMax},
      {kMax, 999'999'999, kMax},
  };
  for (const auto& c : parts) {
    EXPECT_EQ(elapsed_ms(c.seconds, c.subsec_nanos), c.ms) << c.seconds << "s " << c.subsec_nanos;
  }
}

// A default request names the v1 schema, both as text and as BEADS_SCHEMA_V1, asks for Render, and
// leaves every optional field and both variable maps empty.
TEST(Contract, DefaultsNameTheSchemaAndRender) {
  const BeadComposeRequest request;
  EXPECT_EQ(request.schema, "korvel/beads/v1");
  EXPECT_EQ(request.schema, BEADS_SCHEMA_V1);
  EXPECT_EQ(request.operation, BeadOperation::Render);
  EXPECT_FALSE(request.formula_name || request.bd_executable || request.pour_authorization);
  EXPECT_TRUE(request.bead_variables.empty() && request.compose_variables.empty());

  // A default receipt carries the same schema and a succeeded outcome.
  const BeadComposeReceipt receipt;
  EXPECT_EQ(receipt.schema, BEADS_SCHEMA_V1);
  EXPECT_EQ(receipt.outcome, BeadOutcome::succeeded());
}

// A copy compares equal to its source and keeps the path's raw high bytes byte for byte, the
// largest 64-bit unsigned value and a nested mixed array.
TEST(Contract, RequestCopiesKeepPathBytesAndValues) {
  BeadComposeRequest request;
  request.working_directory = std::filesystem::path("/w/\xFF\xFE");
  request.compose_variables = {{"n", korvel::json::Value(std::uint64_t{18446744073709551615u})},
                               {"list", korvel::json::Array{1.5, "x"}}};
  request.bead_variables = {{"b", "2"}, {"a", "x=1"}};
  request.pour_authorization = PourAuthorization::CreatePersistentBeads;
  const BeadComposeRequest copy = request;
  EXPECT_EQ(copy, request);
  EXPECT_EQ(copy.working_directory.native(), "/w/\xFF\xFE");
  // bead_variables comes back ordered by key: "a" is first although it was given second.
  EXPECT_EQ(copy.bead_variables.begin()->first, "a");

  // Changing one compose variable, here from the uint64 maximum to int64 1, makes the copy unequal
  // to the original.
  BeadComposeRequest changed = request;
  changed.compose_variables["n"] = korvel::json::Value(std::int64_t{1});
  EXPECT_NE(changed, request);
}

}  // namespace
