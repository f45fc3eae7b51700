// korvel_beads::render_formula — the render stage: template → renderer chosen by the template's
// name → last destination check → hidden temporary file → full flush → rename over the formula.
#include "korvel_beads/render/formula_render.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "korvel/renderer/render_error.hpp"
#include "korvel/text/utf8.hpp"
#include "korvel_beads/os/nul.hpp"
#include "korvel_beads/os/open_path.hpp"
#include "korvel_beads/os/read_file.hpp"
#include "korvel_beads/render/temporary_output.hpp"

namespace korvel_beads {
namespace detail {
namespace {

constexpr std::string_view kLegacyJsonSuffix = ".formula.json.j2";
constexpr std::string_view kTomlSuffix = ".formula.toml.j2";

// The text as UTF-8, or the error's display text.
std::expected<std::string, std::string> utf8_text(std::expected<std::string, int> read) {
  if (!read) return std::unexpected(os_error_text(read.error()));
  if (!korvel::text::is_valid_utf8(*read)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*read);
}

// The template reached from a held directory without following a link. Only a regular file is
// read: a FIFO put in its place would block the call, a directory fails as reading one does.
std::expected<std::string, std::string> read_template_at(int directory,
                                                         const std::filesystem::path& relative,
                                                         struct stat& identity) {
  auto file = os::open_without_links(directory, relative.native(), O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(os_error_text(file.error()));
  if (::fstat(file->get(), &identity) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(identity.st_mode)) {
    return std::unexpected(os_error_text(S_ISDIR(identity.st_mode) ? EISDIR : EINVAL));
  }
  return utf8_text(os::read_all(file->get()));
}

// Renders `source` as the template at `template_path` (its name chooses the escaping).
std::expected<std::string, BeadComposeError> render_source(
    const std::filesystem::path& template_path, const std::string& source,
    const korvel::json::Object& compose_variables, bool strict_variables,
    const InterruptCheck& interrupted = {}) {
  // The pipeline has checked that the canonical template path is UTF-8.
  const std::string name = korvel::text::lossy_utf8(template_path.native());
  // The renderer lives only for this rendering and is gone before anything is written.
  auto renderer =
      korvel::Renderer::with_delimiters_and_escape_mode("{{{", "}}}", formula_escape_mode(name));
  if (!renderer) {
    return std::unexpected(BeadComposeError::render_failed(renderer.error().message()));
  }
  renderer->set_strict_variables(strict_variables);
  if (interrupted) renderer->set_interrupt_check(interrupted);
  auto rendered = renderer->render_named(name, source, compose_variables);
  if (!rendered) {
    return std::unexpected(BeadComposeError::render_failed(rendered.error().message()));
  }
  return std::move(*rendered);
}

// Steps from the last destination check to the rename, all inside the held output directory.
// `identity` is the template's, when known.
std::expected<void, BeadComposeError> replace_output_at(int directory, const std::string& name,
                                                        const std::filesystem::path& output_path,
                                                        const std::filesystem::path& template_path,
                                                        const struct stat* identity,
                                                        const std::string& text) {
  if (auto destination = validate_output_destination_at(directory, name, output_path);
      !destination) {
    return std::unexpected(std::move(destination.error()));
  }
  if (template_path == output_path) {
    return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  }
  struct stat existing {};
  if (identity != nullptr &&
      ::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      existing.st_dev == identity->st_dev && existing.st_ino == identity->st_ino) {
    return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  }

  auto temporary_path = next_temporary_output_path(output_path);
  if (!temporary_path) {
    return std::unexpected(BeadComposeError::render_failed(std::move(temporary_path.error())));
  }
  std::string temporary_name = temporary_path->filename().native();
  auto temporary =
      TemporaryOutput::create_in(directory, std::move(temporary_name), std::move(*temporary_path));
  if (!temporary) {
    return std::unexpected(BeadComposeError::render_failed(std::move(temporary.error())));
  }
  // From here on `temporary` removes its file on every failure return.
  if (auto written = temporary->write_all(text); !written) {
    return std::unexpected(BeadComposeError::render_failed(std::move(written.error())));
  }
  if (auto synced = temporary->sync(); !synced) {
    return std::unexpected(BeadComposeError::render_failed(std::move(synced.error())));
  }
  if (auto committed = temporary->commit_as(name); !committed) {
    return std::unexpected(BeadComposeError::render_failed(std::move(committed.error())));
  }
  return {};
}

}  // namespace
}  // namespace detail

korvel::EscapeMode formula_escape_mode(std::string_view template_path) noexcept {
  if (template_path.ends_with(detail::kLegacyJsonSuffix)) return korvel::EscapeMode::LegacyJson;
  if (template_path.ends_with(detail::kTomlSuffix)) return korvel::EscapeMode::Toml;
  return korvel::EscapeMode::Standard;
}

std::expected<void, BeadComposeError> validate_output_destination(
    const std::filesystem::path& output_path) {
  if (os::holds_nul(output_path)) {
    return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  }
  return validate_output_destination_at(AT_FDCWD, output_path.native(), output_path);
}

std::expected<void, BeadComposeError> validate_output_destination_at(
    int directory, const std::string& name, const std::filesystem::path& output_path) {
  struct stat entry {};
  if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(entry.st_mode)) {
      return std::unexpected(BeadComposeError::output_path_symlink(output_path));
    }
    // Anything else passes; a directory here makes the final rename fail.
    return {};
  }
  if (errno == ENOENT) return {};  // a first render creates the file
  return std::unexpected(BeadComposeError::template_path_invalid(output_path));
}

