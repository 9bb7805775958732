#include <Python.h>

// Minimal module until the entry is built.
static PyModuleDef_Slot quarvel_slots[] = {{0, nullptr}};
static PyModuleDef quarvel_def = {PyModuleDef_HEAD_INIT, "quarvel", "", 0, nullptr, quarvel_slots, nullptr, nullptr, nullptr};
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quarvel(void) { return PyModuleDef_Init(&quarvel_def); }
