#pragma once

// The generic binding layer of the extension module: argument matching, argument conversion
// by converter, borrow flags, the mapping of error values and stops to Python exceptions, and the
// wrappers that turn a plain C++ body into a CPython entry (method, static method, module
// function, constructor, property, representation).
//
// A class is a table of entries over this layer. For example, a Circuit method:
//
//     constexpr ArgSpec h_spec{"h", "Circuit", {"qubit"}};
//     constexpr ArgSpec to_qasm_spec{"to_qasm", "Circuit", {{"version", "\"2.0\""}}, "doc"};
//
//     PyObject* h_body(PyCircuit& self, std::uint64_t qubit) {
//         if (qubit >= self.value.n_qubits) return raise_value_error("...");
//         self.value.h(qubit);
//         Py_RETURN_NONE;
//     }
//
//     PyMethodDef circuit_methods[] = {
//         method_def<h_spec, Hold::Exclusive, &h_body, U64>(),
//         method_def<to_qasm_spec, Hold::Shared, &to_qasm_body, Default<Text>>(),
//         noargs_def<num_qubits_spec, Hold::Shared, &num_qubits_body>(),
//         static_def<from_qasm_spec, &from_qasm_body, Text>(),
//         {nullptr, nullptr, 0, nullptr},
//     };
//
// The docstring of each entry is built at compile time from its ArgSpec: the text signature
// block "to_qasm($self, version=\"2.0\")\n--\n\n" and then the ArgSpec's doc. A parameter
// with a default is optional and takes an optional converter (Default, OrNone); the others
// do not. Default gives the body the signature's default when the argument is absent.
//
// The wrapper matches the arguments against its ArgSpec, takes the hold on self, converts the
// arguments one at a time in parameter order (a TypeError of a conversion gets the prefix
// "argument '<name>': "), calls the body with the converted values, and releases everything,
// also on failure. A body returns a new reference, or nullptr with a Python error set
// (raise_value_error and friends return nullptr). A vorn_core::Stop thrown anywhere below
// becomes InternalError; std::bad_alloc becomes MemoryError.
//
// Bodies receive the converted values as lvalues, so a parameter may be taken by value, by
// reference or by const reference; Ref<W> (an instance held shared) only by reference.
//
// A converter is a struct with `using type = ...;` and
// `static bool convert(PyObject* obj, type& out)` that returns false with the Python error
// set. obj is nullptr only for an absent argument of converter OrNone (an absent Default one
// never reaches its converter). New converters (the matrix of Circuit.unitary) may be written
// next to their use with the same shape.
//
// A wrapper type W (PyCircuit, PyNoiseChannel, PySimulationResult) is laid out as
// PyObject_HEAD, then `value` (the wrapped value), then `BorrowFlag borrow`, and has
// `static constexpr const char* class_name` and `static PyTypeObject* type_object()` (the type,
// built on first call and kept by kept_type; borrowed, or nullptr with the error set).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/stop.hpp"

namespace vorn_python {

// ---------------------------------------------------------------------------------------------
// Borrow flag: 0 free, n shared holders, all bits set one exclusive holder.

class BorrowFlag {
public:
    static constexpr std::uintptr_t exclusive = ~std::uintptr_t{0};

    bool try_share();      // false when held exclusively
    void unshare();
    bool try_exclusive();  // false when held at all
    void unexclusive();
    std::uintptr_t load() const { return state_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uintptr_t> state_{0};
};

enum class Hold { None, Shared, Exclusive };

// One hold on a borrow flag, released when the guard goes.
class HoldGuard {
public:
    HoldGuard() = default;
    HoldGuard(const HoldGuard&) = delete;
    HoldGuard& operator=(const HoldGuard&) = delete;
    HoldGuard(HoldGuard&& o) noexcept : flag_(o.flag_), hold_(o.hold_) { o.flag_ = nullptr; }
    HoldGuard& operator=(HoldGuard&& o) noexcept;
    ~HoldGuard() { release(); }

