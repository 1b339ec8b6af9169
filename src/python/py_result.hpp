#pragma once

#include <string_view>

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

// The precisions' names, as run's `precision` argument takes them and
// SimulationResult.precision gives them.
constexpr std::string_view precision_name(vorn_simulator::Precision p) {
    return p == vorn_simulator::Precision::F64 ? "f64" : "f32";
}

// Built on the first call and kept; borrowed, or nullptr with the error set.
PyTypeObject* simulation_result_type();

inline PyTypeObject* PySimulationResult::type_object() { return simulation_result_type(); }

// The method definition of the module function run (py_run.cpp).
PyMethodDef* run_method_def();

}  // namespace vorn_python
