// The stage pipeline driven by a substitute ProcessRunner: every operation against every way each
// bd stage can end, the registry checks of the resolve stage, and request validation on real
// temporary trees (nothing written, no child started).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel_beads/execute/execute.hpp"
#include "korvel_beads/execute/stage.hpp"

namespace {

namespace fs = std::filesystem;
using korvel_beads::BeadComposeError;
using korvel_beads::BeadComposeReceipt;
using korvel_beads::BeadComposeRequest;
using korvel_beads::BeadOperation;
using korvel_beads::BeadStage;
using korvel_beads::BeadStageOutcome;
using korvel_beads::CommandSpec;
using korvel_beads::ProcessOutput;
using korvel_beads::ProcessRunner;
using korvel_beads::RunnerError;
using korvel_beads::RunnerErrorKind;

// Hands out prepared results in order and records every command it was given.
class ScriptedRunner final : public ProcessRunner {
 public:
  // Consumed front first, one per run call; commands grows in call order, so commands[i] lines up
  // with stage i + 1 of a receipt, after the render stage.
  std::deque<std::expected<ProcessOutput, RunnerError>> results;
  std::vector<CommandSpec> commands;

  // The command is recorded before the results are checked, so a call made with nothing prepared
  // still shows in commands.
  std::expected<ProcessOutput, RunnerError> run(const CommandSpec& command) override {
    commands.push_back(command);
    // A test that prepares too few results gets a runner failure of kind Other rather than
    // undefined behaviour from an empty deque.
    if (results.empty()) {
      return std::unexpected(RunnerError::custom(RunnerErrorKind::Other, "no result"));
    }
    // Moved out of the front before pop_front destroys that element.
    auto result = std::move(results.front());
    results.pop_front();
    return result;
  }
};

// elapsed is fixed at 7 ms, which is why the success test expects elapsed_ms of 7 on every bd
// stage.
ProcessOutput exited(int status, std::string out = "", std::string err = "") {
  ProcessOutput output;
  output.stdout = std::move(out);
  output.stderr = std::move(err);
  output.exit_status = status;
  output.elapsed = std::chrono::milliseconds(7);
  return output;
}

// A process ended by a signal has output but no exit status; the Ending table expects the stage to
// fail with an empty exit_status and the "partial" and "killed" excerpts.
ProcessOutput signalled() {
  ProcessOutput output = exited(0, "partial", "killed");
  output.exit_status.reset();
  return output;
}

// Binary mode writes the bytes as given, so template text and the expected rendered text match
// exactly.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte, whitespace included; a file that cannot be opened yields the empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root`, for "nothing was written" checks.
std::set<std::string> snapshot(const fs::path& root) {
  // Records paths only: comparing two snapshots catches entries added or removed anywhere below
  // root, but not changed contents, which the validation test checks by reading files itself.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path().native());
  }
  return entries;
}

// root/wd holds the template; root/beads/formulas is the active registry, outside wd.
class PipelineTest : public ::testing::Test {
 protected:
  // mkdtemp fills the XXXXXX in place, and canonical removes any link in the temporary directory's
  // own path, so the paths built from root_ are the resolved ones the pipeline reports.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-pipeline-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    wd_ = root_ / "wd";
    registry_ = root_ / "beads";
    fs::create_directories(wd_);
    fs::create_directories(registry_ / "formulas");
    // The template ends with one line break, which the rendered formula loses (checked in the
    // success test).
    write_file(wd_ / "demo.formula.toml.j2", "formula = \"demo\"\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Render and Validate write beside the template in wd; PreviewPour and Pour write into the
  // registry's formulas directory and need the formula name and, for Pour, the authorization. The
  // >= relies on PreviewPour and Pour coming after Render and Validate in BeadOperation.
  BeadComposeRequest request(BeadOperation operation) const {
    BeadComposeRequest r;
    r.working_directory = wd_;
    r.template_path = wd_ / "demo.formula.toml.j2";
    r.operation = operation;
    // "count" holds an '=' to show that a value is passed through whole; the expected command
    // lines put count before zone, key order rather than the order written here.
    r.bead_variables = {{"zone", "eu"}, {"count", "a=1"}};
    if (operation >= BeadOperation::PreviewPour) {
      r.rendered_formula = registry_ / "formulas" / "demo.formula.toml";
      r.formula_name = "demo";
      r.pour_authorization = korvel_beads::PourAuthorization::CreatePersistentBeads;
    } else {
      r.rendered_formula = wd_ / "demo.formula.toml";
    }
    return r;
  }

  // What "bd where --json" prints for the registry root; the resolve stage reads the path member
  // from it.
  std::string where_output() const { return "{\"path\": \"" + registry_.native() + "\"}\n"; }

  fs::path root_, wd_, registry_;
};

// The bd stages an operation runs, in order.
std::vector<BeadStage> bd_stages(BeadOperation operation) {
  // Render runs no child; each pour operation runs the validation, then the registry lookup, then
  // its own stage.
  switch (operation) {
    case BeadOperation::Render:
      return {};
    case BeadOperation::Validate:
      return {BeadStage::Validate};
    case BeadOperation::PreviewPour:
      return {BeadStage::Validate, BeadStage::ResolveActiveRegistry, BeadStage::PreviewPour};
    case BeadOperation::Pour:
      return {BeadStage::Validate, BeadStage::ResolveActiveRegistry, BeadStage::Pour};
  }
  // Reached only for a value outside the enumeration.
  return {};
}

// The reason each failing bd stage carries beside its code; Render has none here because a render
// failure carries the renderer's own message.
std::string failure_message(BeadStage stage) {
  switch (stage) {
    case BeadStage::Validate:
      return "Beads formula validation failed";
    case BeadStage::ResolveActiveRegistry:
      return "active Beads registry resolution failed";
    case BeadStage::PreviewPour:
      return "Beads pour preview failed";
    case BeadStage::Pour:
      return "persistent Beads pour failed";
    case BeadStage::Render:
      break;
  }
  return "";
}

// The validation stage's code names cook because its command is "bd cook --dry-run".
std::string failure_code(BeadStage stage) {
  switch (stage) {
    case BeadStage::Validate:
      return "BEADS_COOK_FAILED";
    case BeadStage::ResolveActiveRegistry:
      return "BEADS_WHERE_FAILED";
    case BeadStage::PreviewPour:
      return "BEADS_PREVIEW_POUR_FAILED";
    case BeadStage::Pour:
      return "BEADS_POUR_FAILED";
    case BeadStage::Render:
      break;
  }
  return "";
}

// Three results are prepared for every operation; operations with fewer bd stages leave the rest
// unused, and Render uses none.
TEST_F(PipelineTest, EveryOperationSucceedsWithItsStagesAndCommandLines) {
  for (auto operation : {BeadOperation::Render, BeadOperation::Validate, BeadOperation::PreviewPour,
                         BeadOperation::Pour}) {
    SCOPED_TRACE(std::string(korvel_beads::text_form(operation)));
    BeadComposeRequest r = request(operation);
    ScriptedRunner runner;
    runner.results.push_back(exited(0, "cooked", "note"));
    runner.results.push_back(exited(0, where_output()));
    runner.results.push_back(exited(0, "poured"));

    auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->schema, "korvel/beads/v1");
    EXPECT_EQ(result->operation, operation);
    EXPECT_EQ(result->rendered_formula, r.rendered_formula);
    EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::succeeded());
    // The engine drops the template's one final line break.
    EXPECT_EQ(read_file(r.rendered_formula), "formula = \"demo\"");