    // Raises RuntimeError "Already mutably borrowed" (shared refused) or "Already borrowed"
    // (exclusive refused) and returns false when the hold cannot be taken.
    bool acquire(BorrowFlag& flag, Hold hold);
    void release();

private:
    BorrowFlag* flag_ = nullptr;
    Hold hold_ = Hold::None;
};

// ---------------------------------------------------------------------------------------------
// Owned Python reference.

class Owned {
public:
    Owned() = default;
    explicit Owned(PyObject* p) : p_(p) {}  // takes over a new reference (may be nullptr)
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Owned() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Releases the interpreter lock for its lifetime.
class WithoutGil {
public:
    WithoutGil() : state_(PyEval_SaveThread()) {}
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;
    ~WithoutGil() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// ---------------------------------------------------------------------------------------------
// Errors. Each raise_* sets the Python error and returns nullptr.

PyObject* raise_value_error(std::string_view message);
PyObject* raise_type_error(std::string_view message);
// InternalError with the stop's message (the report is already on fd 2).
PyObject* raise_internal_error(std::string_view message);
// TypeError "'<qualname of type(obj)>' object cannot be converted to '<expected>'".
PyObject* raise_downcast(PyObject* obj, const char* expected);

// The InternalError type: a direct BaseException subclass, created on first use. Borrowed.
PyObject* internal_error_type();

// Replaces a pending TypeError (exactly TypeError) by TypeError "argument '<name>': <message>",
// carrying over its cause; other pending errors stay as they are.
void prefix_type_error(const char* name);

// Text of a pending Python error ("TypeName: value"), which is cleared. For stop messages.
std::string describe_pending_error();

// Python str from UTF-8 text (invalid bytes replaced). New reference or nullptr.
PyObject* to_str(std::string_view text);

// Runs f and maps what escapes it: Stop to InternalError, bad_alloc to MemoryError, a failure
// without a Python error to SystemError. f returns a PyObject* (nullptr on failure).
template <class F>
PyObject* guarded(F&& f) noexcept;

// ---------------------------------------------------------------------------------------------
// Argument description and matching.

// One parameter: its name and, for an optional one, the text of its default as the signature
// shows it ("16", "None", "\"2.0\"").
struct Param {
    const char* name;
    const char* default_text = nullptr;

    constexpr Param(const char* n, const char* d = nullptr) : name(n), default_text(d) {}
};

// Everything Python sees of an entry's signature: the names the arguments are matched by, the
// defaults the text signature shows, and the docstring after the signature block. The wrappers
// build the docstring from it, so the shown signature cannot drift from the matched one.
struct ArgSpec {
    static constexpr std::size_t max_params = 6;

    const char* function;
    const char* class_name;  // nullptr for module functions
    std::array<const char*, max_params> params{};
    std::array<const char*, max_params> defaults{};
    std::size_t n_params = 0;
    std::size_t n_required = 0;  // the parameters before the first with a default
    const char* doc = "";

    constexpr ArgSpec(const char* fn, const char* cls, std::initializer_list<Param> ps,
                      const char* doc_text = "")
        : function(fn), class_name(cls), doc(doc_text) {
        for (const Param& p : ps) {
            if (n_params == max_params) throw "too many parameters";
            if (p.default_text == nullptr && n_params != n_required) {
                throw "a required parameter after an optional one";
            }
            params[n_params] = p.name;
            defaults[n_params] = p.default_text;
            if (p.default_text == nullptr) ++n_required;
            ++n_params;
        }
    }
};

// "run()" or "Circuit.h()".
std::string full_name(const ArgSpec& spec);

// Fills slots[0..n_params) with borrowed references (nullptr for an absent argument).
// Returns false with the matching TypeError set.
bool match_fastcall(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);
bool match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, PyObject** slots);

// ---------------------------------------------------------------------------------------------
// Converters.

// Unsigned 64-bit integer: int (or subclass) directly, anything else through __index__.
// Negative or >= 2**64: OverflowError.
struct U64 {
    using type = std::uint64_t;
    static bool convert(PyObject* obj, type& out);
    // A default as the signature shows it: decimal digits.
    static constexpr type read_default(std::string_view text) {
        if (text.empty()) throw "a number default needs digits";
        type v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') throw "a number default needs digits";
            v = v * 10 + static_cast<type>(c - '0');
        }
        return v;
    }
};

// Float: exact float unchanged, anything else through __float__ / __index__.
struct F64 {
    using type = double;
    static bool convert(PyObject* obj, type& out);
};

// Boolean: True/False, or a NumPy bool by its truth-value slot.
struct Bool {
    using type = bool;
    static bool convert(PyObject* obj, type& out);
    static constexpr type read_default(std::string_view text) {
        if (text == "True") return true;
        if (text == "False") return false;
        throw "a bool default is True or False";
    }
};

// Text: a str (or subclass) as UTF-8; the view lives as long as the argument object.
struct Text {
    using type = std::string_view;
    static bool convert(PyObject* obj, type& out);
    // A default as the signature shows it: the text in double quotes.
    static constexpr type read_default(std::string_view text) {
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
            throw "a text default is in double quotes";
        }
        return text.substr(1, text.size() - 2);
    }
};

// A sequence (not a str) of unsigned 64-bit integers, in iteration order.
struct U64List {
    using type = std::vector<std::uint64_t>;
    static bool convert(PyObject* obj, type& out);
};

// An instance of a wrapper type, held shared until the call ends.
template <class W>
struct Ref {
    W* obj = nullptr;
    HoldGuard hold;

