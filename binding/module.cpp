// The extension module: import, the `validate` entry and its argument
// handling. Only the stable ABI is used, so one build imports in every
// CPython from 3.9 on.
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "binding/run_validate.hpp"
#include "core/src/internal_fault.hpp"

namespace gtfs_binding {
namespace {

constexpr const char* VERSION = QUARVEL_VERSION;  // the CMake project's
constexpr const char* DISPLAY_NAME = "validate()";
constexpr const char* GENERIC_FAULT_TEXT = "quarvel: internal fault (no details)";

// Owns one reference.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* p) : p_(p) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// PyErr_Fetch and friends are the only way to reach the pending exception
// under the 3.9 limited API; newer headers mark them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct PendingError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

PendingError fetch_normalized_error() {
  PendingError e;
  PyErr_Fetch(&e.type, &e.value, &e.traceback);
  PyErr_NormalizeException(&e.type, &e.value, &e.traceback);
  if (e.value != nullptr && e.traceback != nullptr) PyException_SetTraceback(e.value, e.traceback);
  return e;
}

void restore_error(PendingError e) { PyErr_Restore(e.type, e.value, e.traceback); }
#pragma GCC diagnostic pop

// Adds "while processing '<param>'" to the pending exception when it has
// add_note; its type and message stay as they are.
void add_processing_note(const char* param) {
  PendingError e = fetch_normalized_error();
  if (e.value != nullptr) {
    PyRef add_note(PyObject_GetAttrString(e.value, "add_note"));
    if (add_note) {
      PyRef note(PyUnicode_FromFormat("while processing '%s'", param));
      if (note) {
        PyRef done(PyObject_CallFunctionObjArgs(add_note.get(), note.get(), nullptr));
      }
    }
    // A failed note must not replace the conversion error.
    PyErr_Clear();
  }
  restore_error(e);
}

// The type's __qualname__ as a new str, or nullptr with an error set.
PyRef type_qualname(PyObject* obj) {
  return PyRef(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
}

void raise_cast_failure(PyObject* obj, const char* expected) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  PyRef name = type_qualname(obj);
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
}

// True when the str attribute `attr` of `obj` equals `value`; false when it
// is missing or not a str.
bool attr_equals(PyObject* obj, const char* attr, const char* value) {
  PyRef a(PyObject_GetAttrString(obj, attr));
  if (!a) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(a.get())) return false;
  const int cmp = PyUnicode_CompareWithASCIIString(a.get(), value);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return cmp == 0;
}

// Each convert_* returns false with a Python error set.

bool convert_feed(PyObject* obj, ValidateArgs& out) {
  if (!PyBytes_Check(obj)) {
    raise_cast_failure(obj, "bytes");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(obj, &data, &size) != 0) return false;
  out.feed = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
  return true;
}

bool convert_today(PyObject* obj, ValidateArgs& out) {
  PyRef index;
  PyObject* as_int = obj;
  if (!PyLong_Check(obj)) {
    index = PyRef(PyNumber_Index(obj));
    if (!index) return false;
    as_int = index.get();
  }
  const long long v = PyLong_AsLongLong(as_int);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < 0) {
    PyErr_SetString(PyExc_OverflowError, "number too small to fit in target type");
    return false;
  }
  if (v > 0xFFFFFFFFLL) {
    PyErr_SetString(PyExc_OverflowError, "number too large to fit in target type");
    return false;
  }
  out.today = static_cast<std::uint32_t>(v);
  return true;
}

// Encodes a str argument to UTF-8; `holder` keeps the bytes alive for the
// call and `out` views them.
bool convert_text(PyObject* obj, PyRef& holder, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_cast_failure(obj, "str");
    return false;
  }
  holder = PyRef(PyUnicode_AsUTF8String(obj));
  if (!holder) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(holder.get(), &data, &size) != 0) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// Python bools, and numpy's boolean scalars through their type's __bool__.
bool convert_flag(PyObject* obj, bool& out) {
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  const bool numpy_bool = attr_equals(type, "__module__", "numpy") &&
                          (attr_equals(type, "__name__", "bool_") || attr_equals(type, "__name__", "bool"));
  if (!numpy_bool) {
    raise_cast_failure(obj, "bool");
    return false;
  }
  PyRef method(PyObject_GetAttrString(type, "__bool__"));
  if (!method) {
    PyErr_Clear();
    PyRef printed(PyObject_Str(type));
    if (!printed) return false;
    PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", printed.get());
    return false;
  }
  // Bind the type's attribute to the object the way attribute access would.
  PyRef bound;
  if (PyObject_HasAttrString(method.get(), "__get__")) {
    bound = PyRef(PyObject_CallMethod(method.get(), "__get__", "OO", obj, type));
    if (!bound) return false;
  } else {
    bound = std::move(method);
  }
  PyRef result(PyObject_CallObject(bound.get(), nullptr));
  if (!result) return false;
  if (!PyBool_Check(result.get())) {
    raise_cast_failure(result.get(), "bool");
    return false;
  }
  out = result.get() == Py_True;
  return true;
}

constexpr int PARAM_COUNT = 5;
constexpr const char* PARAM_NAMES[PARAM_COUNT] = {"feed", "today", "config_json", "include_name_index", "lang"};

