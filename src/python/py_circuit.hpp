#pragma once

#include "python/binding.hpp"
#include "simulator/circuit.hpp"

namespace vorn_python {

// The object behind a Python Circuit. run() holds it shared for its whole call, the builder
// methods exclusively (see binding.hpp for the hold and wrapper conventions).
struct PyCircuit {
    PyObject_HEAD
    vorn_simulator::Circuit value;
    BorrowFlag borrow;

    static constexpr const char* class_name = "Circuit";
    static PyTypeObject* type_object();
};

// Builds the Circuit type object on the first call (docstring "Circuit(n_qubits)\n--\n\n...",
// constructor, method table, global_phase property) and keeps it for the process.
// Borrowed reference, or nullptr with the Python error set. Implemented in py_circuit.cpp.
PyTypeObject* circuit_type();

inline PyTypeObject* PyCircuit::type_object() { return circuit_type(); }

}  // namespace vorn_python
