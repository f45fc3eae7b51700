// The exception class BeadComposeError (a subclass of Exception holding code, message and stage),
// and error / request_error, which raise it.
#include "korvel_beads_native/error.hpp"

#include <array>
#include <memory>
#include <new>
#include <string>

#include "korvel_beads_native/arg_binding.hpp"
#include "korvel_beads_native/docstrings.hpp"
#include "korvel_beads_native/py_ref.hpp"
#include "korvel_beads_native/types.hpp"

namespace korvel_beads::native {
namespace {

// Defines BeadComposeError, an Exception subclass whose instances carry a separately allocated
// PyBeadComposeError record holding code, message and optional stage, and the two helpers that
// raise it. error_new converts the arguments, lets Exception's own tp_new build the object and
// then attaches the record. error_dealloc deletes the record before Exception's deallocator frees
// the rest. The getters and __str__ read the record through error_record. error packs code,
// message and stage (or None) into a tuple for PyErr_SetObject, so every instance, even one raised
// from C++, is built by error_new from those three values.
struct ErrorObject {
  PyBaseExceptionObject base;
  PyBeadComposeError* record;
};

// PyExc_Exception is a type object; the cast lets the slots below call Exception's tp_new,
// tp_dealloc, tp_traverse and tp_clear for the part of the object that Exception owns.
PyTypeObject* exception_base() { return reinterpret_cast<PyTypeObject*>(PyExc_Exception); }

// Returns null with SystemError pending when no record is attached; every caller then returns null
// at once, leaving that error as the result.
const PyBeadComposeError* error_record(PyObject* self) {
  const PyBeadComposeError* record = reinterpret_cast<ErrorObject*>(self)->record;
  if (record == nullptr) {
    PyErr_SetString(PyExc_SystemError, "uninitialised BeadComposeError");
  }
  return record;
}

// This order fixes the slots of `bound` in error_new: 0 is code, 1 is message, 2 is stage.
constexpr std::array<const char*, 3> kParameterNames = {"code", "message", "stage"};
constexpr Signature kSignature = {"BeadComposeError.__new__()", kParameterNames, 3, 2};

// All three values are converted before any Python object exists, so a refused argument leaves
// only the record to free, and unique_ptr releases it on every early return. A stage given as None
// is stored as no stage, the same as leaving it out.
PyObject* error_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  try {
    std::array<PyRef, 3> bound;
    if (!bind_arguments(kSignature, args, kwargs, bound)) return nullptr;
    auto record = std::make_unique<PyBeadComposeError>();
    std::optional<std::string> code = text_argument(bound[0].get(), "code");
    if (!code) return nullptr;
    std::optional<std::string> message = text_argument(bound[1].get(), "message");
    if (!message) return nullptr;
    record->code = std::move(*code);
    record->message = std::move(*message);
    if (bound[2] && bound[2].get() != Py_None) {
      record->stage = text_argument(bound[2].get(), "stage");
      if (!record->stage) return nullptr;
    }
    // Exception's own constructor with no arguments; the inherited initialiser then sets `args`
    // from the call.
    PyRef no_arguments(PyTuple_New(0));
    if (!no_arguments) return nullptr;
    PyRef self(exception_base()->tp_new(type, no_arguments.get(), nullptr));
    if (!self) return nullptr;
    // From here the object owns the record, and error_dealloc deletes it.
    reinterpret_cast<ErrorObject*>(self.get())->record = record.release();
    return self.release();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// Freeing an error frees the errors chained to it (__context__, __cause__) from inside this call.
// The trashcan bounds that recursion; Exception's deallocator applies it to its own instances only.
void error_dealloc(PyObject* self) {
  // Untracking first keeps the collector from visiting the object while it is being torn down.
  PyObject_GC_UnTrack(self);
  Py_TRASHCAN_BEGIN(self, error_dealloc);
  // The type is read here because the base deallocator frees self, and Py_TYPE(self) cannot be
  // read after that.
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<ErrorObject*>(self)->record;
  reinterpret_cast<ErrorObject*>(self)->record = nullptr;
  exception_base()->tp_dealloc(self);  // clears the exception part and frees
  Py_DECREF(type);
  Py_TRASHCAN_END;
}

int error_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // instances of a heap type own a reference to it
  return exception_base()->tp_traverse(self, visit, arg);
}

// Only the Exception part holds Python objects; the record holds plain strings, so there is
// nothing more to clear.
int error_clear(PyObject* self) { return exception_base()->tp_clear(self); }

// str() of the error is the message alone, e.g. BeadComposeError("X", "bad") prints as bad, with
// no code or stage.
PyObject* error_str(PyObject* self) {
  const PyBeadComposeError* record = error_record(self);
  if (record == nullptr) return nullptr;
  return to_python(std::string_view(record->message));
}

PyObject* get_code(PyObject* self, void*) {
  const PyBeadComposeError* record = error_record(self);
  return record == nullptr ? nullptr : to_python(std::string_view(record->code));
}

PyObject* get_stage(PyObject* self, void*) {
  const PyBeadComposeError* record = error_record(self);
  return record == nullptr ? nullptr : to_python(record->stage);
}

PyObject* get_message(PyObject* self, void*) {
  const PyBeadComposeError* record = error_record(self);
  return record == nullptr ? nullptr : to_python(std::string_view(record->message));
}

PyGetSetDef error_properties[] = {
    {"code", get_code, nullptr, doc::kBeadComposeError_code, nullptr},
    {"stage", get_stage, nullptr, doc::kBeadComposeError_stage, nullptr},
    {"message", get_message, nullptr, doc::kBeadComposeError_message, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot error_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc::kBeadComposeError)},
    {Py_tp_new, reinterpret_cast<void*>(error_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(error_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(error_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(error_clear)},
    {Py_tp_str, reinterpret_cast<void*>(error_str)},
    {Py_tp_getset, error_properties},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed; GC support is needed because the
// Exception part holds args, traceback, context and cause.
PyType_Spec error_spec = {
    "builtins.BeadComposeError",
    static_cast<int>(sizeof(ErrorObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    error_slots,
};

}  // namespace

// Created on first call and kept for the process; a null result is not stored, so a later call
// tries again.
PyTypeObject* bead_compose_error_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_type(error_spec, PyExc_Exception, {});
  return type;
}

// Leaves the exception pending and returns nothing, so callers must still return null themselves.
// If the type or any conversion fails, the pending error is that failure instead.
void error(std::string_view code, std::optional<std::string_view> stage, std::string_view message) {
  PyTypeObject* type = bead_compose_error_type();
  if (type == nullptr) return;
  PyRef code_text(to_python(code));
  PyRef message_text(to_python(message));
  PyRef stage_text(stage ? to_python(*stage) : Py_NewRef(Py_None));
  if (!code_text || !message_text || !stage_text) return;
  PyRef arguments(PyTuple_Pack(3, code_text.get(), message_text.get(), stage_text.get()));
  if (!arguments) return;
  // The instance is made from the tuple when the exception is raised or first inspected.
  PyErr_SetObject(reinterpret_cast<PyObject*>(type), arguments.get());
}

// For example, request_error("x") raises BeadComposeError with code
// BEADS_REQUEST_DESERIALIZATION_FAILED, stage "request" and str "x".
void request_error(std::string_view message) {
  error("BEADS_REQUEST_DESERIALIZATION_FAILED", "request", message);
}

}  // namespace korvel_beads::native
