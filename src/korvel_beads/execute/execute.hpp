// korvel_beads::execute_bead_request — the composition pipeline's entry point: checks a request
// completely, renders its formula atomically, then drives `bd` through the stages the operation
// asks for and returns the receipt of every stage that ran, or the error that ended the request.
#pragma once

#include <expected>

#include "korvel_beads/contract/contract.hpp"
#include "korvel_beads/contract/error.hpp"
#include "korvel_beads/os/interrupt_check.hpp"
#include "korvel_beads/runner/process_runner.hpp"

namespace korvel_beads {

// Runs the request with the standard process runner. This is what the Python layer calls.
std::expected<BeadComposeReceipt, BeadComposeError> execute_bead_request(
    const BeadComposeRequest& request);

// Runs the request with any runner; only `runner.run` is used, once per `bd` stage, on this
// thread, one stage after another.
std::expected<BeadComposeReceipt, BeadComposeError> execute_bead_request_with_runner(
    const BeadComposeRequest& request, ProcessRunner& runner);

// Both with an interrupt check, asked on this thread at least every INTERRUPT_CHECK_INTERVAL
// while the template renders and while a `bd` child runs. Once it answers true the request ends
// as soon as it can: a rendering fails before anything is written, a child's group is killed and
// reaped. What the call then returns is of no use; the host that answered true knows why it
// stopped (the Python binding raises the exception a signal handler raised).
std::expected<BeadComposeReceipt, BeadComposeError> execute_bead_request(
    const BeadComposeRequest& request, const InterruptCheck& interrupted);
std::expected<BeadComposeReceipt, BeadComposeError> execute_bead_request_with_runner(
    const BeadComposeRequest& request, ProcessRunner& runner, const InterruptCheck& interrupted);

}  // namespace korvel_beads