    // A receipt has the render stage first, then one entry per bd stage in the order bd_stages
    // gives.
    const auto expected_bd = bd_stages(operation);
    ASSERT_EQ(result->stages.size(), 1 + expected_bd.size());
    // The render stage starts no child, so it has no argv, exit status or output excerpts.
    const auto& render = result->stages[0];
    EXPECT_EQ(render.stage, BeadStage::Render);
    EXPECT_TRUE(render.argv.empty());
    EXPECT_FALSE(render.exit_status.has_value());
    EXPECT_TRUE(render.stdout_excerpt.empty());
    EXPECT_TRUE(render.stderr_excerpt.empty());
    for (std::size_t i = 0; i < result->stages.size(); ++i) {
      EXPECT_EQ(result->stages[i].outcome, BeadStageOutcome::succeeded());
    }
    // One runner call per bd stage and no more.
    ASSERT_EQ(runner.commands.size(), expected_bd.size());
    for (std::size_t i = 0; i < expected_bd.size(); ++i) {
      EXPECT_EQ(result->stages[i + 1].stage, expected_bd[i]);
      EXPECT_EQ(result->stages[i + 1].exit_status, 0);
      EXPECT_EQ(result->stages[i + 1].elapsed_ms, 7u);
      // A receipt's argv is the command's argv(), which starts with the program, as StageReceipts
      // checks with {"bd", "where", "--json"}.
      EXPECT_EQ(result->stages[i + 1].argv, runner.commands[i].argv());
      EXPECT_EQ(runner.commands[i].program, fs::path("bd"));
      EXPECT_EQ(runner.commands[i].cwd, wd_);
    }
    const std::string path = r.rendered_formula.native();
    using Args = std::vector<std::string>;
    // Only the validation stage passes the formula path; later stages name the formula by
    // formula_name instead.
    if (expected_bd.size() >= 1) {
      EXPECT_EQ(runner.commands[0].args, (Args{"cook", path, "--dry-run", "--json", "--var",
                                               "count=a=1", "--var", "zone=eu"}));
      EXPECT_EQ(result->stages[1].stdout_excerpt, "cooked");
      EXPECT_EQ(result->stages[1].stderr_excerpt, "note");
    }
    // The preview differs from the pour only by --dry-run after the name.
    if (expected_bd.size() >= 2) {
      EXPECT_EQ(runner.commands[1].args, (Args{"where", "--json"}));
      EXPECT_EQ(runner.commands[2].args, operation == BeadOperation::PreviewPour
                                             ? (Args{"mol", "pour", "demo", "--dry-run", "--json",
                                                     "--var", "count=a=1", "--var", "zone=eu"})
                                             : (Args{"mol", "pour", "demo", "--json", "--var",
                                                     "count=a=1", "--var", "zone=eu"}));
    }
  }
}

// bd_executable replaces the default program "bd" in every stage's command and at the head of
// every receipt argv.
TEST_F(PipelineTest, TheRequestedProgramRunsEveryStage) {
  BeadComposeRequest r = request(BeadOperation::PreviewPour);
  r.bd_executable = fs::path("/opt/beads/bin/bd");
  ScriptedRunner runner;
  runner.results = {exited(0), exited(0, where_output()), exited(0)};
  auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(runner.commands.size(), 3u);
  ASSERT_EQ(result->stages.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runner.commands[i].program, fs::path("/opt/beads/bin/bd"));
    EXPECT_EQ(result->stages[i + 1].argv.front(), "/opt/beads/bin/bd");
  }
}

