// The result classes BeadStageOutcome, BeadOutcome, BeadStageReceipt and BeadComposeReceipt:
// system-made instances with read-only properties that convert the stored record anew on every
// read.
#include "korvel_beads_native/docstrings.hpp"
#include "korvel_beads_native/types.hpp"

namespace korvel_beads::native {
namespace {

// Defines the four result classes as heap types over RecordObject wrappers of the plain records,
// each created on first use. The shared flags forbid calling a class from Python and subclassing
// it, so instances come only from C++. Among this file's functions, new_compose_receipt is the one
// that makes them, wrapping a finished PyBeadComposeReceipt. Every attribute is a record_property
// getter over one record field, with no setter. No type takes part in garbage collection, since
// the flags leave out Py_TPFLAGS_HAVE_GC.
constexpr unsigned kResultFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// The basic size covers only the wrapper, which holds a pointer to the record, so a record's
// strings and vectors never enlarge the instance.
template <class Record>
constexpr int kBasicSize = static_cast<int>(sizeof(RecordObject<Record>));

PyGetSetDef stage_outcome_properties[] = {
    {"kind", record_property<PyBeadStageOutcome, &PyBeadStageOutcome::kind>, nullptr,
     doc::kBeadStageOutcome_kind, nullptr},
    {"code", record_property<PyBeadStageOutcome, &PyBeadStageOutcome::code>, nullptr,
     doc::kBeadStageOutcome_code, nullptr},
    {"message", record_property<PyBeadStageOutcome, &PyBeadStageOutcome::message>, nullptr,
     doc::kBeadStageOutcome_message, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef outcome_properties[] = {
    {"kind", record_property<PyBeadOutcome, &PyBeadOutcome::kind>, nullptr, doc::kBeadOutcome_kind,
     nullptr},
    {"code", record_property<PyBeadOutcome, &PyBeadOutcome::code>, nullptr, doc::kBeadOutcome_code,
     nullptr},
    {"message", record_property<PyBeadOutcome, &PyBeadOutcome::message>, nullptr,
     doc::kBeadOutcome_message, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The attribute order here differs from the field order in PyBeadStageReceipt; each entry names
// its field explicitly, so reordering either one changes nothing else.
PyGetSetDef stage_receipt_properties[] = {
    {"stage", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::stage>, nullptr,
     doc::kBeadStageReceipt_stage, nullptr},
    {"argv", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::argv>, nullptr,
     doc::kBeadStageReceipt_argv, nullptr},
    {"exit_status", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::exit_status>, nullptr,
     doc::kBeadStageReceipt_exit_status, nullptr},
    {"elapsed_ms", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::elapsed_ms>, nullptr,
     doc::kBeadStageReceipt_elapsed_ms, nullptr},
    {"stdout_excerpt", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::stdout_excerpt>,
     nullptr, doc::kBeadStageReceipt_stdout_excerpt, nullptr},
    {"stderr_excerpt", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::stderr_excerpt>,
     nullptr, doc::kBeadStageReceipt_stderr_excerpt, nullptr},
    {"outcome", record_property<PyBeadStageReceipt, &PyBeadStageReceipt::outcome>, nullptr,
     doc::kBeadStageReceipt_outcome, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// stages is a vector of PyBeadStageReceipt and outcome is a PyBeadOutcome, so these two attributes
// return values built from nested records rather than stored Python objects.
PyGetSetDef compose_receipt_properties[] = {
    {"schema", record_property<PyBeadComposeReceipt, &PyBeadComposeReceipt::schema>, nullptr,
     doc::kBeadComposeReceipt_schema, nullptr},
    {"operation", record_property<PyBeadComposeReceipt, &PyBeadComposeReceipt::operation>, nullptr,
     doc::kBeadComposeReceipt_operation, nullptr},
    {"rendered_formula",
     record_property<PyBeadComposeReceipt, &PyBeadComposeReceipt::rendered_formula>, nullptr,
     doc::kBeadComposeReceipt_rendered_formula, nullptr},
    {"stages", record_property<PyBeadComposeReceipt, &PyBeadComposeReceipt::stages>, nullptr,
     doc::kBeadComposeReceipt_stages, nullptr},
    {"outcome", record_property<PyBeadComposeReceipt, &PyBeadComposeReceipt::outcome>, nullptr,
     doc::kBeadComposeReceipt_outcome, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no Py_tp_new slot: with Py_TPFLAGS_DISALLOW_INSTANTIATION, calling BeadStageOutcome()
// from Python raises TypeError, and the same holds for the three slot arrays below.
PyType_Slot stage_outcome_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc::kBeadStageOutcome)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc<PyBeadStageOutcome>)},
    {Py_tp_getset, stage_outcome_properties},
    {0, nullptr},
};
PyType_Slot outcome_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc::kBeadOutcome)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc<PyBeadOutcome>)},
    {Py_tp_getset, outcome_properties},
    {0, nullptr},
};
PyType_Slot stage_receipt_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc::kBeadStageReceipt)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc<PyBeadStageReceipt>)},
    {Py_tp_getset, stage_receipt_properties},
    {0, nullptr},
};
PyType_Slot compose_receipt_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc::kBeadComposeReceipt)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc<PyBeadComposeReceipt>)},
    {Py_tp_getset, compose_receipt_properties},
    {0, nullptr},
};

// Each spec pairs a builtins-qualified name with its record's wrapper size and the shared flags;
// the size must use the same record type as that type's dealloc slot.
PyType_Spec stage_outcome_spec = {"builtins.BeadStageOutcome", kBasicSize<PyBeadStageOutcome>, 0,
                                  kResultFlags, stage_outcome_slots};
PyType_Spec outcome_spec = {"builtins.BeadOutcome", kBasicSize<PyBeadOutcome>, 0, kResultFlags,
                            outcome_slots};
PyType_Spec stage_receipt_spec = {"builtins.BeadStageReceipt", kBasicSize<PyBeadStageReceipt>, 0,
                                  kResultFlags, stage_receipt_slots};
PyType_Spec compose_receipt_spec = {"builtins.BeadComposeReceipt", kBasicSize<PyBeadComposeReceipt>,
                                    0, kResultFlags, compose_receipt_slots};

}  // namespace

// Each of the four getters creates its type on first call and keeps it for the process; a null
// result is not stored, so a later call tries again.
PyTypeObject* bead_stage_outcome_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_type(stage_outcome_spec, nullptr, {});
  return type;
}

PyTypeObject* bead_outcome_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_type(outcome_spec, nullptr, {});
  return type;
}

PyTypeObject* bead_stage_receipt_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_type(stage_receipt_spec, nullptr, {});
  return type;
}

PyTypeObject* bead_compose_receipt_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_type(compose_receipt_spec, nullptr, {});
  return type;
}

// Builds a BeadComposeReceipt from a finished record by passing it with std::move to wrap_record,
// together with the lazily created type; the rvalue parameter makes callers give the record up.
PyObject* new_compose_receipt(PyBeadComposeReceipt&& receipt) {
  return wrap_record(bead_compose_receipt_type(), std::move(receipt));
}

}  // namespace korvel_beads::native
