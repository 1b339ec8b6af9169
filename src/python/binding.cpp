/*
 * Matches the arguments of a Python call to parameter slots, converts them to C++ values and
 * guards wrapped objects with a counting borrow flag. The matchers fill a zeroed slot array with
 * borrowed references, positional arguments first, then keywords through place_keyword, and finish
 * with check_missing; the converters then read single slots. Failure travels as a false or nullptr
 * return with the interpreter's pending error set, so a helper that formats a message must neither
 * lose that error nor leave a stray one behind. HoldGuard pairs each successful try_share or
 * try_exclusive with its matching release. The last part builds the type objects and registers
 * names in the module.
 */
#include "python/binding.hpp"

#include <cstring>
#include <string>

#include "core/numtext.hpp"

namespace vorn_python {

using vorn_core::cat;

// ---------------------------------------------------------------------------------------------
// Borrow flag

bool BorrowFlag::try_share() {
    std::uintptr_t cur = state_.load(std::memory_order_relaxed);
    for (;;) {
        // A count of exclusive - 1 takes no further holder: one more would read as exclusive.
        if (cur >= exclusive - 1) return false;
        // The weak exchange may fail without a real conflict. A failure reloads cur, so the next
        // round repeats the limit check on the fresh count. Acquire pairs with the release in
        // unshare and unexclusive, which makes the previous holder's writes visible here.
        if (state_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
}

// Call this only after a successful try_share: on a free flag, 0 - 1 wraps to all bits set, which
// reads as an exclusive hold.
void BorrowFlag::unshare() { state_.fetch_sub(1, std::memory_order_release); }

bool BorrowFlag::try_exclusive() {
    std::uintptr_t expected = 0;
    // Succeeds only from 0, so a single shared holder is enough to refuse. The strong form matters
    // because there is no retry: a spurious failure would be reported to Python as a borrow
    // conflict.
    return state_.compare_exchange_strong(expected, exclusive, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

// Stores 0 outright instead of subtracting, so only the exclusive holder may call it; with shared
// holders present it would erase their counts.
void BorrowFlag::unexclusive() { state_.store(0, std::memory_order_release); }

HoldGuard& HoldGuard::operator=(HoldGuard&& o) noexcept {
    if (this != &o) {
        // The hold this guard already has must be given back before flag_ is overwritten, or its
        // flag would stay taken for good.
        release();
        flag_ = o.flag_;
        hold_ = o.hold_;
        // A null flag_ alone marks a guard as empty, so the source's destructor does nothing and
        // the hold is released once.
        o.flag_ = nullptr;
    }
    return *this;
}

bool HoldGuard::acquire(BorrowFlag& flag, Hold hold) {
    // The old hold goes first, even if the new one is then refused. This lets one guard change
    // from shared to exclusive on the same flag without blocking itself.
    release();
    switch (hold) {
        case Hold::None:
            // flag_ stays null here, so the later release has nothing to undo.
            return true;
        case Hold::Shared:
            if (!flag.try_share()) {
                PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
                return false;
            }
            break;
        case Hold::Exclusive:
            if (!flag.try_exclusive()) {
                PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
                return false;
            }
            break;
    }
    // Recorded only after the flag was really taken; the refusing paths above leave the guard
    // empty, and its destructor then cannot release another holder's count.
    flag_ = &flag;
    hold_ = hold;
    return true;
}

void HoldGuard::release() {
    if (flag_ == nullptr) return;
    if (hold_ == Hold::Shared) {
        flag_->unshare();
    } else if (hold_ == Hold::Exclusive) {
        flag_->unexclusive();
    }
    flag_ = nullptr;
    hold_ = Hold::None;
}

// ---------------------------------------------------------------------------------------------
// Errors

PyObject* to_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

namespace {

PyObject* raise_with(PyObject* type, std::string_view message) {
    PyObject* s = to_str(message);
    // The error from the failed string creation stays pending in place of the intended one, so the
    // caller still returns nullptr with an error set.
    if (s == nullptr) return nullptr;
    PyErr_SetObject(type, s);
    // PyErr_SetObject takes its own reference, so the one from to_str has to be dropped here.
    Py_DECREF(s);
    return nullptr;
}

constexpr const char* internal_error_doc =
    "\n"
    "Raised when the native code of the simulator stops on an internal error.\n"
    "\n"
    "Like SystemExit, this exception derives from BaseException rather than Exception,\n"
    "so it will usually propagate all the way through the stack and end the interpreter.\n";

}  // namespace

PyObject* raise_value_error(std::string_view message) {
    return raise_with(PyExc_ValueError, message);
}

PyObject* raise_type_error(std::string_view message) {
    return raise_with(PyExc_TypeError, message);
}

PyObject* internal_error_type() {
    // Kept like the module's other types (kept_type).
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("vorn_runtime.InternalError", internal_error_doc,
                                         PyExc_BaseException, nullptr);
    }
    // Borrowed: the static keeps the reference. After a failed creation it is still nullptr, so
    // the next call tries again.
    return type;
}

PyObject* raise_internal_error(std::string_view message) {
    PyObject* type = internal_error_type();
    if (type == nullptr) return nullptr;
    return raise_with(type, message);
}

namespace {

// The UTF-8 text of a str, taking over the new reference `text` (nullptr after a failed
// call); `fallback` when there is no text. Clears any error on the way.
std::string text_or(PyObject* text, const char* fallback) {
    std::string out = fallback;
    if (text != nullptr) {
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(text, &len);
        // Assigning with the length keeps embedded zero bytes. A str with lone surrogates has no
        // UTF-8 form; s is then nullptr and the fallback stays.
        if (s != nullptr) out.assign(s, static_cast<std::size_t>(len));
        Py_DECREF(text);
    }
    PyErr_Clear();
    return out;
}

}  // namespace

// expected is only a label for the message, not a type that is looked up. An int given to
// Text::convert yields "'int' object cannot be converted to 'PyString'".
PyObject* raise_downcast(PyObject* obj, const char* expected) {
    const std::string name =
        text_or(PyType_GetQualName(Py_TYPE(obj)), "<failed to extract type name>");
    std::string msg = "'" + name + "' object cannot be converted to '" + expected + "'";
    return raise_type_error(msg);
}

void prefix_type_error(const char* name) {
    if (!PyErr_Occurred()) return;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // Compares by identity, so subclasses of TypeError also pass through unchanged. PyErr_Fetch
    // cleared the error and handed over three references, which PyErr_Restore takes back.
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, tb);
        return;
    }
    // A fetched value may still be a bare string or nullptr; normalizing makes it an exception
    // instance, which PyException_GetCause needs.
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    if (text == nullptr) {
        // Keep the original error rather than lose it.
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return;
    }
    // Must be read before value is released below. The result is a new reference, so the early
    // returns have to drop it.
    PyObject* cause = value != nullptr ? PyException_GetCause(value) : nullptr;
    // For name "qubit" and the text "bad value" this gives "argument 'qubit': bad value".
    PyObject* msg = PyUnicode_FromFormat("argument '%s': %U", name, text);
    Py_DECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    // From here on the original error is gone; a failed allocation leaves its own error pending
    // instead.
    if (msg == nullptr) {
        Py_XDECREF(cause);
        return;
    }
    // The instance is built by hand, rather than by passing the message to PyErr_SetObject, so
    // that the cause can be attached before it is raised.
    PyObject* err = PyObject_CallOneArg(PyExc_TypeError, msg);
    Py_DECREF(msg);
    if (err == nullptr) {
        Py_XDECREF(cause);
        return;
    }
    if (cause != nullptr) PyException_SetCause(err, cause);  // steals cause
    PyErr_SetObject(PyExc_TypeError, err);
    Py_DECREF(err);
}

std::string describe_pending_error() {
    std::string out;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Takes the error out of the interpreter, so the calls below run with none pending and the
    // caller finds it cleared.
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return "no Python error was set";
    PyErr_NormalizeException(&type, &value, &tb);
    auto append = [&out](PyObject* o) {
        if (o == nullptr) return;
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(o, &len);
        if (s != nullptr) {
            out.append(s, static_cast<std::size_t>(len));
        } else {
            // The failed encoding set a new error; it is cleared because this function must return
            // with none pending.
            PyErr_Clear();
            out += "<unprintable>";
        }
    };
    PyObject* name = PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type));
    if (name != nullptr) {
        append(name);
        Py_DECREF(name);
    } else {
        PyErr_Clear();
        out += "<unknown>";
    }
    if (value != nullptr) {
        PyObject* s = PyObject_Str(value);
        if (s != nullptr) {
            out += ": ";
            append(s);
            Py_DECREF(s);
        } else {
            // When str() of the value fails, the result is the type name alone, without the colon.
            PyErr_Clear();
        }
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Argument matching

std::string full_name(const ArgSpec& spec) {
    if (spec.class_name == nullptr) return cat(spec.function, "()");
    return cat(spec.class_name, '.', spec.function, "()");
}

namespace {

// Returns false so that the matchers can return its result directly. With n_required 1, n_params 2
// and given 3 the message ends "takes from 1 to 2 positional arguments but 3 were given".
bool too_many_positional(const ArgSpec& spec, Py_ssize_t given) {
    const std::string takes = spec.n_required == spec.n_params
                                  ? cat(spec.n_params)
                                  : cat("from ", spec.n_required, " to ", spec.n_params);
    raise_type_error(cat(full_name(spec), " takes ", takes, " positional arguments but ", given,
                         given == 1 ? " was" : " were", " given"));
    return false;
}

// Places one keyword argument. False with the TypeError set.
bool place_keyword(const ArgSpec& spec, PyObject* key, PyObject* value, PyObject** slots) {
    Py_ssize_t len = -1;
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    // A key that is not a str, or has no UTF-8 form, cannot match a parameter. Its error is
    // dropped and the unexpected-keyword message below is raised instead.
    if (name == nullptr) PyErr_Clear();
    if (name != nullptr) {
        for (std::size_t i = 0; i < spec.n_params; ++i) {
            const char* p = spec.params[i];
            // Lengths are compared first, so memcmp never reads past the parameter name and a
            // keyword with an embedded zero byte cannot match a shorter name.
            if (std::strlen(p) == static_cast<std::size_t>(len) &&
                std::memcmp(p, name, static_cast<std::size_t>(len)) == 0) {
                // A filled slot means a positional argument or an earlier keyword already supplied
                // this parameter. This works only because callers pass the array zeroed.
                if (slots[i] != nullptr) {
                    raise_type_error(
                        cat(full_name(spec), " got multiple values for argument '", p, '\''));
                    return false;
                }
                slots[i] = value;
                return true;
            }
        }
    }
    std::string fn = full_name(spec);
    PyObject* shown = PyObject_Str(key);
    if (shown == nullptr) return false;
    // The key goes in as a Python object through %U, so a name that cannot be encoded as UTF-8 can
    // still be shown.
    PyObject* msg =
        PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", fn.c_str(), shown);
    Py_DECREF(shown);
    if (msg == nullptr) return false;
    PyErr_SetObject(PyExc_TypeError, msg);
    Py_DECREF(msg);
    return false;
}

bool check_missing(const ArgSpec& spec, PyObject** slots) {
    std::vector<const char*> missing;
    // Required parameters come before optional ones, so the first n_required slots are enough; an
    // empty optional slot is left for its converter to handle.
    for (std::size_t i = 0; i < spec.n_required; ++i) {
        if (slots[i] == nullptr) missing.push_back(spec.params[i]);
    }
    if (missing.empty()) return true;
    std::string msg = cat(full_name(spec), " missing ", missing.size(), " required positional ",
                          missing.size() == 1 ? "argument" : "arguments", ": ");
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) {
            // Two names join as "'a' and 'b'", three as "'a', 'b', and 'c'".
            if (missing.size() == 2) {
                msg += " and ";
            } else if (i + 1 == missing.size()) {
                msg += ", and ";
            } else {
                msg += ", ";
            }
        }
        vorn_core::text(msg, '\'', missing[i], '\'');
    }
    raise_type_error(msg);
    return false;
}

}  // namespace