// How a bd stage can end, and what the request makes of it.
struct Ending {
  // Shown in the trace to tell the cases apart.
  const char* name;
  // A function, so each call builds a fresh result; the test calls it again to read the expected
  // error text and output.
  std::function<std::expected<ProcessOutput, RunnerError>()> result;
  // Set: the stage ran and failed with its stage's code, keeping this exit status.
  bool stage_failed;
  // Expected on the failed stage's receipt; empty when the process had none.
  std::optional<int> exit_status;
  // Set when the request ends with an error instead.
  const char* error_code;
  // Spawn failures report "validate" in the table whatever stage they are injected at; only the
  // output limit is tied to the stage where it happened.
  const char* error_stage;  // nullptr: the stage the ending happened in
};

// The first three endings are stages that ran and failed, giving a receipt; the rest are runner
// errors, giving a request error.
const Ending kEndings[] = {
    {"exit status 2", [] { return exited(2, "out", "err"); }, true, 2, nullptr, nullptr},
    {"exit status 255", [] { return exited(255); }, true, 255, nullptr, nullptr},
    {"killed by a signal", [] { return signalled(); }, true, std::nullopt, nullptr, nullptr},
    {"output limit", [] { return std::unexpected(korvel_beads::process_output_limit_error()); },
     false, std::nullopt, "BEADS_PROCESS_OUTPUT_LIMIT", nullptr},
    {"program not found", [] { return std::unexpected(RunnerError::from_os(ENOENT)); }, false,
     std::nullopt, "BEADS_BD_UNAVAILABLE", "validate"},
    {"not executable", [] { return std::unexpected(RunnerError::from_os(EACCES)); }, false,
     std::nullopt, "BEADS_BD_UNAVAILABLE", "validate"},
    {"nul in an argument",
     [] {
       // A custom InvalidInput error is mapped like the system's EINVAL, to
       // BEADS_PROCESS_ARGUMENT_INVALID.
       return std::unexpected(
           RunnerError::custom(RunnerErrorKind::InvalidInput, "nul byte found in provided data"));
     },
     false, std::nullopt, "BEADS_PROCESS_ARGUMENT_INVALID", "validate"},
    {"EINVAL from the system", [] { return std::unexpected(RunnerError::from_os(EINVAL)); }, false,
     std::nullopt, "BEADS_PROCESS_ARGUMENT_INVALID", "validate"},
    // Same kind as the limit error but another text: not the limit.
    {"other runner failure",
     [] {
       // The limit is recognized by its text as well as its kind, so this near copy falls through
       // to BEADS_BD_UNAVAILABLE.
       return std::unexpected(RunnerError::custom(RunnerErrorKind::Other,
                                                  "korvel-beads process output limit exceeded!"));
     },
     false, std::nullopt, "BEADS_BD_UNAVAILABLE", "validate"},
};

// For each operation, each bd stage position and each ending: the stages before that position
// succeed, the ending is injected there, and nothing after it may run.
TEST_F(PipelineTest, EachBdStageEndingOfEachOperation) {
  for (auto operation :
       {BeadOperation::Validate, BeadOperation::PreviewPour, BeadOperation::Pour}) {
    const auto stages = bd_stages(operation);
    for (std::size_t at = 0; at < stages.size(); ++at) {
      for (const Ending& ending : kEndings) {
        SCOPED_TRACE(std::string(korvel_beads::text_form(operation)) + " / " +
                     std::string(korvel_beads::text_form(stages[at])) + " / " + ending.name);
        ScriptedRunner runner;
        // Earlier stages succeed; the resolve stage needs a real registry path to pass its own
        // checks.
        for (std::size_t i = 0; i < at; ++i) {
          runner.results.push_back(stages[i] == BeadStage::ResolveActiveRegistry
                                       ? exited(0, where_output())
                                       : exited(0));
        }
        runner.results.push_back(ending.result());
        auto result = korvel_beads::execute_bead_request_with_runner(request(operation), runner);
        // No later stage runs.
        EXPECT_EQ(runner.commands.size(), at + 1);

        // Runner errors give no receipt; the request fails with the ending's code and stage name.
        if (!ending.stage_failed) {
          ASSERT_FALSE(result.has_value());
          EXPECT_EQ(result.error().code(), ending.error_code);
          const std::string stage = ending.error_stage != nullptr
                                        ? ending.error_stage
                                        : std::string(korvel_beads::text_form(stages[at]));
          EXPECT_EQ(result.error().stage_name(), stage);
          // The limit error carries the byte limit 65536 and the stage that hit it.
          if (result.error().variant() == BeadComposeError::Variant::ProcessOutputLimit) {
            EXPECT_EQ(result.error().limit(), 65536u);
            EXPECT_EQ(result.error().stage(), stages[at]);
          }
          if (result.error().variant() == BeadComposeError::Variant::ProcessArgumentInvalid) {
            // The error keeps the runner error's display text and the program path, here the
            // default "bd".
            EXPECT_EQ(result.error().text(), ending.result().error().display());
            EXPECT_EQ(result.error().path(), fs::path("bd"));
          }
          continue;
        }
        // A stage that ran and failed is a receipt with a failed outcome, not a request error.
        ASSERT_TRUE(result.has_value());
        const std::string code = failure_code(stages[at]);
        EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::failed(code));
        // Render plus the at stages that succeeded plus the failed one: at = 1 in Pour gives
        // render, validation, failed resolve, 3 entries.
        ASSERT_EQ(result->stages.size(), at + 2);
        for (std::size_t i = 0; i + 1 < result->stages.size(); ++i) {
          EXPECT_EQ(result->stages[i].outcome, BeadStageOutcome::succeeded());
        }
        const auto& last = result->stages.back();
        EXPECT_EQ(last.stage, stages[at]);
        EXPECT_EQ(last.outcome, BeadStageOutcome::failed(code));
        // The reason travels with the code, on the stage and on the receipt.
        EXPECT_EQ(last.outcome.message(), failure_message(stages[at]));
        EXPECT_EQ(result->outcome.message(), failure_message(stages[at]));
        // The render stage succeeded, so it carries no message.
        EXPECT_EQ(result->stages[0].outcome.message(), std::nullopt);
        EXPECT_EQ(last.exit_status, ending.exit_status);
        // Rebuilt from a fresh call to compare the excerpts with what the runner handed over.
        const ProcessOutput prepared = *ending.result();
        EXPECT_EQ(last.stdout_excerpt, prepared.stdout);
        EXPECT_EQ(last.stderr_excerpt, prepared.stderr);
      }
    }
  }
}