    W* operator->() const { return obj; }
    W& operator*() const { return *obj; }
};

template <class W>
struct Instance {
    using type = Ref<W>;
    static bool convert(PyObject* obj, type& out) {
        PyTypeObject* t = W::type_object();
        if (t == nullptr) return false;
        if (Py_TYPE(obj) != t) {
            raise_downcast(obj, W::class_name);
            return false;
        }
        W* w = reinterpret_cast<W*>(obj);
        if (!out.hold.acquire(w->borrow, Hold::Shared)) return false;
        out.obj = w;
        return true;
    }
};

// Optional argument where None also means absent: either gives nullopt.
template <class K>
struct OrNone {
    using type = std::optional<typename K::type>;
    static constexpr bool optional = true;
    static bool convert(PyObject* obj, type& out) {
        if (obj == nullptr || obj == Py_None) {
            out.reset();
            return true;
        }
        out.emplace();
        return K::convert(obj, *out);
    }
};

// Optional argument whose absent value is the default the signature shows, read from the
// ArgSpec's text when compiling, so that each default is written once; an explicit None
// goes to K (and usually fails). K needs read_default.
template <class K>
struct Default {
    using type = typename K::type;
    static constexpr bool optional = true;
    static bool convert(PyObject* obj, type& out) { return K::convert(obj, out); }
    static constexpr type read_default(std::string_view text) { return K::read_default(text); }
};

// ---------------------------------------------------------------------------------------------
// Wrapper objects.

// Allocates an instance of W's type owning `value`. New reference, or nullptr with the error set.
template <class W, class V>
PyObject* new_object(V&& value) {
    PyTypeObject* t = W::type_object();
    if (t == nullptr) return nullptr;
    PyObject* o = t->tp_alloc(t, 0);
    if (o == nullptr) return nullptr;
    W* w = reinterpret_cast<W*>(o);
    new (&w->value) decltype(w->value)(std::forward<V>(value));
    new (&w->borrow) BorrowFlag();
    return o;
}

template <class W>
void dealloc(PyObject* o) {
    W* w = reinterpret_cast<W*>(o);
    using V = decltype(w->value);
    w->value.~V();
    w->borrow.~BorrowFlag();
    PyTypeObject* t = Py_TYPE(o);
    t->tp_free(o);
    Py_DECREF(t);  // instances of heap types own a reference to their type
}

// tp_new of a class without a constructor: TypeError "No constructor defined for <name>".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

struct TypeSpec {
    const char* name;  // "builtins.Circuit"
    const char* doc;   // complete docstring (signature block included, when the class has one)
    Py_ssize_t basicsize;
    destructor dealloc;
    newfunc new_fn = nullptr;  // nullptr: no constructor
    reprfunc repr = nullptr;
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
};

// Builds a type object with the module's common properties: base object, default flags only
// (not subclassable, no instance dict, no GC, no weak references). New reference or nullptr.
PyTypeObject* make_type(const TypeSpec& spec);

// Adds value under name to the module and appends name to its __all__. Steals nothing.
bool add_to_module(PyObject* module, const char* name, PyObject* value);

// ---------------------------------------------------------------------------------------------
// Entry wrappers.

namespace detail {

template <class F>
struct body_traits;
template <class R, class S, class... A>
struct body_traits<R (*)(S&, A...)> {
    using self = S;
};

template <class K>
bool convert_one(const char* name, PyObject* obj, typename K::type& out) {
    if (K::convert(obj, out)) return true;
    prefix_type_error(name);
    return false;
}

template <class K>
struct is_default_t : std::false_type {};
template <class K>
struct is_default_t<Default<K>> : std::true_type {};

// Parameter I of Spec; an absent one with converter Default takes the signature's default.
template <const ArgSpec& Spec, std::size_t I, class K>
bool convert_param(PyObject* obj, typename K::type& out) {
    if constexpr (is_default_t<K>::value) {
        static constexpr typename K::type fallback = K::read_default(Spec.defaults[I]);
        if (obj == nullptr) {
            out = fallback;
            return true;
        }
    }
    return convert_one<K>(Spec.params[I], obj, out);
}

template <const ArgSpec& Spec, class... Converters, std::size_t... I>
bool convert_all(PyObject* const* slots, std::tuple<typename Converters::type...>& out,
                 std::index_sequence<I...>) {
    return (convert_param<Spec, I, Converters>(slots[I], std::get<I>(out)) && ...);
}

template <const ArgSpec& Spec, class... Converters>
bool convert_all(PyObject* const* slots, std::tuple<typename Converters::type...>& out) {
    return convert_all<Spec, Converters...>(slots, out, std::index_sequence_for<Converters...>{});
}

inline PyCFunction as_cfunction(void (*f)()) { return reinterpret_cast<PyCFunction>(f); }

template <class K>
constexpr bool is_optional = requires { K::optional; };

// One converter per parameter; exactly the parameters with a default take an optional one.
template <const ArgSpec& Spec, class... Converters>
constexpr bool converters_fit() {
    if (Spec.n_params != sizeof...(Converters)) return false;
    constexpr bool optional[] = {is_optional<Converters>..., false};
    for (std::size_t i = 0; i < Spec.n_params; ++i) {
        if (optional[i] != (i >= Spec.n_required)) return false;
    }
    return true;
}

// How the signature names the entry: methods show $self, a class shows its own name.
enum class Form { Method, Function, Class };

// Feeds put the docstring "<name>(<parameters>)\n--\n\n<doc>", the block Python reads as the
// text signature.
template <class Put>
constexpr void write_doc(const ArgSpec& spec, Form form, Put put) {
    auto text = [&put](const char* s) {
        while (*s != '\0') put(*s++);
    };
    text(form == Form::Class ? spec.class_name : spec.function);
    put('(');
    if (form == Form::Method) text(spec.n_params == 0 ? "$self" : "$self, ");
    for (std::size_t i = 0; i < spec.n_params; ++i) {
        if (i != 0) text(", ");
        text(spec.params[i]);
        if (spec.defaults[i] != nullptr) {
            put('=');
            text(spec.defaults[i]);
        }
    }
    text(")\n--\n\n");
    text(spec.doc);
}

// The docstring, built at compile time.
template <const ArgSpec& Spec, Form F>
struct Doc {
    static constexpr std::size_t size = [] {
        std::size_t n = 0;
        write_doc(Spec, F, [&n](char) { ++n; });
        return n;
    }();
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        std::size_t n = 0;
        write_doc(Spec, F, [&](char c) { out[n++] = c; });
        return out;
    }();
};

}  // namespace detail

