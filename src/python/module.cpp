/*
 * Builds the Python extension module. The interpreter enters at PyInit_vorn_python, which claims
 * the process for one interpreter, creates the module object and lets add_members fill it with
 * three classes and the run function. Two globals carry the state between imports: the id of the
 * claiming interpreter and the finished module. The module is stored only once add_members has
 * succeeded, so after a failed import the same interpreter can try again.
 */
#include <atomic>
#include <cstdint>

#include "python/binding.hpp"
#include "python/py_circuit.hpp"
#include "python/py_noise.hpp"
#include "python/py_result.hpp"

namespace vorn_python {

namespace {

std::atomic<std::int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vorn_python",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
    if (type == nullptr) return false;
    return add_to_module(module, name, reinterpret_cast<PyObject*>(type));
}

}  // namespace

// Registers the classes and run, in this order; the first failure ends it.
bool add_members(PyObject* module) {
    if (!add_type(module, "Circuit", circuit_type())) return false;
    if (!add_type(module, "SimulationResult", simulation_result_type())) return false;
    if (!add_type(module, "NoiseChannel", noise_channel_type())) return false;

    Owned mod_name(PyModule_GetNameObject(module));
    if (!mod_name) return false;
    Owned run(PyCFunction_NewEx(run_method_def(), module, mod_name.get()));
    if (!run) return false;
    // The function is registered under its own __name__, so the method definition alone decides
    // what Python sees.
    Owned name(PyObject_GetAttrString(run.get(), "__name__"));
    if (!name) return false;
    if (!PyUnicode_Check(name.get())) {
        raise_downcast(name.get(), "PyString");
        return false;
    }
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) return false;
    return add_to_module(module, text, run.get());
}

}  // namespace vorn_python

PyMODINIT_FUNC PyInit_vorn_python() {
    using namespace vorn_python;
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return nullptr;
    std::int64_t expected = -1;
    // A failed exchange writes the stored id into expected. With 0 stored, a second import by
    // interpreter 0 finds expected equal to id and goes on, while interpreter 1 gets the
    // ImportError.
    if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "vorn_python does not support subinterpreters: it can only be imported "
                        "once per process, by the interpreter that imported it first");
        return nullptr;
    }
    if (g_module != nullptr) {
        Py_INCREF(g_module);
        return g_module;
    }
    PyObject* m = PyModule_Create(&module_def);
    if (m == nullptr) return nullptr;
    bool ok = false;
    // A C++ exception must not unwind into the C interpreter, so it is turned into a Python error
    // here.
    try {
        ok = add_members(m);
    } catch (const vorn_core::Stop& s) {
        raise_internal_error(s.message);
    } catch (...) {
        raise_internal_error("unexpected native exception during module initialisation");
    }
    if (!ok) {
        Py_DECREF(m);
        return nullptr;
    }
    // One reference stays in g_module, the other goes to the caller.
    Py_INCREF(m);
    g_module = m;
    return m;
}
