// korvel_beads::render_formula — the render stage: renders a formula template with the compose
// variables and replaces the formula file atomically (hidden temporary file in the same directory,
// flushed to stable storage, renamed over the output). validate_output_destination is the
// destination check that the pipeline runs before rendering and render_formula runs again just
// before writing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvel/json/value.hpp"
#include "korvel/renderer/renderer.hpp"
#include "korvel_beads/contract/error.hpp"
#include "korvel_beads/os/interrupt_check.hpp"

namespace korvel_beads {

// The escape mode for a template, by a case-sensitive test of the path's last 16 bytes:
// ".formula.json.j2" → LegacyJson, ".formula.toml.j2" → Toml, anything else → Standard.
korvel::EscapeMode formula_escape_mode(std::string_view template_path) noexcept;

// Fails with OutputPathSymlink when `output_path` itself is a symbolic link (dangling or not),
// with TemplatePathInvalid when it cannot be queried for a reason other than not existing.
// Anything else at the path, or nothing, passes; a directory is caught later by the rename.
std::expected<void, BeadComposeError> validate_output_destination(
    const std::filesystem::path& output_path);

// validate_output_destination for the entry `name` of the held directory `directory`;
// `output_path` is the output's path, carried by the errors.
std::expected<void, BeadComposeError> validate_output_destination_at(
    int directory, const std::string& name, const std::filesystem::path& output_path);

// Fails with TemplatePathInvalid carrying `output_path` when the output is the template itself:
// the same path, or an existing entry with the template's device and inode (a hard link). Writing
// it would replace the template with its own rendering.
std::expected<void, BeadComposeError> validate_output_is_not_template(
    const std::filesystem::path& template_path, const std::filesystem::path& output_path);

// Reads `template_path`, renders it with "{{{" "}}}" delimiters and `compose_variables` as context,
// checks the destination again and atomically replaces `output_path` with the result, byte for
// byte. The paths are the pipeline's resolved ones. After a failure the output is as it was and no
// temporary file of this call remains. With `strict_variables` a template that uses a variable it
// was not given fails instead of rendering it as empty (korvel::Renderer::set_strict_variables).
std::expected<void, BeadComposeError> render_formula(const std::filesystem::path& template_path,
                                                     const std::filesystem::path& output_path,
                                                     const korvel::json::Object& compose_variables,
                                                     bool strict_variables = false);

// What a request's render reaches through descriptors held since its paths were checked: the
// template below the working directory, and the output's directory. The paths are the checked
// canonical ones, for the template's name and for messages.
struct HeldFormulaPaths {
  int template_directory = -1;              // the working directory
  std::filesystem::path template_relative;  // below it, without links
  std::filesystem::path template_path;      // canonical
  int output_directory = -1;                // held since the destination check
  std::string output_name;                  // the output's final file name
  std::filesystem::path output_path;        // canonical parent joined with the name
};

// render_formula through held descriptors: nothing it reads or writes can be redirected by a
// change of the tree after the check (a link put in the template's way fails the read; the
// temporary file is made, flushed, renamed and removed inside the held output directory). An
// output that is the template (same path, or the template's device and inode) is refused with
// TemplatePathInvalid before anything is written.
// With `interrupted`, the rendering asks it every few thousand steps and fails (render-failed,
// "rendering interrupted") when it answers true, before anything is written.
std::expected<void, BeadComposeError> render_formula_at(
    const HeldFormulaPaths& paths, const korvel::json::Object& compose_variables,
    bool strict_variables = false, const InterruptCheck& interrupted = {});

}  // namespace korvel_beads