// Resolve stage outputs that exit 0 but whose registry the pipeline rejects: the stage keeps exit
// status 0 and its excerpts and turns Failed.
TEST_F(PipelineTest, RegistryChecksFailTheResolveStageAfterTheFact) {
  // An existing registry that does not hold the rendered formula, for the outside-registry case.
  const fs::path elsewhere = root_ / "other-beads";
  fs::create_directories(elsewhere / "formulas");
  struct Case {
    const char* name;
    std::string where_stdout;
    std::function<void()> prepare;
    const char* code;
    std::string message;
  };
  const std::string where_failed = "active Beads registry resolution failed";
  // The rendered formula's path as it appears in the outside-registry message.
  const std::string formula = (registry_ / "formulas" / "demo.formula.toml").native();
  const Case cases[] = {
      {"not JSON", "beads live here\n", [] {}, "BEADS_WHERE_FAILED", where_failed},
      {"path is a number", "{\"path\": 3}", [] {}, "BEADS_WHERE_FAILED", where_failed},
      {"two documents", where_output() + "{}", [] {}, "BEADS_WHERE_FAILED", where_failed},
      {"empty output", "", [] {}, "BEADS_WHERE_FAILED", where_failed},
      {"directory does not exist", "{\"path\": \"" + (root_ / "missing").native() + "\"}", [] {},
       "BEADS_WHERE_FAILED", where_failed},
      {"ambiguous registry", where_output(),
       [&] { write_file(registry_ / "formulas" / "demo.formula.json", "{}"); },
       "BEADS_FORMULA_REGISTRY_AMBIGUOUS", "active Beads registry has ambiguous formula `demo`"},
      {"formula outside the registry", "{\"path\": \"" + elsewhere.native() + "\"}", [] {},
       "BEADS_FORMULA_OUTSIDE_ACTIVE_REGISTRY",
       "formula is outside the active Beads registry: " + formula},
  };
  for (auto operation : {BeadOperation::PreviewPour, BeadOperation::Pour}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(korvel_beads::text_form(operation)) + " / " + c.name);
      // The ambiguous case adds this file and the loop runs each case twice; removing a missing
      // file just returns false, so every case starts without it.
      fs::remove(registry_ / "formulas" / "demo.formula.json");
      c.prepare();
      ScriptedRunner runner;
      // The third result is never consumed, since each case stops at the resolve stage.
      runner.results = {exited(0), exited(0, c.where_stdout, "where-err"), exited(0)};
      auto result = korvel_beads::execute_bead_request_with_runner(request(operation), runner);
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(runner.commands.size(), 2u);  // the pour stage never runs
      EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::failed(c.code));
      // Render, validation, and the resolve stage that failed.
      ASSERT_EQ(result->stages.size(), 3u);
      const auto& resolve = result->stages[2];
      EXPECT_EQ(resolve.stage, BeadStage::ResolveActiveRegistry);
      EXPECT_EQ(resolve.exit_status, 0);
      EXPECT_EQ(resolve.stderr_excerpt, "where-err");
      EXPECT_EQ(resolve.outcome, BeadStageOutcome::failed(c.code));
      EXPECT_EQ(resolve.outcome.message(), c.message);
      EXPECT_EQ(result->outcome.message(), c.message);
      // The validation stage before it is unaffected by the later failure.
      EXPECT_EQ(result->stages[1].outcome, BeadStageOutcome::succeeded());
    }
  }
}

// The relative path "beads", resolved against the process directory root_, names registry_, so the
// preview succeeds.
TEST_F(PipelineTest, RelativeRegistryResolvesAgainstTheProcessDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  ScriptedRunner runner;
  runner.results = {exited(0), exited(0, "{\"path\": \"beads\"}"), exited(0)};
  auto result =
      korvel_beads::execute_bead_request_with_runner(request(BeadOperation::PreviewPour), runner);
  // Restored before any assertion, so a failing one cannot leave the process in root_ for later
  // tests.
  fs::current_path(before);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::succeeded());
}

// The empty path names no directory, even where a standard library would take it for the current
// one; here the current directory is the registry, so taking it would let each case through.
TEST_F(PipelineTest, EmptyPathsNameNoDirectory) {
  // Restores the process directory when the test returns, including an early return from a failed
  // ASSERT.
  struct CurrentDirectory {
    fs::path before = fs::current_path();
    explicit CurrentDirectory(const fs::path& to) { fs::current_path(to); }
    ~CurrentDirectory() { fs::current_path(before); }
  } in_registry(registry_);

  struct Case {
    const char* name;
    // A pointer to member, so one loop can blank either path field of the request.
    fs::path BeadComposeRequest::*field;
  };
  for (const Case& c : {Case{"working directory", &BeadComposeRequest::working_directory},
                        Case{"template", &BeadComposeRequest::template_path}}) {
    SCOPED_TRACE(c.name);
    BeadComposeRequest r = request(BeadOperation::PreviewPour);
    r.*c.field = fs::path();
    ScriptedRunner runner;
    auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "BEADS_TEMPLATE_PATH_INVALID");
    // The error carries the empty path it refused.
    EXPECT_EQ(result.error().path(), fs::path());
    EXPECT_TRUE(runner.commands.empty());
  }

  ScriptedRunner runner;
  // The resolve stage gets an empty registry path; it fails with BEADS_WHERE_FAILED instead of
  // taking the process directory, which is the registry here.
  runner.results = {exited(0), exited(0, "{\"path\": \"\"}"), exited(0)};
  auto result =
      korvel_beads::execute_bead_request_with_runner(request(BeadOperation::PreviewPour), runner);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(runner.commands.size(), 2u);  // the preview never runs
  EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::failed("BEADS_WHERE_FAILED"));
  ASSERT_EQ(result->stages.size(), 3u);
  EXPECT_EQ(result->stages[2].outcome, BeadStageOutcome::failed("BEADS_WHERE_FAILED"));
}

