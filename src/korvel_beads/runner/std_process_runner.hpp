// korvel_beads::detail::run_command — the body of StdProcessRunner::run, with a seam through which
// tests replace a pipe before it is read (to make a read fail). Internal to the runner.
#pragma once

#include <expected>
#include <functional>

#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/os/interrupt_check.hpp"
#include "korvel_beads/runner/capture.hpp"
#include "korvel_beads/runner/command.hpp"
#include "korvel_beads/runner/process_output.hpp"
#include "korvel_beads/runner/runner_error.hpp"

namespace korvel_beads::detail {

// Given each pipe's read end before the loop starts; may replace it.
using PipeSubstitute = std::function<void(OutputStream, os::Fd&)>;

std::expected<ProcessOutput, RunnerError> run_command(const CommandSpec& command,
                                                      const InterruptCheck& interrupted,
                                                      const PipeSubstitute& substitute = {});

}  // namespace korvel_beads::detail
