// The constants classes BeadOperation, PourAuthorization and BeadStage: no instances, the stub's
// docstring, and plain str class attributes holding the contract's text forms.
#include <string>
#include <utility>
#include <vector>

#include "korvel_beads/contract/contract.hpp"
#include "korvel_beads_native/docstrings.hpp"
#include "korvel_beads_native/types.hpp"

namespace korvel_beads::native {
namespace {

// Calling these classes raises TypeError because of DISALLOW_INSTANTIATION, and IMMUTABLETYPE
// stops Python code from rebinding or adding class attributes, so the constants stay as the
// contract defines them.
constexpr unsigned kConstantsFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// Each slot list carries only the docstring and ends in the {0, nullptr} entry that type creation
// stops at; the const_cast exists because a slot's pointer field is a plain void*.
PyType_Slot bead_operation_slots[] = {{Py_tp_doc, const_cast<char*>(doc::kBeadOperation)},
                                      {0, nullptr}};
PyType_Slot pour_authorization_slots[] = {{Py_tp_doc, const_cast<char*>(doc::kPourAuthorization)},
                                          {0, nullptr}};
PyType_Slot bead_stage_slots[] = {{Py_tp_doc, const_cast<char*>(doc::kBeadStage)}, {0, nullptr}};

// The records behind these classes (PyBeadOperation, PyPourAuthorization, PyBeadStage) have no
// fields, so an instance would be the bare object header.
PyType_Spec bead_operation_spec = {"builtins.BeadOperation", sizeof(PyObject), 0, kConstantsFlags,
                                   bead_operation_slots};
// The part of the name before the last dot becomes the class's __module__, here "builtins", so the
// text after it is the class name Python shows.
PyType_Spec pour_authorization_spec = {"builtins.PourAuthorization", sizeof(PyObject), 0,
                                       kConstantsFlags, pour_authorization_slots};
PyType_Spec bead_stage_spec = {"builtins.BeadStage", sizeof(PyObject), 0, kConstantsFlags,
                               bead_stage_slots};

// The contract's text forms are string views; the type creation wants NUL-terminated texts.
PyTypeObject* create_constants_type(
    PyType_Spec& definition, const std::vector<std::pair<const char*, std::string>>& values) {
  // The pointers taken from c_str() point into the strings of `values`, which the caller keeps
  // alive until create_type returns, so `attributes` must not be kept past this call.
  std::vector<std::pair<const char*, const char*>> attributes;
  attributes.reserve(values.size());
  for (const auto& [name, value] : values) attributes.emplace_back(name, value.c_str());
  return create_type(definition, nullptr, attributes);
}

}  // namespace

// The type is built on the first call and cached in the static; when creation yields nullptr the
// static stays null, so the next call tries again.
PyTypeObject* bead_operation_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The std::string temporaries in the braced list live until the end of this full expression,
    // so they outlast the create_type call that reads their c_str() pointers.
    type = create_constants_type(
        bead_operation_spec, {{"RENDER", std::string(text_form(BeadOperation::Render))},
                              {"VALIDATE", std::string(text_form(BeadOperation::Validate))},
                              {"PREVIEW_POUR", std::string(text_form(BeadOperation::PreviewPour))},
                              {"POUR", std::string(text_form(BeadOperation::Pour))}});
  }
  // nullptr here means creation failed; bound_request, for one, checks its type getter for nullptr
  // before using it.
  return type;
}

PyTypeObject* pour_authorization_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // Only one constant, because a persistent pour has only this one permission.
    type =
        create_constants_type(pour_authorization_spec,
                              {{"CREATE_PERSISTENT_BEADS",
                                std::string(text_form(PourAuthorization::CreatePersistentBeads))}});
  }
  return type;
}

PyTypeObject* bead_stage_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // Unlike BeadOperation, this list also has RESOLVE_ACTIVE_REGISTRY, the extra stage that
    // preview_pour and pour run between validation and the pour.
    type = create_constants_type(
        bead_stage_spec,
        {{"RENDER", std::string(text_form(BeadStage::Render))},
         {"VALIDATE", std::string(text_form(BeadStage::Validate))},
         {"RESOLVE_ACTIVE_REGISTRY", std::string(text_form(BeadStage::ResolveActiveRegistry))},
         {"PREVIEW_POUR", std::string(text_form(BeadStage::PreviewPour))},
         {"POUR", std::string(text_form(BeadStage::Pour))}});
  }
  return type;
}

}  // namespace korvel_beads::native