TEST_F(PipelineTest, RenderFailureIsAReceiptAndNoChildStarts) {
  write_file(wd_ / "demo.formula.toml.j2", "formula = \"{{{ name \"\n");
  // A Pour fails at render just as Render does, before any bd stage.
  for (auto operation : {BeadOperation::Render, BeadOperation::Pour}) {
    ScriptedRunner runner;
    auto result = korvel_beads::execute_bead_request_with_runner(request(operation), runner);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::failed("BEADS_RENDER_FAILED"));
    ASSERT_EQ(result->stages.size(), 1u);
    EXPECT_EQ(result->stages[0].outcome, BeadStageOutcome::failed("BEADS_RENDER_FAILED"));
    // A failed render leaves no output file behind.
    EXPECT_FALSE(fs::exists(request(operation).rendered_formula));
    // The renderer's reason, with the template and the line, is kept beside the code.
    const std::string template_path = (wd_ / "demo.formula.toml.j2").native();
    // The message names the template path and line, after the renderer's own description.
    const auto message = result->outcome.message();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("formula rendering failed: syntax error: ")) << *message;
    EXPECT_TRUE(message->ends_with(" (in " + template_path + ":1)")) << *message;
    EXPECT_EQ(result->stages[0].outcome.message(), message);
  }
}

// The template misspells the name: "verison" where compose_variables supplies "version".
TEST_F(PipelineTest, StrictVariablesFailTheRenderStageOnAMisspeltName) {
  write_file(wd_ / "demo.formula.toml.j2", "formula = \"demo\"\nversion = \"{{{ verison }}}\"\n");
  BeadComposeRequest strict = request(BeadOperation::Render);
  strict.compose_variables = korvel::json::Object{{"version", korvel::json::Value("1.4")}};
  ScriptedRunner runner;
  auto lenient = korvel_beads::execute_bead_request_with_runner(strict, runner);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->outcome, korvel_beads::BeadOutcome::succeeded());
  // Lenient rendering writes an undefined name as the empty string, without failing.
  EXPECT_EQ(read_file(strict.rendered_formula), "formula = \"demo\"\nversion = \"\"");
  // Removed so the check after the strict run sees only what that run wrote.
  fs::remove(strict.rendered_formula);

  strict.strict_variables = true;
  auto refused = korvel_beads::execute_bead_request_with_runner(strict, runner);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->outcome, korvel_beads::BeadOutcome::failed("BEADS_RENDER_FAILED"));
  EXPECT_EQ(refused->outcome.message(),
            "formula rendering failed: undefined value: 'verison' is undefined (in " +
                (wd_ / "demo.formula.toml.j2").native() + ":2)");
  EXPECT_FALSE(fs::exists(strict.rendered_formula));
}

// --- Validation: nothing written, no child started ---------------------------------------------

struct Refusal {
  const char* name;
  // Applied to a fresh request for each operation.
  std::function<void(BeadComposeRequest&)> change;
  // The error code the refusal must carry.
  const char* code;
  // The path the error must carry; empty when the variant carries none.
  std::function<fs::path(const BeadComposeRequest&)> carried;
};