// The docstring of a class whose constructor is described by Spec: "Circuit(n_qubits)\n--\n\n...".
template <const ArgSpec& Spec>
constexpr const char* class_doc() {
    return detail::Doc<Spec, detail::Form::Class>::text.data();
}

template <class F>
PyObject* guarded(F&& f) noexcept {
    PyObject* r = nullptr;
    try {
        r = f();
    } catch (const vorn_core::Stop& s) {
        return raise_internal_error(s.message);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        return raise_internal_error("unexpected native exception");
    }
    if (r == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return r;
}

// Method with parameters: Body(Self&, Converters::type&...).
template <const ArgSpec& Spec, Hold H, auto Body, class... Converters>
PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static_assert(detail::converters_fit<Spec, Converters...>(),
                  "one converter per parameter, optional ones for the parameters with a default");
    using Self = typename detail::body_traits<decltype(Body)>::self;
    return guarded([&]() -> PyObject* {
        PyObject* slots[sizeof...(Converters) + 1] = {};
        if (!match_fastcall(Spec, args, nargs, kwnames, slots)) return nullptr;
        Self& s = *reinterpret_cast<Self*>(self);
        HoldGuard hold;
        if (!hold.acquire(s.borrow, H)) return nullptr;
        std::tuple<typename Converters::type...> values;
        if (!detail::convert_all<Spec, Converters...>(slots, values)) return nullptr;
        return std::apply([&](auto&... v) { return Body(s, v...); }, values);
    });
}

// Method without parameters: Body(Self&).
template <Hold H, auto Body>
PyObject* noargs(PyObject* self, PyObject*) {
    using Self = typename detail::body_traits<decltype(Body)>::self;
    return guarded([&]() -> PyObject* {
        Self& s = *reinterpret_cast<Self*>(self);
        HoldGuard hold;
        if (!hold.acquire(s.borrow, H)) return nullptr;
        return Body(s);
    });
}

