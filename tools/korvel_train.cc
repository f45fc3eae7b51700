// korvel_train — the workload that the profile-guided build of the template library is tuned on:
// every template in a folder, compiled and rendered as formula rendering does it, under each
// escape mode, a number of rounds.
//
//   korvel_train DIR [ROUNDS]
//       Renders each DIR/*.j2 with DIR/context.json as its variables, ROUNDS times (default 30).
//       Prints one summary line. Exits 1 when a template fails to render (the training set must
//       stay valid, or the profile would describe error paths), 2 on a usage or input problem.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "korvel/json/reader.hpp"
#include "korvel/renderer/renderer.hpp"

namespace {

std::optional<std::string> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!(in && text << in.rdbuf())) return std::nullopt;
  return std::move(text).str();
}

struct Template {
  std::string name;
  std::string source;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  if (argc < 2 || argc > 3 ||
      (argc == 3 &&
       std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), rounds).ec !=
           std::errc())) {
    std::fputs("usage: korvel_train DIR [ROUNDS]\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto context_text = slurp(dir / "context.json");
  const auto context = korvel::json::parse(context_text.value_or(""));
  if (!context || !context->is_object()) {
    std::fprintf(stderr, "korvel_train: %s/context.json is not a JSON object\n", argv[1]);
    return 2;
  }
  std::vector<Template> templates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".j2") continue;
    auto source = slurp(entry.path());
    if (!source) {
      std::fprintf(stderr, "korvel_train: cannot read %s\n", entry.path().c_str());
      return 2;
    }
    templates.push_back({entry.path().filename().string(), std::move(*source)});
  }
  if (error || templates.empty()) {
    std::fprintf(stderr, "korvel_train: no templates in %s\n", argv[1]);
    return 2;
  }
  std::sort(templates.begin(), templates.end(),
            [](const Template& a, const Template& b) { return a.name < b.name; });

  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto mode :
         {korvel::EscapeMode::LegacyJson, korvel::EscapeMode::Standard, korvel::EscapeMode::Toml}) {
      for (const Template& t : templates) {
        // A renderer per call, as formula rendering makes one: setup and compiling count too.
        auto renderer = korvel::Renderer::with_delimiters_and_escape_mode("{{{", "}}}", mode);
        if (!renderer) return 2;
        auto text = renderer->render_named(t.name, t.source, context->as_object());
        if (!text) {
          std::fprintf(stderr, "korvel_train: %s: %s\n", t.name.c_str(),
                       text.error().message().c_str());
          return 1;
        }
        bytes += text->size();
      }
    }
  }
  std::printf("korvel_train: %zu templates, %d rounds, %zu bytes rendered\n", templates.size(),
              rounds, bytes);
  return 0;
}
