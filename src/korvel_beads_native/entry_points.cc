// The entry functions execute, render, validate, preview_pour and pour: each copies the request,
// runs execute_bead_request with the interpreter lock released, and returns a new
// BeadComposeReceipt or raises BeadComposeError. Also stage_receipt, the receipt conversion.
#include "korvel_beads_native/entry_points.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <expected>
#include <new>
#include <optional>
#include <utility>

#include "korvel_beads/contract/error.hpp"
#include "korvel_beads/execute/execute.hpp"
#include "korvel_beads/os/interrupt_check.hpp"
#include "korvel_beads_native/arg_binding.hpp"
#include "korvel_beads_native/docstrings.hpp"
#include "korvel_beads_native/error.hpp"
#include "korvel_beads_native/py_ref.hpp"
#include "korvel_beads_native/types.hpp"

namespace korvel_beads::native {
namespace {

PyBeadStageOutcome stage_outcome(const BeadStageOutcome& outcome) {
  PyBeadStageOutcome converted{std::string(outcome.kind_text()), std::nullopt, std::nullopt};
  if (auto code = outcome.code()) converted.code = std::string(*code);
  if (auto message = outcome.message()) converted.message = std::string(*message);
  return converted;
}

PyBeadOutcome receipt_outcome(const BeadOutcome& outcome) {
  PyBeadOutcome converted{std::string(outcome.kind_text()), std::nullopt, std::nullopt};
  if (auto code = outcome.code()) converted.code = std::string(*code);
  if (auto message = outcome.message()) converted.message = std::string(*message);
  return converted;
}

PyBeadComposeReceipt compose_receipt(const BeadComposeReceipt& receipt) {
  PyBeadComposeReceipt converted;
  converted.schema = receipt.schema;
  converted.operation = std::string(text_form(receipt.operation));
  converted.rendered_formula = display_path(receipt.rendered_formula);
  converted.stages.reserve(receipt.stages.size());
  for (const BeadStageReceipt& stage : receipt.stages)
    converted.stages.push_back(stage_receipt(stage));
  converted.outcome = receipt_outcome(receipt.outcome);
  return converted;
}

// The pipeline's request as a deep copy of the record, with the operation to run. Nothing of the
// Python object is read after this.
BeadComposeRequest pipeline_request(const PyBeadComposeRequest& record, BeadOperation operation) {
  BeadComposeRequest request;
  request.schema = record.schema;
  request.working_directory = std::filesystem::path(record.working_directory);
  request.template_path = std::filesystem::path(record.template_path);
  request.rendered_formula = std::filesystem::path(record.rendered_formula);
  request.compose_variables = record.compose_variables;
  request.operation = operation;
  request.formula_name = record.formula_name;
  request.bead_variables = record.bead_variables;
  if (record.bd_executable) request.bd_executable = std::filesystem::path(*record.bd_executable);
  if (record.pour_authorization)
    request.pour_authorization = PourAuthorization::CreatePersistentBeads;
  request.strict_variables = record.strict_variables;
  return request;
}

using PipelineResult = std::expected<BeadComposeReceipt, BeadComposeError>;

// The request argument checked and copied for the pipeline, with the operation to run; nullopt
// leaves a pending exception. Nothing of the Python object is read after this.
std::optional<BeadComposeRequest> bound_request(const Signature& signature,
                                                std::optional<BeadOperation> forced,
                                                PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  std::array<PyRef, 1> bound;
  if (!bind_arguments(signature, args, nargs, kwnames, bound)) return std::nullopt;
  PyTypeObject* request_type = bead_compose_request_type();
  if (request_type == nullptr) return std::nullopt;
  if (!PyObject_TypeCheck(bound[0].get(), request_type)) {
    raise_not_instance(bound[0].get(), "BeadComposeRequest", "request");
    return std::nullopt;
  }
  const PyBeadComposeRequest* record = record_of<PyBeadComposeRequest>(bound[0].get());
  if (record == nullptr) {
    PyErr_SetString(PyExc_SystemError, "uninitialised BeadComposeRequest");
    return std::nullopt;
  }
  return pipeline_request(*record, forced.value_or(record->operation));
}

// The pipeline's interrupt check for a call made on the main thread: at most every
// INTERRUPT_CHECK_INTERVAL it takes the interpreter lock back for a moment and runs the pending
// signal handlers. When one raises (KeyboardInterrupt from Ctrl-C, or anything a handler raises),
// the exception is kept and every later question is answered true, so the pipeline stops: the
// child's group is killed and reaped, a rendering ends before anything is written. Only the main
// thread runs signal handlers; in other threads there is no check, and nothing is slowed.
class SignalCheck {
 public:
  SignalCheck() = default;
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;
  ~SignalCheck() {
    // Only reached with the lock held (run_unlocked restores it before this goes).
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  // The lock was released as `state`; the check may take it back on this thread.
  void released(PyThreadState* state) noexcept { state_ = state; }
  PyThreadState* state() const noexcept { return state_; }

  bool operator()() {
    if (raised_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < INTERRUPT_CHECK_INTERVAL) return false;
    last_ = now;
    PyEval_RestoreThread(state_);
    if (PyErr_CheckSignals() != 0) {
      PyErr_Fetch(&type_, &value_, &traceback_);
      raised_ = true;
    }
    state_ = PyEval_SaveThread();
    return raised_;
  }

  // With the lock held: sets the kept exception as the pending one; false when there is none.
  bool restore() noexcept {
    if (!raised_) return false;
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                  std::exchange(traceback_, nullptr));
    return true;
  }