std::expected<void, BeadComposeError> validate_output_is_not_template(
    const std::filesystem::path& template_path, const std::filesystem::path& output_path) {
  const auto refuse = [&] {
    return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  };
  if (template_path == output_path) return refuse();
  struct stat output {};
  struct stat source {};
  // Only an existing output can be the template; the template's own failures come later, when
  // it is read.
  if (::lstat(output_path.c_str(), &output) != 0 || ::stat(template_path.c_str(), &source) != 0) {
    return {};
  }
  if (output.st_dev == source.st_dev && output.st_ino == source.st_ino) return refuse();
  return {};
}

std::expected<void, BeadComposeError> render_formula_at(
    const HeldFormulaPaths& paths, const korvel::json::Object& compose_variables,
    bool strict_variables, const InterruptCheck& interrupted) {
  struct stat identity {};
  auto source =
      detail::read_template_at(paths.template_directory, paths.template_relative, identity);
  if (!source) return std::unexpected(BeadComposeError::render_failed(std::move(source.error())));
  auto text = detail::render_source(paths.template_path, *source, compose_variables,
                                    strict_variables, interrupted);
  if (!text) return std::unexpected(std::move(text.error()));
  return detail::replace_output_at(paths.output_directory, paths.output_name, paths.output_path,
                                   paths.template_path, &identity, *text);
}

std::expected<void, BeadComposeError> render_formula(const std::filesystem::path& template_path,
                                                     const std::filesystem::path& output_path,
                                                     const korvel::json::Object& compose_variables,
                                                     bool strict_variables) {
  auto source = detail::utf8_text(os::read_file(template_path));
  if (!source) return std::unexpected(BeadComposeError::render_failed(std::move(source.error())));
  struct stat identity {};
  const bool known = ::stat(template_path.c_str(), &identity) == 0;
  auto text = detail::render_source(template_path, *source, compose_variables, strict_variables);
  if (!text) return std::unexpected(std::move(text.error()));

  // The destination may have changed while the template rendered.
  if (auto destination = validate_output_destination(output_path); !destination) {
    return std::unexpected(std::move(destination.error()));
  }
  if (!output_path.has_parent_path() || !output_path.has_filename() ||
      output_path.filename() == "." || output_path.filename() == "..") {
    return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  }
  // From here on everything happens inside the output's directory as it is now.
  auto directory = os::open_directory_without_links(AT_FDCWD, output_path.parent_path().native());
  if (!directory) return std::unexpected(BeadComposeError::template_path_invalid(output_path));
  return detail::replace_output_at(directory->get(), output_path.filename().native(), output_path,
                                   template_path, known ? &identity : nullptr, *text);
}

}  // namespace korvel_beads