// Fills `slots` (borrowed references) from the positional and keyword
// arguments with the interpreter's own binding rules and texts.
bool bind_arguments(PyObject* args, PyObject* kwargs, PyObject* (&slots)[PARAM_COUNT]) {
  const Py_ssize_t npos = PyTuple_Size(args);
  if (npos < 0) return false;
  if (npos > PARAM_COUNT) {
    PyErr_Format(PyExc_TypeError, "%s takes from %d to %d positional arguments but %zd %s given", DISPLAY_NAME, 2,
                 PARAM_COUNT, npos, "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s keywords must be strings", DISPLAY_NAME);
        return false;
      }
      int match = -1;
      for (int j = 0; j < PARAM_COUNT; ++j) {
        if (PyUnicode_CompareWithASCIIString(key, PARAM_NAMES[j]) == 0) {
          match = j;
          break;
        }
      }
      // Comparing a str with unencodable characters may leave an error.
      if (PyErr_Occurred()) PyErr_Clear();
      if (match < 0) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", DISPLAY_NAME, key);
        return false;
      }
      if (slots[match] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", DISPLAY_NAME, PARAM_NAMES[match]);
        return false;
      }
      slots[match] = value;
    }
  }
  if (slots[0] == nullptr && slots[1] == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s missing 2 required positional arguments: 'feed' and 'today'", DISPLAY_NAME);
    return false;
  }
  if (slots[0] == nullptr || slots[1] == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: '%s'", DISPLAY_NAME,
                 slots[0] == nullptr ? PARAM_NAMES[0] : PARAM_NAMES[1]);
    return false;
  }
  return true;
}

// Created on first use and kept for the life of the process. A direct
// BaseException subclass, so `except Exception` does not swallow a fault.
PyObject* internal_fault_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("quarvel.InternalFault",
                                     "A broken invariant inside quarvel; the result of the call is lost.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_internal_fault(const char* text) {
  PyObject* type = internal_fault_type();
  if (type == nullptr) return;  // creation failed; its error is set
  PyErr_SetString(type, (text != nullptr && *text != '\0') ? text : GENERIC_FAULT_TEXT);
}

PyObject* raise_call_error(const CallError& error) {
  PyObject* type = PyExc_RuntimeError;
  switch (error.kind) {
    case CallErrorKind::value_error:
      type = PyExc_ValueError;
      break;
    case CallErrorKind::runtime_error:
      type = PyExc_RuntimeError;
      break;
  }
  PyRef text(PyUnicode_DecodeUTF8(error.text.data(), static_cast<Py_ssize_t>(error.text.size()), "replace"));
  if (!text) return nullptr;
  PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* validate(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  PyObject* slots[PARAM_COUNT] = {};
  if (!bind_arguments(args, kwargs, slots)) return nullptr;

  ValidateArgs converted;
  PyRef config_holder;
  PyRef lang_holder;
  if (!convert_feed(slots[0], converted)) {
    add_processing_note(PARAM_NAMES[0]);
    return nullptr;
  }
  if (!convert_today(slots[1], converted)) {
    add_processing_note(PARAM_NAMES[1]);
    return nullptr;
  }
  if (slots[2] != nullptr && !convert_text(slots[2], config_holder, converted.config_json)) {
    add_processing_note(PARAM_NAMES[2]);
    return nullptr;
  }
  if (slots[3] != nullptr && !convert_flag(slots[3], converted.include_name_index)) {
    add_processing_note(PARAM_NAMES[3]);
    return nullptr;
  }
  if (slots[4] != nullptr && !convert_text(slots[4], lang_holder, converted.lang)) {
    add_processing_note(PARAM_NAMES[4]);
    return nullptr;
  }

  // No C++ exception may cross into the interpreter.
  try {
    std::expected<std::string, CallError> outcome = run_validate(converted);
    if (!outcome) return raise_call_error(outcome.error());
    return PyUnicode_FromStringAndSize(outcome->data(), static_cast<Py_ssize_t>(outcome->size()));
  } catch (const gtfs_core::InternalFault& fault) {
    raise_internal_fault(fault.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
  return nullptr;
}

PyMethodDef validate_def = {
    "validate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&validate)),
    METH_VARARGS | METH_KEYWORDS,
    "validate(feed, today, config_json=\"{}\", include_name_index=False, lang=\"en\")\n"
    "--\n"
    "\n"
    "Validate one GTFS ZIP buffer using the shared validation pipeline.",
};

// Adds `value` (a new reference, consumed) under `name` and appends the name
// to __all__, creating that list when missing.
int add_public(PyObject* module, const char* name, PyObject* value) {
  PyRef owned(value);
  if (!owned) return -1;
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return -1;
  }
  PyRef key(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.get(), key.get()) != 0) return -1;
  if (PyModule_AddObject(module, name, owned.get()) != 0) return -1;
  owned.release();  // PyModule_AddObject stole it
  return 0;
}

int exec_module(PyObject* module) {
  // Silences the stage timers unless the caller chose otherwise; setenv
  // without overwrite keeps any value, even an empty one.
  if (setenv("GTFS_QUIET", "1", 0) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  if (add_public(module, "validate", PyCFunction_NewEx(&validate_def, module, module_name.get())) != 0) return -1;
  if (add_public(module, "__version__", PyUnicode_FromString(VERSION)) != 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quarvel", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace gtfs_binding

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarvel(void) {
  return PyModuleDef_Init(&gtfs_binding::module_def);
}