 private:
  PyThreadState* state_ = nullptr;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool raised_ = false;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Runs the pipeline with the interpreter lock released; what it throws is kept in `thrown`. On
// the main thread `signals` answers the pipeline's interrupt check. Taking the lock back is a
// plain call outside any catch-all and any destructor: in a daemon thread while the interpreter
// finalizes it ends the thread by unwinding its stack, which a catch-all would swallow and a
// (noexcept) destructor would turn into std::terminate. (The check takes it only on the main
// thread, which finalization does not end that way.)
std::optional<PipelineResult> run_unlocked(const BeadComposeRequest& request,
                                           std::exception_ptr& thrown, SignalCheck* signals) {
  std::optional<PipelineResult> result;
  if (signals) signals->released(PyEval_SaveThread());
  PyThreadState* state = signals ? nullptr : PyEval_SaveThread();
  try {
    if (signals) {
      result.emplace(execute_bead_request(request, [signals] { return (*signals)(); }));
    } else {
      result.emplace(execute_bead_request(request));
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  PyEval_RestoreThread(signals ? signals->state() : state);
  return result;
}

// Whether the calling thread is the one that runs signal handlers: the main thread (the module
// lives in the main interpreter only). From 3.13 the interpreter's own test is private to it; the
// threading module knows the main thread as well.
bool on_main_thread() {
#if PY_VERSION_HEX < 0x030D0000
  return _PyOS_IsMainThread() != 0;
#else
  PyRef threading(PyImport_ImportModule("threading"));
  PyRef main(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
  PyRef ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
  const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred()) {
    // Without the threading module (late in finalization) no handler is checked for.
    PyErr_Clear();
    return false;
  }
  return main_ident == PyThread_get_thread_ident();
#endif
}

PyObject* run_entry(const Signature& signature, std::optional<BeadOperation> forced,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::exception_ptr thrown;
  std::optional<BeadComposeRequest> request;
  try {
    request = bound_request(signature, forced, args, nargs, kwnames);
  } catch (...) {
    thrown = std::current_exception();
  }
  std::optional<PipelineResult> result;
  // Signal handlers run only on the main thread (of the main interpreter).
  std::optional<SignalCheck> signals;
  if (request && on_main_thread()) signals.emplace();
  if (request) result = run_unlocked(*request, thrown, signals ? &*signals : nullptr);
  try {
    // A handler's exception wins over whatever the interrupted pipeline returned.
    if (signals && signals->restore()) return nullptr;
    if (thrown) std::rethrow_exception(thrown);
    if (!result) return nullptr;
    if (!*result) {
      const BeadComposeError& failure = result->error();
      error(failure.code(), failure.stage_name(), failure.message());
      return nullptr;
    }
    return new_compose_receipt(compose_receipt(**result));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& failure) {
    // The pipeline reports failures as values; anything thrown is a defect, never a crash of the
    // caller's interpreter.
    PyErr_Format(PyExc_SystemError, "korvel_beads internal failure: %s", failure.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "korvel_beads internal failure");
    return nullptr;
  }
}

constexpr std::array<const char*, 1> kRequestParameter = {"request"};

constexpr Signature kExecute = {"execute()", kRequestParameter, 1, 1};
constexpr Signature kRender = {"render()", kRequestParameter, 1, 1};
constexpr Signature kValidate = {"validate()", kRequestParameter, 1, 1};
constexpr Signature kPreviewPour = {"preview_pour()", kRequestParameter, 1, 1};
constexpr Signature kPour = {"pour()", kRequestParameter, 1, 1};

constexpr int kStoredOperation = -1;
constexpr int index_of(BeadOperation operation) { return static_cast<int>(operation); }

// One entry function: `kSignature` names it in binding errors; `kForced` is the operation it
// runs as an index of BeadOperation, or kStoredOperation for execute, which runs the request's own.
template <const Signature& kSignature, int kForced>
PyObject* entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<BeadOperation> forced;
  if constexpr (kForced >= 0) forced = static_cast<BeadOperation>(kForced);
  return run_entry(kSignature, forced, args, nargs, kwnames);
}

// METH_FASTCALL | METH_KEYWORDS functions are stored in PyMethodDef as a PyCFunction.
template <auto Function>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

constexpr int kFastcallKeywords = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef definitions[] = {
    {"execute", as_cfunction<entry<kExecute, kStoredOperation>>(), kFastcallKeywords,
     doc::kExecute},
    {"render", as_cfunction<entry<kRender, index_of(BeadOperation::Render)>>(), kFastcallKeywords,
     doc::kRender},
    {"validate", as_cfunction<entry<kValidate, index_of(BeadOperation::Validate)>>(),
     kFastcallKeywords, doc::kValidate},
    {"preview_pour", as_cfunction<entry<kPreviewPour, index_of(BeadOperation::PreviewPour)>>(),
     kFastcallKeywords, doc::kPreviewPour},
    {"pour", as_cfunction<entry<kPour, index_of(BeadOperation::Pour)>>(), kFastcallKeywords,
     doc::kPour},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyBeadStageReceipt stage_receipt(const BeadStageReceipt& stage) {
  PyBeadStageReceipt converted;
  converted.stage = std::string(text_form(stage.stage));
  converted.argv = stage.argv;
  converted.stdout_excerpt = stage.stdout_excerpt;
  converted.stderr_excerpt = stage.stderr_excerpt;
  converted.outcome = stage_outcome(stage.outcome);
  converted.exit_status = stage.exit_status;
  converted.elapsed_ms = stage.elapsed_ms;
  return converted;
}

PyMethodDef* entry_point_definitions() { return definitions; }

}  // namespace korvel_beads::native