TEST_F(PipelineTest, ValidationRefusalsWriteNothingAndStartNothing) {
  // Fixtures: a directory named like a template, a sibling "wdx" whose name extends "wd", a link
  // to a template outside, links to a file and to nothing, a plain file used as a parent, and a
  // template with a hard link.
  fs::create_directories(wd_ / "dir.formula.toml.j2");
  fs::create_directories(root_ / "wdx");
  // root/wdx begins with root/wd as a string, so refusing it shows the containment check compares
  // whole components.
  write_file(root_ / "wdx" / "t.formula.toml.j2", "x");
  write_file(root_ / "outside.j2", "x");
  fs::create_symlink(root_ / "outside.j2", wd_ / "link.j2");
  write_file(wd_ / "target.txt", "keep");
  fs::create_symlink(wd_ / "target.txt", wd_ / "linked.formula.toml");
  fs::create_symlink(wd_ / "nowhere", wd_ / "dangling.formula.toml");
  write_file(wd_ / "plain", "file");
  // Holds template markup, so any rendering over it would change the text checked after each case.
  write_file(wd_ / "self.formula.toml", "x = {{{ 1 }}}");
  // Same file under another name, so a name comparison alone would not see it is the template.
  fs::create_hard_link(wd_ / "self.formula.toml", wd_ / "hard.formula.toml");
  // For variants that carry no path, the expected path is empty.
  auto none = [](const BeadComposeRequest&) { return fs::path(); };

  const Refusal refusals[] = {
      {"schema with a trailing blank", [](auto& r) { r.schema = "korvel/beads/v1 "; },
       "BEADS_UNKNOWN_SCHEMA", none},
      {"schema in capitals", [](auto& r) { r.schema = "KORVEL/BEADS/V1"; }, "BEADS_UNKNOWN_SCHEMA",
       none},
      {"pour without a name or authorization",
       [](auto& r) {
         r.operation = BeadOperation::Pour;
         // With both missing, the name's code comes first.
         r.formula_name.reset();
         r.pour_authorization.reset();
       },
       "BEADS_FORMULA_NAME_REQUIRED", none},
      {"preview with an empty name",
       [](auto& r) {
         r.operation = BeadOperation::PreviewPour;
         // An empty name counts as no name.
         r.formula_name = "";
       },
       "BEADS_FORMULA_NAME_REQUIRED", none},
      {"pour without authorization",
       [](auto& r) {
         r.operation = BeadOperation::Pour;
         r.formula_name = "demo";
         r.pour_authorization.reset();
       },
       "BEADS_POUR_AUTH_REQUIRED", none},
      {"render with a bad variable key", [](auto& r) { r.bead_variables["a.b"] = "1"; },
       "BEADS_VARIABLE_KEY_INVALID", none},
      {"keys are checked before values",
       [](auto& r) {
         // Key "a" is valid but its value holds a NUL; key "z z" is invalid, and its code wins, so
         // every key is checked before any value.
         r.bead_variables["a"] = std::string("x\0y", 3);
         r.bead_variables["z z"] = "1";
       },
       "BEADS_VARIABLE_KEY_INVALID", none},
      {"value with a NUL", [](auto& r) { r.bead_variables["a"] = std::string("x\0y", 3); },
       "BEADS_VARIABLE_VALUE_INVALID", none},
      {"missing working directory", [&](auto& r) { r.working_directory = root_ / "nope"; },
       "BEADS_TEMPLATE_PATH_INVALID", [](const auto& r) { return r.working_directory; }},
      {"working directory is a file",
       [&](auto& r) {
         // The template lies in the file named as working directory, so the file itself is what is
         // refused.
         r.working_directory = wd_ / "demo.formula.toml.j2";
         r.template_path = wd_ / "demo.formula.toml.j2";
       },
       "BEADS_TEMPLATE_PATH_INVALID", [](const auto& r) { return r.working_directory; }},
      {"missing template", [&](auto& r) { r.template_path = wd_ / "nope.j2"; },
       "BEADS_TEMPLATE_PATH_INVALID", [](const auto& r) { return r.template_path; }},
      {"template through a link leaving the working directory",
       [&](auto& r) { r.template_path = wd_ / "link.j2"; }, "BEADS_TEMPLATE_OUTSIDE_WORKING_DIR",
       [&](const auto&) { return root_ / "outside.j2"; }},
      {"template in a sibling whose name extends the working directory's",
       [&](auto& r) { r.template_path = root_ / "wdx" / "t.formula.toml.j2"; },
       "BEADS_TEMPLATE_OUTSIDE_WORKING_DIR",
       [&](const auto&) { return root_ / "wdx" / "t.formula.toml.j2"; }},
      {"template is a directory", [&](auto& r) { r.template_path = wd_ / "dir.formula.toml.j2"; },
       "BEADS_FORMULA_NOT_FILE", [&](const auto&) { return wd_ / "dir.formula.toml.j2"; }},
      {"render with a non-UTF-8 bd executable",
       [](auto& r) {
         // Refused for every operation, including Render, which starts no bd at all.
         r.bd_executable = fs::path(
             "/bin/b\xff"
             "d");
       },
       "BEADS_PATH_NOT_UTF8", [](const auto& r) { return *r.bd_executable; }},
      {"suffix in capitals", [&](auto& r) { r.rendered_formula = wd_ / "x.formula.TOML"; },
       "BEADS_FORMULA_EXTENSION_UNSUPPORTED", [&](const auto&) { return wd_ / "x.formula.TOML"; }},
      {"bare toml suffix", [&](auto& r) { r.rendered_formula = wd_ / "x.toml"; },
       "BEADS_FORMULA_EXTENSION_UNSUPPORTED", [&](const auto&) { return wd_ / "x.toml"; }},
      {"template suffix on the output",
       [&](auto& r) { r.rendered_formula = wd_ / "x.formula.toml.j2"; },
       "BEADS_FORMULA_EXTENSION_UNSUPPORTED",
       [&](const auto&) { return wd_ / "x.formula.toml.j2"; }},
      {"render output outside the working directory",
       [&](auto& r) { r.rendered_formula = root_ / "x.formula.json"; },
       "BEADS_OUTPUT_OUTSIDE_WORKING_DIR", [&](const auto&) { return root_ / "x.formula.json"; }},
      {"validate output outside the working directory",
       [&](auto& r) {
         r.operation = BeadOperation::Validate;
         // The carried path is normalized, ".." removed: root/x.formula.json.
         r.rendered_formula = wd_ / ".." / "x.formula.json";
       },
       "BEADS_OUTPUT_OUTSIDE_WORKING_DIR", [&](const auto&) { return root_ / "x.formula.json"; }},
      {"output is a symbolic link",
       [&](auto& r) { r.rendered_formula = wd_ / "linked.formula.toml"; },
       "BEADS_OUTPUT_PATH_SYMLINK", [&](const auto&) { return wd_ / "linked.formula.toml"; }},
      {"output is a dangling symbolic link",
       [&](auto& r) { r.rendered_formula = wd_ / "dangling.formula.toml"; },
       "BEADS_OUTPUT_PATH_SYMLINK", [&](const auto&) { return wd_ / "dangling.formula.toml"; }},
      {"output whose parent is a file",
       [&](auto& r) { r.rendered_formula = wd_ / "plain" / "x.formula.toml"; },
       "BEADS_TEMPLATE_PATH_INVALID",
       [&](const auto&) { return wd_ / "plain" / "x.formula.toml"; }},
      {"output in a missing directory",
       [&](auto& r) { r.rendered_formula = wd_ / "gone" / "x.formula.toml"; },
       "BEADS_TEMPLATE_PATH_INVALID", [&](const auto&) { return wd_ / "gone" / "x.formula.toml"; }},
      // Rendering would overwrite the template with its own rendering.
      {"output is the template",
       [&](auto& r) {
         r.template_path = wd_ / "self.formula.toml";
         // The "." component does not hide that output and template are the same file.
         r.rendered_formula = wd_ / "." / "self.formula.toml";
       },
       "BEADS_TEMPLATE_PATH_INVALID", [&](const auto&) { return wd_ / "self.formula.toml"; }},
      {"output is a hard link of the template",
       [&](auto& r) {
         r.template_path = wd_ / "self.formula.toml";
         // A distinct name for the same file; the carried path is the output's name as given.
         r.rendered_formula = wd_ / "hard.formula.toml";
       },
       "BEADS_TEMPLATE_PATH_INVALID", [&](const auto&) { return wd_ / "hard.formula.toml"; }},
      {"output as a bare file name", [](auto& r) { r.rendered_formula = "x.formula.toml"; },
       "BEADS_TEMPLATE_PATH_INVALID", [](const auto&) { return fs::path("x.formula.toml"); }},
      // The system would see the path only up to the NUL: "wd/x" without the formula suffix.
      {"output holding a NUL",
       [&](auto& r) { r.rendered_formula = wd_ / std::string("x\0.formula.toml", 15); },
       "BEADS_TEMPLATE_PATH_INVALID",
       [&](const auto&) { return wd_ / std::string("x\0.formula.toml", 15); }},
      {"template holding a NUL",
       [&](auto& r) {
         // A NUL after the full template path; the system would see only the part before it.
         r.template_path =
             fs::path((wd_ / "demo.formula.toml.j2").native() + std::string("\0x", 2));
       },
       "BEADS_TEMPLATE_PATH_INVALID", [](const auto& r) { return r.template_path; }},
  };
  // Every refusal under every operation: all are judged before any file is written or child
  // started.
  for (auto operation : {BeadOperation::Render, BeadOperation::Validate, BeadOperation::PreviewPour,
                         BeadOperation::Pour}) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(std::string(korvel_beads::text_form(operation)) + " / " + refusal.name);
      BeadComposeRequest r = request(operation);
      // Pour operations write to the registry; for the output cases use the same targets.
      refusal.change(r);
      // Pour operations normally write outside wd, so this check does not apply to them at
      // validation.
      if (std::string(refusal.code) == "BEADS_OUTPUT_OUTSIDE_WORKING_DIR" &&
          r.operation >= BeadOperation::PreviewPour) {
        continue;  // judged at the resolve stage instead, below
      }
      // Taken after the change, so only what the pipeline does can alter the tree.
      const auto before = snapshot(root_);
      ScriptedRunner runner;
      auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), refusal.code);
      // Validation refusals name the stage "request", before any stage runs.
      EXPECT_EQ(result.error().stage_name(), "request");
      // Called with the changed request, so lambdas reading r see the values the refusal set.
      EXPECT_EQ(result.error().path(), refusal.carried(r));
      EXPECT_TRUE(runner.commands.empty());
      EXPECT_EQ(snapshot(root_), before);
      // Link targets and the template keep their contents, which a snapshot of names alone would
      // not show.
      EXPECT_EQ(read_file(wd_ / "target.txt"), "keep");
      EXPECT_EQ(read_file(wd_ / "self.formula.toml"), "x = {{{ 1 }}}");
    }
  }
}

