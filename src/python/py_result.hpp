#pragma once

#include "python/binding.hpp"
#include "simulator/engine.hpp"

namespace vorn_python {

// The object behind a Python SimulationResult: the engine's result, moved in by run().
struct PySimulationResult {
    PyObject_HEAD
    vorn_simulator::SimulationResult value;
    BorrowFlag borrow;

    static constexpr const char* class_name = "SimulationResult";
    static PyTypeObject* type_object();
};

// Built on the first call and kept; borrowed, or nullptr with the error set.
PyTypeObject* simulation_result_type();

inline PyTypeObject* PySimulationResult::type_object() { return simulation_result_type(); }

// The method definition of the module function run (py_run.cpp).
PyMethodDef* run_method_def();

}  // namespace vorn_python