bool match_fastcall(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
    // Strips the flag bit that the vectorcall protocol may set in nargs, leaving the plain count.
    Py_ssize_t npos = PyVectorcall_NARGS(nargs);
    // Must come before the copy: slots has room for the declared parameters, and more positional
    // arguments would write past it.
    if (npos > static_cast<Py_ssize_t>(spec.n_params)) return too_many_positional(spec, npos);
    for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = args[i];
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            // Keyword values follow the positional ones in args. With npos 2, the first name in
            // kwnames belongs to args[2].
            if (!place_keyword(spec, PyTuple_GET_ITEM(kwnames, k), args[npos + k], slots)) {
                return false;
            }
        }
    }
    return check_missing(spec, slots);
}

bool match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, PyObject** slots) {
    Py_ssize_t npos = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (npos > static_cast<Py_ssize_t>(spec.n_params)) return too_many_positional(spec, npos);
    for (Py_ssize_t i = 0; i < npos; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        // Key and value are borrowed from kwargs, so the slots are valid only while the caller
        // keeps that dict and its contents alive.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!place_keyword(spec, key, value, slots)) return false;
        }
    }
    return check_missing(spec, slots);
}

// ---------------------------------------------------------------------------------------------
// Converters

bool U64::convert(PyObject* obj, type& out) {
    unsigned long long v = 0;
    if (PyLong_Check(obj)) {
        v = PyLong_AsUnsignedLongLong(obj);
    } else {
        // Accepts integer-like objects such as NumPy integers; a float has no __index__ and ends
        // in a TypeError.
        PyObject* index = PyNumber_Index(obj);
        if (index == nullptr) return false;
        v = PyLong_AsUnsignedLongLong(index);
        Py_DECREF(index);
    }
    // 2**64 - 1 is a valid input and equals the error marker, so only the pending error tells the
    // two apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

bool F64::convert(PyObject* obj, type& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    double v = PyFloat_AsDouble(obj);
    // -1.0 is both a legal value and the failure marker, hence the second test.
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

namespace {

// True when the attribute `attr` of o is a str equal to one of the texts.
bool attr_is(PyObject* o, const char* attr, std::initializer_list<const char*> texts) {
    PyObject* a = PyObject_GetAttrString(o, attr);
    if (a == nullptr) {
        // A missing attribute counts as no match; left pending, the error would surface later in
        // an unrelated call.
        PyErr_Clear();
        return false;
    }
    bool hit = false;
    if (PyUnicode_Check(a)) {
        for (const char* t : texts) {
            if (PyUnicode_CompareWithASCIIString(a, t) == 0) hit = true;
        }
    }
    Py_DECREF(a);
    return hit;
}

}  // namespace

bool Bool::convert(PyObject* obj, type& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    // The type is recognized by its module and name, so NumPy need not be imported or linked.
    // Other objects with a truth value, such as the int 1, fall through to the TypeError below.
    if (attr_is(t, "__module__", {"numpy"}) && attr_is(t, "__name__", {"bool_", "bool"})) {
        PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
        if (nm == nullptr || nm->nb_bool == nullptr) {
            PyObject* shown = PyObject_Str(t);
            if (shown == nullptr) return false;
            PyObject* msg = PyUnicode_FromFormat(
                "object of type '%U' does not define a '__bool__' conversion", shown);
            Py_DECREF(shown);
            if (msg != nullptr) {
                PyErr_SetObject(PyExc_TypeError, msg);
                Py_DECREF(msg);
            }
            return false;
        }
        int r = nm->nb_bool(obj);
        // A negative result means the slot raised, and that error is already pending.
        if (r < 0) return false;
        out = r != 0;
        return true;
    }
    raise_downcast(obj, "PyBool");
    return false;
}

bool Text::convert(PyObject* obj, type& out) {
    if (!PyUnicode_Check(obj)) {
        raise_downcast(obj, "PyString");
        return false;
    }
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
    if (s == nullptr) return false;
    // The view points into the UTF-8 buffer cached inside the str, so nothing is copied and the
    // argument must outlive it.
    out = std::string_view(s, static_cast<std::size_t>(len));
    return true;
}

bool U64List::convert(PyObject* obj, type& out) {
    out.clear();
    // A str passes the sequence check below, so it has to be refused before it.
    if (PyUnicode_Check(obj)) {
        raise_type_error("str 는 인덱스 목록으로 변환할 수 없습니다");
        return false;
    }
    // Sets and generators are refused here even though they can be iterated.
    if (!PySequence_Check(obj)) {
        raise_downcast(obj, "Sequence");
        return false;
    }
    // The length is only a hint (a sequence's __len__ may say anything), so it sizes the first
    // reservation within a small bound and the list grows as the items come.
    constexpr Py_ssize_t max_reserve = 1024;
    Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) {
        // A failing __len__ costs only the reservation; its error must be cleared or the final
        // check would report it as a failed iteration.
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(hint < max_reserve ? hint : max_reserve));
    }
    Owned it(PyObject_GetIter(obj));
    if (!it) return false;
    for (;;) {
        Owned item(PyIter_Next(it.get()));
        // PyIter_Next returns nullptr both at the end and on an error; the return after the loop
        // separates the two.
        if (!item) break;
        std::uint64_t v = 0;
        // Items converted so far remain in out, so a caller must not use the list after a false
        // return.
        if (!U64::convert(item.get(), v)) return false;
        out.push_back(v);
    }
    return !PyErr_Occurred();
}

