#pragma once

// NumPy through its C API table alone, loaded lazily from the capsule
// numpy.core.multiarray._ARRAY_API (numpy._core for NumPy 2), so that the module imports and
// runs without NumPy. Only the few declarations the module needs are written here.
//
// For Circuit.unitary (reading a 2-D complex128 array): is_array, descr_from_type(cdouble),
// equiv_types, and the array fields (nd, dimensions, strides, data, descr) through fields().
// Every function that needs the table loads it first and stops (InternalError in Python) with
// "Failed to access NumPy array API capsule: ..." when NumPy cannot be reached.

#include "python/binding.hpp"

#include <cstddef>
#include <memory>

namespace vorn_python::numpy {

using npy_intp = Py_ssize_t;

constexpr int npy_float = 11;    // NPY_FLOAT
constexpr int npy_double = 12;   // NPY_DOUBLE
constexpr int npy_cfloat = 14;   // NPY_CFLOAT
constexpr int npy_cdouble = 15;  // NPY_CDOUBLE

constexpr int array_writeable = 0x0400;  // NPY_ARRAY_WRITEABLE

struct Descr;  // PyArray_Descr, opaque here

// The leading fields of a NumPy array object (PyArrayObject_fields), stable across 1.x and 2.x.
struct ArrayFields {
    PyObject_HEAD
    char* data;
    int nd;
    npy_intp* dimensions;
    npy_intp* strides;
    PyObject* base;
    Descr* descr;
    int flags;
    PyObject* weakreflist;
};

// The table of NumPy's C functions and types; loaded on the first call. Stops on failure, and
// a later call tries again.
void** api();

PyTypeObject* array_type();                // PyArray_Type
Descr* descr_from_type(int type_number);   // PyArray_DescrFromType: new reference
bool equiv_types(Descr* a, Descr* b);      // PyArray_EquivTypes
bool is_array(PyObject* obj);              // PyArray_Check (instances of subclasses too)
inline ArrayFields* fields(PyObject* array) { return reinterpret_cast<ArrayFields*>(array); }

// A new writeable 1-D array over the buffer, which a BufferOwner (the array's base) then owns
// and frees when the last view is gone. The buffer holds n elements of item size `item_size`
// and NumPy type `type_number`; release frees it. New reference, or nullptr with the error set;
// the buffer is freed on failure.
PyObject* vector_over(void* buffer, std::size_t n, std::size_t item_size, int type_number,
                      void (*release)(void* buffer, std::size_t length, std::size_t capacity));

template <class T>
void release_array(void* buffer, std::size_t, std::size_t) {
    delete[] static_cast<T*>(buffer);
}

// Hands a new[]-allocated buffer of n elements of T to a new array.
template <class T>
PyObject* vector_of(std::unique_ptr<T[]> buffer, std::size_t n, int type_number) {
    return vector_over(buffer.release(), n, sizeof(T), type_number, &release_array<T>);
}

}  // namespace vorn_python::numpy
