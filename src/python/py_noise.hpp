#pragma once

#include "core/noise.hpp"
#include "python/binding.hpp"

namespace vorn_python {

// The object behind a Python NoiseChannel; immutable, every operation holds it shared.
// Circuit.add_noise takes it as Instance<PyNoiseChannel> and copies `value`.
struct PyNoiseChannel {
    PyObject_HEAD
    vorn_core::NoiseChannel value;
    BorrowFlag borrow;

    static constexpr const char* class_name = "NoiseChannel";
    static PyTypeObject* type_object();
};

// Built on the first call and kept; borrowed, or nullptr with the error set.
PyTypeObject* noise_channel_type();

inline PyTypeObject* PyNoiseChannel::type_object() { return noise_channel_type(); }

}  // namespace vorn_python
