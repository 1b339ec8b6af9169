/*
 * Reaches NumPy's C functions through the pointer table that NumPy publishes in a capsule, and
 * uses them to wrap native buffers as arrays. The first successful call of api() imports NumPy and
 * keeps the table pointer in a global; the small accessors and vector_over go through it. In
 * vector_over the buffer changes hands in a fixed order: a scope guard holds it first, then a
 * Python owner object, which at last becomes the base of the array.
 */
#include "python/numpy.hpp"

#include <string>

namespace vorn_python::numpy {

namespace {

void** g_api = nullptr;

// One entry of the NumPy C API table: its index (stable since NumPy 1.7) and its type.
template <class T, int Index>
struct Slot {
    T in(void** table) const { return reinterpret_cast<T>(table[Index]); }
};

constexpr Slot<PyTypeObject*, 2> array_type_slot;
constexpr Slot<Descr* (*)(int), 45> descr_from_type_slot;
constexpr Slot<PyObject* (*)(PyTypeObject*, Descr*, int, const npy_intp*, const npy_intp*, void*,
                             int, PyObject*),
               94>
    new_from_descr_slot;
constexpr Slot<unsigned char (*)(Descr*, Descr*), 182> equiv_types_slot;
constexpr Slot<int (*)(PyObject*, PyObject*), 282> set_base_object_slot;

void** load() {
    Owned numpy(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    Owned version(PyObject_GetAttrString(numpy.get(), "__version__"));
    if (!version) return nullptr;
    Owned lib(PyImport_ImportModule("numpy.lib"));
    if (!lib) return nullptr;
    Owned numpy_version(PyObject_GetAttrString(lib.get(), "NumpyVersion"));
    if (!numpy_version) return nullptr;
    Owned parsed(PyObject_CallOneArg(numpy_version.get(), version.get()));
    if (!parsed) return nullptr;
    Owned major_obj(PyObject_GetAttrString(parsed.get(), "major"));
    if (!major_obj) return nullptr;
    std::uint64_t major = 0;
    if (!U64::convert(major_obj.get(), major)) return nullptr;
    if (major > 255) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return nullptr;
    }
    // NumPy 2 renamed numpy.core to numpy._core: version 1.26 gives major 1 and the old path, 2.0
    // gives major 2 and the new one.
    const char* core = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
    Owned multiarray(PyImport_ImportModule(core));
    if (!multiarray) return nullptr;
    Owned capsule(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    if (!capsule) return nullptr;
    if (!PyCapsule_CheckExact(capsule.get())) {
        raise_downcast(capsule.get(), "PyCapsule");
        return nullptr;
    }
    // PyCapsule_GetPointer demands a matching name; handing back the capsule's own name makes it
    // match whatever that name is.
    void* table = PyCapsule_GetPointer(capsule.get(), PyCapsule_GetName(capsule.get()));
    if (table == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "the capsule holds no pointer");
        return nullptr;
    }
    return static_cast<void**>(table);
}

// Frees a buffer unless it was handed on.
struct BufferGuard {
    void* buffer;
    std::size_t n;
    void (*release)(void*, std::size_t, std::size_t);
    ~BufferGuard() {
        if (buffer != nullptr) release(buffer, n, n);
    }
};

// ---------------------------------------------------------------------------------------------
// BufferOwner: owns the buffer behind an output array.

struct BufferOwner {
    // Objects come zero-filled from tp_alloc and no C++ constructor runs, so vector_over sets each
    // field by hand. A null address means there is nothing to free.
    PyObject_HEAD
    void* address;
    std::size_t length;
    std::size_t capacity;
    void (*release)(void*, std::size_t, std::size_t);
};

void buffer_owner_dealloc(PyObject* o) {
    BufferOwner* b = reinterpret_cast<BufferOwner*>(o);
    if (b->address != nullptr) b->release(b->address, b->length, b->capacity);
    b->address = nullptr;
    // An instance of a heap type holds a reference to its type. The type is read before tp_free
    // ends the object's memory, and released last because tp_free is looked up in it.
    PyTypeObject* t = Py_TYPE(o);
    t->tp_free(o);
    Py_DECREF(t);
}

constexpr TypeSpec buffer_owner_spec{
    "builtins.BufferOwner",
    "Keeps a buffer on the Python heap alive for as long as a NumPy array uses it.",
    sizeof(BufferOwner), &buffer_owner_dealloc};

}  // namespace

void** api() {
    if (g_api == nullptr) {
        void** table = load();
        if (table == nullptr) {
            vorn_core::stop("Failed to access NumPy array API capsule: " + describe_pending_error());
        }
        g_api = table;
    }
    return g_api;
}

PyTypeObject* array_type() { return array_type_slot.in(api()); }

Descr* descr_from_type(int type_number) { return descr_from_type_slot.in(api())(type_number); }

bool equiv_types(Descr* a, Descr* b) { return equiv_types_slot.in(api())(a, b) != 0; }

bool is_array(PyObject* obj) { return PyObject_TypeCheck(obj, array_type()) != 0; }

PyObject* vector_over(void* buffer, std::size_t n, std::size_t item_size, int type_number,
                      void (*release)(void*, std::size_t, std::size_t)) {
    // Stands before api() because that call can stop; the unwinding then frees the buffer.
    BufferGuard guard{buffer, n, release};
    void** table = api();

    PyTypeObject* owner_type = kept_type<buffer_owner_spec>();
    PyObject* owner = owner_type != nullptr ? owner_type->tp_alloc(owner_type, 0) : nullptr;
    if (owner == nullptr) {
        vorn_core::stop("failed to create the BufferOwner of an array: " +
                        describe_pending_error());
    }
    BufferOwner* b = reinterpret_cast<BufferOwner*>(owner);
    b->address = guard.buffer;
    b->length = n;
    b->capacity = n;
    b->release = release;
    guard.buffer = nullptr;  // the owner frees it from here on

    Descr* descr = descr_from_type_slot.in(table)(type_number);
    if (descr == nullptr) {
        // The owner holds the buffer by now, so dropping it frees both.
        Py_DECREF(owner);
        return nullptr;
    }
    const npy_intp dims[1] = {static_cast<npy_intp>(n)};
    // Strides count bytes: with item_size 8, elements 0, 1 and 2 lie at offsets 0, 8 and 16.
    const npy_intp strides[1] = {static_cast<npy_intp>(item_size)};
    // Steals the descriptor.
    PyObject* array = new_from_descr_slot.in(table)(array_type_slot.in(table), descr, 1, dims,
                                                    strides, b->address, array_writeable, nullptr);
    if (array == nullptr) {
        Py_DECREF(owner);
        return nullptr;
    }
    // Steals the owner, also on failure.
    if (set_base_object_slot.in(table)(array, owner) < 0) {
        // The reference to the owner is already spent, so only the array is dropped; dropping the
        // owner as well would release it twice.
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

}  // namespace vorn_python::numpy