// Static method or module function: Body(Converters::type&...).
template <const ArgSpec& Spec, auto Body, class... Converters>
PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static_assert(detail::converters_fit<Spec, Converters...>(),
                  "one converter per parameter, optional ones for the parameters with a default");
    return guarded([&]() -> PyObject* {
        PyObject* slots[sizeof...(Converters) + 1] = {};
        if (!match_fastcall(Spec, args, nargs, kwnames, slots)) return nullptr;
        std::tuple<typename Converters::type...> values;
        if (!detail::convert_all<Spec, Converters...>(slots, values)) return nullptr;
        return std::apply([&](auto&... v) { return Body(v...); }, values);
    });
}

// Constructor (tp_new): Body(PyTypeObject*, Converters::type&...).
template <const ArgSpec& Spec, auto Body, class... Converters>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static_assert(detail::converters_fit<Spec, Converters...>(),
                  "one converter per parameter, optional ones for the parameters with a default");
    return guarded([&]() -> PyObject* {
        PyObject* slots[sizeof...(Converters) + 1] = {};
        if (!match_tuple(Spec, args, kwargs, slots)) return nullptr;
        std::tuple<typename Converters::type...> values;
        if (!detail::convert_all<Spec, Converters...>(slots, values)) return nullptr;
        return std::apply([&](auto&... v) { return Body(type, v...); }, values);
    });
}

// Property getter: Body(Self&).
template <Hold H, auto Body>
PyObject* property_get(PyObject* self, void*) {
    return noargs<H, Body>(self, nullptr);
}

// Property setter: converts the value first (named by Spec.params[0] in a TypeError), then
// takes the hold and calls Body(Self&, K::type&), which returns 0 or -1 with the error set.
// Deleting raises AttributeError "can't delete attribute".
template <const ArgSpec& Spec, Hold H, auto Body, class K>
int property_set(PyObject* self, PyObject* value, void*) {
    using Self = typename detail::body_traits<decltype(Body)>::self;
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    PyObject* r = guarded([&]() -> PyObject* {
        typename K::type v{};
        if (!detail::convert_one<K>(Spec.params[0], value, v)) return nullptr;
        Self& s = *reinterpret_cast<Self*>(self);
        HoldGuard hold;
        if (!hold.acquire(s.borrow, H)) return nullptr;
        if (Body(s, v) != 0) return nullptr;
        Py_RETURN_NONE;
    });
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

// Representation slot: Body(Self&).
template <Hold H, auto Body>
PyObject* repr(PyObject* self) {
    return noargs<H, Body>(self, nullptr);
}

// Method table entries; each docstring begins with the text signature block built from Spec.
template <const ArgSpec& Spec, Hold H, auto Body, class... Converters>
PyMethodDef method_def() {
    return {Spec.function,
            detail::as_cfunction(
                reinterpret_cast<void (*)()>(&method<Spec, H, Body, Converters...>)),
            METH_FASTCALL | METH_KEYWORDS, detail::Doc<Spec, detail::Form::Method>::text.data()};
}

// Property entries: plain docstring, no signature. Setter-less properties pass nullptr.
//     {"global_phase", &property_get<Hold::Shared, &get_body>,
//      &property_set<phase_spec, Hold::Exclusive, &set_body, F64>, "doc", nullptr}

template <const ArgSpec& Spec, Hold H, auto Body>
PyMethodDef noargs_def() {
    static_assert(Spec.n_params == 0, "a method without parameters");
    return {Spec.function, &noargs<H, Body>, METH_NOARGS,
            detail::Doc<Spec, detail::Form::Method>::text.data()};
}

template <const ArgSpec& Spec, auto Body, class... Converters>
PyMethodDef function_def() {
    return {Spec.function,
            detail::as_cfunction(
                reinterpret_cast<void (*)()>(&function<Spec, Body, Converters...>)),
            METH_FASTCALL | METH_KEYWORDS, detail::Doc<Spec, detail::Form::Function>::text.data()};
}

template <const ArgSpec& Spec, auto Body, class... Converters>
PyMethodDef static_def() {
    PyMethodDef def = function_def<Spec, Body, Converters...>();
    def.ml_flags |= METH_STATIC;
    return def;
}

// The module's type objects are built on first use and kept for the process (the module is
// imported once per process). Borrowed, or nullptr with the error set; a later call tries again.
template <const TypeSpec& Spec>
PyTypeObject* kept_type() {
    static PyTypeObject* type = nullptr;
    if (type == nullptr) type = make_type(Spec);
    return type;
}

}  // namespace vorn_python