TEST_F(PipelineTest, PourOperationsMayWriteOutsideTheWorkingDirectory) {
  // The registry lies outside wd; a preview passes validation and is judged by the registry.
  ScriptedRunner runner;
  runner.results = {exited(0), exited(0, where_output()), exited(0)};
  BeadComposeRequest r = request(BeadOperation::PreviewPour);
  // The registry output does not lie under wd even as a string prefix.
  ASSERT_FALSE(r.rendered_formula.native().starts_with(wd_.native()));
  auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, korvel_beads::BeadOutcome::succeeded());

  // Outside both: rendered, then refused by the registry check, the pour never runs.
  r.rendered_formula = root_ / "demo.formula.toml";
  ScriptedRunner second;
  second.results = {exited(0), exited(0, where_output()), exited(0)};
  result = korvel_beads::execute_bead_request_with_runner(r, second);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome,
            korvel_beads::BeadOutcome::failed("BEADS_FORMULA_OUTSIDE_ACTIVE_REGISTRY"));
  // The render already wrote the file before the resolve stage refused it.
  EXPECT_TRUE(fs::exists(root_ / "demo.formula.toml"));
  // Validation and resolve ran; the pour did not.
  EXPECT_EQ(second.commands.size(), 2u);
}

TEST_F(PipelineTest, PreviewNeedsNoAuthorization) {
  BeadComposeRequest r = request(BeadOperation::PreviewPour);
  // Only Pour needs authorization; the preview runs all four stages without it.
  r.pour_authorization.reset();
  ScriptedRunner runner;
  runner.results = {exited(0), exited(0, where_output()), exited(0)};
  auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stages.size(), 4u);
}