// ---------------------------------------------------------------------------------------------
// Types and module attributes

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    const std::string name = text_or(PyType_GetName(type), "<unknown>");
    return raise_type_error("No constructor defined for " + name);
}

PyTypeObject* make_type(const TypeSpec& spec) {
    // At most seven entries are written: three fixed, three optional and the terminator.
    PyType_Slot slots[8];
    int n = 0;
    slots[n++] = {Py_tp_doc, const_cast<char*>(spec.doc)};
    slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)};
    // tp_new is set even without a constructor. Otherwise the type would inherit object's, and
    // Python could create instances whose value was never constructed, which dealloc would then
    // destroy.
    slots[n++] = {Py_tp_new, reinterpret_cast<void*>(spec.new_fn != nullptr ? spec.new_fn
                                                                             : &no_constructor)};
    if (spec.repr != nullptr) slots[n++] = {Py_tp_repr, reinterpret_cast<void*>(spec.repr)};
    // The method and property tables are referenced, not copied, so they must live as long as the
    // type.
    if (spec.methods != nullptr) slots[n++] = {Py_tp_methods, spec.methods};
    if (spec.getset != nullptr) slots[n++] = {Py_tp_getset, spec.getset};
    slots[n++] = {0, nullptr};
    PyType_Spec ts{spec.name, static_cast<int>(spec.basicsize), 0, Py_TPFLAGS_DEFAULT, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&ts));
}

bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    Owned all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ leads to a new list; other lookup errors go to the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Owned(PyList_New(0));
        if (!all) return false;
        // The module takes its own reference, so later appends through all change the list the
        // module holds.
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    } else if (!PyList_Check(all.get())) {
        raise_downcast(all.get(), "PyList");
        return false;
    }
    Owned key(PyUnicode_FromString(name));
    if (!key) return false;
    if (PyList_Append(all.get(), key.get()) < 0) return false;
    return PyObject_SetAttr(module, key.get(), value) == 0;
}

}  // namespace vorn_python