TEST_F(PipelineTest, NonUtf8PathsAreRefused) {
  // File systems that insist on UTF-8 names (APFS) cannot hold these; skip there.
  const fs::path odd_dir = root_ / "w\xff";
  // The error_code overload reports a refused name instead of throwing.
  std::error_code ec;
  fs::create_directories(odd_dir, ec);
  if (ec) GTEST_SKIP() << "file system refuses non-UTF-8 names";
  write_file(odd_dir / "demo.formula.toml.j2", "x");
  write_file(wd_ / "t\xfe.formula.toml.j2", "x");

  struct Case {
    const char* name;
    std::function<void(BeadComposeRequest&)> change;
    fs::path carried;
  };
  const Case cases[] = {
      {"working directory",
       [&](auto& r) {
         // All three paths lie in the odd directory; the error carries the working directory, so
         // it is checked first.
         r.working_directory = odd_dir;
         r.template_path = odd_dir / "demo.formula.toml.j2";
         r.rendered_formula = odd_dir / "demo.formula.toml";
       },
       odd_dir},
      {"template", [&](auto& r) { r.template_path = wd_ / "t\xfe.formula.toml.j2"; },
       wd_ / "t\xfe.formula.toml.j2"},
      {"output", [&](auto& r) { r.rendered_formula = wd_ / "o\xff.formula.toml"; },
       wd_ / "o\xff.formula.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Validate writes beside the template, so the output case is judged like the others.
    BeadComposeRequest r = request(BeadOperation::Validate);
    c.change(r);
    const auto before = snapshot(root_);
    ScriptedRunner runner;
    auto result = korvel_beads::execute_bead_request_with_runner(r, runner);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "BEADS_PATH_NOT_UTF8");
    EXPECT_EQ(result.error().path(), c.carried);
    EXPECT_TRUE(runner.commands.empty());
    // Refused before anything is written.
    EXPECT_EQ(snapshot(root_), before);
  }
}

// --- The stage building blocks ------------------------------------------------------------------

TEST(StageExcerpt, KeepsTheFirst16384CharactersWithoutCuttingOne) {
  // One character of three bytes.
  const std::string euro = "\xE2\x82\xAC";
  std::string mixed;
  // 20000 characters alternating three bytes and one; the excerpt keeps the first 16384
  // characters, 8192 of each, which is 32768 bytes, so the limit counts characters, not bytes.
  for (int i = 0; i < 20000; ++i) mixed += (i % 2 == 0) ? euro : "a";
  const auto cut = korvel_beads::excerpt(mixed);
  std::string expected;
  for (int i = 0; i < 16384; ++i) expected += (i % 2 == 0) ? euro : "a";
  EXPECT_EQ(cut, expected);
  // Exactly at the limit nothing is dropped, and empty input stays empty.
  EXPECT_EQ(korvel_beads::excerpt(std::string(16384, 'x')), std::string(16384, 'x'));
  EXPECT_EQ(korvel_beads::excerpt(""), "");
  // A runner handing over raw bytes still gets valid text.
  EXPECT_EQ(korvel_beads::excerpt("a\xff"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");
}

// Only the last stage turns failed, keeping its exit status and excerpts; the stage before it
// reads as succeeded.
TEST(StageReceipts, FailedLastStageKeepsEverythingButTheOutcome) {
  std::vector<korvel_beads::BeadStageReceipt> stages(2);
  stages[1].stage = BeadStage::ResolveActiveRegistry;
  stages[1].exit_status = 0;
  stages[1].stdout_excerpt = "{}";
  auto r = korvel_beads::failed_last_stage_receipt(BeadOperation::Pour, "/w/x.formula.toml", stages,
                                                   BeadComposeError::where_failed());
  EXPECT_EQ(r.schema, "korvel/beads/v1");
  EXPECT_EQ(r.outcome, korvel_beads::BeadOutcome::failed("BEADS_WHERE_FAILED"));
  ASSERT_EQ(r.stages.size(), 2u);
  EXPECT_EQ(r.stages[0].outcome, BeadStageOutcome::succeeded());
  EXPECT_EQ(r.stages[1].outcome, BeadStageOutcome::failed("BEADS_WHERE_FAILED"));
  EXPECT_EQ(r.stages[1].exit_status, 0);
  EXPECT_EQ(r.stages[1].stdout_excerpt, "{}");

  // With no stages there is nothing to mark, but the receipt's outcome still carries the error's
  // code.
  auto empty =
      korvel_beads::failed_last_stage_receipt(BeadOperation::Pour, "/w/x.formula.toml", {},
                                              BeadComposeError::formula_registry_ambiguous("demo"));
  EXPECT_TRUE(empty.stages.empty());
  EXPECT_EQ(empty.outcome, korvel_beads::BeadOutcome::failed("BEADS_FORMULA_REGISTRY_AMBIGUOUS"));
}

TEST(StageReceipts, ElapsedMillisecondsAreTruncated) {
  ScriptedRunner runner;
  ProcessOutput output = exited(0);
  // 1,999,900,000 ns is 1999.9 ms: truncation gives 1999 where rounding would give 2000.
  output.elapsed = std::chrono::nanoseconds(1'999'900'000);
  runner.results.push_back(output);
  std::vector<korvel_beads::BeadStageReceipt> stages;
  CommandSpec command{"bd", {"where", "--json"}, "/"};
  // A zero exit gives a value in both the outer and the inner result, and appends one stage
  // receipt.
  auto ended = korvel_beads::run_stage(runner, BeadStage::ResolveActiveRegistry, command,
                                       BeadComposeError::where_failed(), stages);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value());
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].elapsed_ms, 1999u);
  // The program leads the args in the receipt's argv.
  EXPECT_EQ(stages[0].argv, (std::vector<std::string>{"bd", "where", "--json"}));
}

}  // namespace
