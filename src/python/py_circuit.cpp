// The Python class Circuit: a table of entries over the binding layer. Every builder checks
// its qubits here first, with messages of its own, so the simulator's own range stops are
// never reached from Python.

#include "python/py_circuit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/complex.hpp"
#include "core/gates.hpp"
#include "core/numtext.hpp"
#include "python/numpy.hpp"
#include "python/py_noise.hpp"
#include "qasm/ast.hpp"
#include "qasm/error.hpp"
#include "qasm/exporter.hpp"
#include "qasm/qasm.hpp"
#include "simulator/circuit.hpp"
#include "simulator/instruction.hpp"
#include "transpiler/decompose.hpp"
#include "transpiler/peephole.hpp"
#include "transpiler/validate.hpp"

namespace vorn_python {

namespace {

using vorn_core::Gate;
using vorn_simulator::Circuit;
using vorn_simulator::Instruction;
using vorn_simulator::Targets;
using Kind = vorn_core::Gate::Kind;

// ---------------------------------------------------------------------------------------------
// Argument checks.

// "{name}: {label} {qubit} 가 범위를 벗어남 (n_qubits={n})"; false with ValueError set.
bool check_range(std::uint64_t n_qubits, std::uint64_t qubit, const char* name,
                 const char* label) {
    // Valid indices run from 0 to n_qubits - 1, so with n_qubits 3 the index 3 is refused, and
    // with n_qubits 0 every index is.
    if (qubit < n_qubits) return true;
    raise_value_error(vorn_core::cat(name, ": ", label, ' ', qubit, " 가 범위를 벗어남 (n_qubits=",
                                     n_qubits, ')'));
    return false;
}

// Gates, measure and unitary use this label; reset and add_noise go through check_target, whose
// message says "qubit" alone. The test itself is the same.
bool check_q(std::uint64_t n_qubits, std::uint64_t qubit, const char* name) {
    return check_range(n_qubits, qubit, name, "qubit 인덱스");
}

// Range first for every entry, then distinctness, so an index out of range always wins.
template <std::size_t N>
bool check_qs(std::uint64_t n_qubits, const std::uint64_t (&qubits)[N], const char* name) {
    for (std::uint64_t q : qubits) {
        if (!check_q(n_qubits, q, name)) return false;
    }
    // Each pair is compared once, for three qubits (0,1), (0,2) and (1,2). With n_qubits 3, the
    // qubits {1, 1, 5} never get this far, because the loop above has already refused 5. The
    // message prints the whole list, so it does not matter which pair was found.
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (qubits[i] != qubits[j]) continue;
            raise_value_error(
                vorn_core::cat(name, ": 큐비트 인덱스가 중복됨 (", vorn_core::in_list(qubits), ')'));
            return false;
        }
    }
    return true;
}

// The model's own checks, tested first so that its stops are never reached from Python.
bool check_model(const std::string& error) {
    // The model's check functions answer with a message, and an empty one means no objection. A
    // caller must return nullptr on false, since the ValueError is set by then.
    if (error.empty()) return true;
    raise_value_error(error);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Constructor.

constexpr ArgSpec new_spec{"__new__", "Circuit", {"n_qubits"},
                           "Python에서 사용 가능한 양자 회로 클래스."};

PyObject* new_body(PyTypeObject*, std::uint64_t n_qubits) {
    return new_object<PyCircuit>(Circuit(n_qubits));
}

// ---------------------------------------------------------------------------------------------
// Gates.

using Builder1 = void (Circuit::*)(std::uint64_t);
using BuilderRot = void (Circuit::*)(std::uint64_t, double);
using Builder2 = void (Circuit::*)(std::uint64_t, std::uint64_t);
using Builder3 = void (Circuit::*)(std::uint64_t, std::uint64_t, std::uint64_t);

// Spec and the builder are template arguments, so each gate gets a plain function of its own that
// can stand in the method table, and Spec.function names the gate in error messages. The check
// comes before the builder, so a refused call leaves the circuit as it was.
template <const ArgSpec& Spec, Builder1 B>
PyObject* gate1(PyCircuit& self, std::uint64_t qubit) {
    if (!check_q(self.value.n_qubits, qubit, Spec.function)) return nullptr;
    (self.value.*B)(qubit);
    Py_RETURN_NONE;
}

// Python passes the angle first while the builders take the qubit first, so the two are swapped in
// the call: rx(0.5, 2) becomes rx(2, 0.5) on the model. Only the qubit is checked here.
template <const ArgSpec& Spec, BuilderRot B>
PyObject* rotation(PyCircuit& self, double theta, std::uint64_t qubit) {
    if (!check_q(self.value.n_qubits, qubit, Spec.function)) return nullptr;
    (self.value.*B)(qubit, theta);
    Py_RETURN_NONE;
}

// The qubits keep the order Python gave them. For cx that means control before target, as cx_spec
// names them. Besides the range, check_qs demands two different qubits.
template <const ArgSpec& Spec, Builder2 B>
PyObject* gate2(PyCircuit& self, std::uint64_t a, std::uint64_t b) {
    if (!check_qs(self.value.n_qubits, {a, b}, Spec.function)) return nullptr;
    (self.value.*B)(a, b);
    Py_RETURN_NONE;
}

// The braced list lets check_qs deduce its N, here 3, so the same check serves two and three
// qubits. For ccx the controls are a and b, for cswap the control is a.
template <const ArgSpec& Spec, Builder3 B>
PyObject* gate3(PyCircuit& self, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (!check_qs(self.value.n_qubits, {a, b, c}, Spec.function)) return nullptr;
    (self.value.*B)(a, b, c);
    Py_RETURN_NONE;
}

// A gate builder's entry: its name is the gate's Python name.
constexpr ArgSpec gate_spec(Kind kind, std::initializer_list<Param> params) {
    // Only the data pointer of the name is passed on, without its length, so the Python names in
    // the gate table must end in a null character.
    return ArgSpec{vorn_core::gate_info(kind).python.data(), "Circuit", params};
}

// The strings are the argument names for Python. Their number and order must agree with the
// converters given for the same spec in circuit_methods and with the parameters of the body
// function.
constexpr ArgSpec h_spec = gate_spec(Kind::H, {"qubit"});
constexpr ArgSpec x_spec = gate_spec(Kind::X, {"qubit"});
constexpr ArgSpec y_spec = gate_spec(Kind::Y, {"qubit"});
constexpr ArgSpec z_spec = gate_spec(Kind::Z, {"qubit"});
constexpr ArgSpec s_spec = gate_spec(Kind::S, {"qubit"});
constexpr ArgSpec sdg_spec = gate_spec(Kind::Sdg, {"qubit"});
constexpr ArgSpec t_spec = gate_spec(Kind::T, {"qubit"});
constexpr ArgSpec tdg_spec = gate_spec(Kind::Tdg, {"qubit"});
constexpr ArgSpec id_spec = gate_spec(Kind::Id, {"qubit"});
// Here the order matters most: "theta" pairs with F64 and "qubit" with U64 in circuit_methods, and
// rotation receives them in that order. Changing one of the three places alone would put a value
// under the wrong name.
constexpr ArgSpec rx_spec = gate_spec(Kind::Rx, {"theta", "qubit"});
constexpr ArgSpec ry_spec = gate_spec(Kind::Ry, {"theta", "qubit"});
constexpr ArgSpec rz_spec = gate_spec(Kind::Rz, {"theta", "qubit"});
constexpr ArgSpec cx_spec = gate_spec(Kind::CNOT, {"control", "target"});
constexpr ArgSpec cz_spec = gate_spec(Kind::CZ, {"qubit0", "qubit1"});
constexpr ArgSpec swap_spec = gate_spec(Kind::SWAP, {"qubit0", "qubit1"});
constexpr ArgSpec ccx_spec = gate_spec(Kind::Toffoli, {"ctrl1", "ctrl2", "target"});
constexpr ArgSpec cswap_spec = gate_spec(Kind::Fredkin, {"control", "target1", "target2"});

// ---------------------------------------------------------------------------------------------
// Measurement, reset, noise, condition.

constexpr ArgSpec measure_spec{"measure", "Circuit", {"qubit", "cbit"}};

// Both checks run before the circuit is touched. When qubit and cbit are both bad, the error
// speaks of the qubit. The classical bit is not compared with n_qubits; the model decides which
// index it cannot take.
PyObject* measure_body(PyCircuit& self, std::uint64_t qubit, std::uint64_t cbit) {
    if (!check_q(self.value.n_qubits, qubit, "measure")) return nullptr;
    if (!check_model(vorn_simulator::uncoverable_cbit_error("measure", cbit))) return nullptr;
    self.value.measure(qubit, cbit);
    Py_RETURN_NONE;
}

constexpr ArgSpec measure_all_spec{"measure_all", "Circuit", {}};

// There is no index to check, and the instruction stands for the whole register. Its qubits are
// only written out when instructions_body asks for them through range_list.
PyObject* measure_all_body(PyCircuit& self) {
    self.value.measure_all();
    Py_RETURN_NONE;
}

bool check_target(std::uint64_t n_qubits, std::uint64_t qubit, const char* name) {
    return check_range(n_qubits, qubit, name, "qubit");
}

constexpr ArgSpec reset_spec{"reset", "Circuit", {"qubit"},
                             "큐비트를 |0⟩ 상태로 리셋한다 (v0.4.5)."};

PyObject* reset_body(PyCircuit& self, std::uint64_t qubit) {
    if (!check_target(self.value.n_qubits, qubit, "reset")) return nullptr;
    self.value.reset(qubit);
    Py_RETURN_NONE;
}


constexpr ArgSpec add_noise_spec{
    "add_noise", "Circuit", {"channel", "qubit"},
    "단일 큐비트 노이즈 채널을 회로 명령 시퀀스에 추가한다 (v0.4 trajectory)."};

PyObject* add_noise_body(PyCircuit& self, Ref<PyNoiseChannel>& channel, std::uint64_t qubit) {
    // Only the qubit needs a test here, because the Instance converter in the method table deals
    // with the channel argument before the body runs.
    if (!check_target(self.value.n_qubits, qubit, "add_noise")) return nullptr;
    self.value.add_noise(channel->value, qubit);
    Py_RETURN_NONE;
}

constexpr ArgSpec c_if_last_spec{
    "c_if_last", "Circuit", {"cbit_indices", "value"},
    "마지막으로 추가한 게이트를 제자리에서 고전 조건으로 감싼다: `cbit_indices` 의 고전 비트들\n"
    "(k 번째 항목이 k 번째 비트) 이 이루는 값이 `value` 와 같을 때만 그 게이트가 실행된다.\n\n"
    "회로가 비어 있거나, 마지막 instruction 이 단일 게이트 적용이 아니거나, `cbit_indices` 가\n"
    "비어 있거나 64 개를 넘으면 `ValueError` 를 던진다."};

PyObject* c_if_last_body(PyCircuit& self, std::vector<std::uint64_t>& cbit_indices,
                         std::uint64_t value) {
    Circuit& c = self.value;
    // Has to come first: back() below and the max_element dereference after it are undefined on an
    // empty circuit and an empty list, and both rely on this check having refused those cases.
    if (!check_model(vorn_simulator::c_if_last_error(c, cbit_indices.size()))) return nullptr;
    if (!c.instructions.back().is<Instruction::ApplyGate>()) {
        return raise_value_error(vorn_core::cat(
            "c_if_last: 마지막 instruction 이 단일 ApplyGate 가 아닙니다 (", c.instructions.back(), ')'));
    }
    // Testing the largest index is enough for the whole list, since the smaller ones lie below it:
    // for [3, 7, 1] only 7 is tested. It must be read before the list is moved into the model
    // below.
    const std::uint64_t top = *std::max_element(cbit_indices.begin(), cbit_indices.end());
    if (!check_model(vorn_simulator::uncoverable_cbit_error("c_if_last", top))) return nullptr;
    c.c_if_last(std::move(cbit_indices), value);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------------------------
// OpenQASM.

constexpr ArgSpec to_qasm_spec{
    "to_qasm", "Circuit", {{"version", "\"2.0\""}},
    "회로를 OpenQASM 문자열로 내보낸다. `version` 은 \"2.0\" (기본값) 또는 \"3.0\"."};

PyObject* to_qasm_body(PyCircuit& self, std::string_view& text) {
    vorn_qasm::QasmVersion v;
    // The match is exact and knows four spellings, so "2" works like "2.0" while "2.00" or a
    // version with a space around it ends in the ValueError. Each branch that goes on sets v,
    // which has no initial value.
    if (text == "2.0" || text == "2") {
        v = vorn_qasm::QasmVersion::V2;
    } else if (text == "3.0" || text == "3") {
        v = vorn_qasm::QasmVersion::V3;
    } else {
        return raise_value_error(vorn_core::cat(
            "to_qasm: version 은 '2.0' 또는 '3.0' 이어야 합니다 (입력: ", vorn_core::in_quotes(text), ')'));
    }
    const std::string out = vorn_qasm::exporter::circuit_to_qasm(self.value, v);
    return to_str(out);
}

constexpr ArgSpec from_qasm_spec{
    "from_qasm", "Circuit", {"qasm"},
    "OpenQASM 2.0 / 3.0 텍스트를 파싱해 `Circuit` 을 만든다. 버전은 헤더 줄\n"
    "(\"OPENQASM 2.0;\" 또는 \"OPENQASM 3.0;\") 로 인식한다.\n\n"
    "프론트엔드가 지원하지 않는 구문이나 잘못된 입력은 `ValueError` 가 된다."};

PyObject* from_qasm_body(std::string_view qasm) {
    // Bad input comes back as a result value, not as an exception, so ok() must be asked before
    // value(). On success the circuit is moved out of the result into the new Python object.
    auto parsed = vorn_qasm::parse_qasm(qasm);
    if (!parsed.ok()) return raise_value_error(vorn_qasm::error::display(parsed.error()));
    return new_object<PyCircuit>(std::move(parsed).value());
}

// ---------------------------------------------------------------------------------------------
// Unitary.

// A NumPy array of two dimensions whose dtype is equivalent to complex128. The argument
// object outlives the call, so a borrowed pointer is enough.
struct ComplexMatrix {
    // What convert hands to the body: a borrowed pointer, so nothing here may release it.
    struct type {
        PyObject* array = nullptr;
    };
    // With the TypeError of the conversion set when obj is not such an array.
    static bool check(PyObject* obj) {
        // is_array has to be asked first, because fields() is a bare cast and nd means something
        // only on a real array. The question itself needs the NumPy table, so even a call with a
        // plain list as matrix loads NumPy.
        if (!numpy::is_array(obj) || numpy::fields(obj)->nd != 2) {
            raise_downcast(obj, "2-D complex128 ndarray");
            return false;
        }
        numpy::Descr* want = numpy::descr_from_type(numpy::npy_cdouble);
        if (want == nullptr) return false;
        // NumPy counts a complex128 of foreign byte order as not equivalent. That is what allows
        // entry() to copy the bytes straight into native doubles.
        const bool same = numpy::equiv_types(numpy::fields(obj)->descr, want);
        // The descriptor is a new reference. Releasing it before the result is looked at covers
        // both outcomes with one line.
        Py_DECREF(reinterpret_cast<PyObject*>(want));
        if (!same) {
            raise_downcast(obj, "2-D complex128 ndarray");
            return false;
        }
        return true;
    }
    static bool convert(PyObject* obj, type& out) {
        // out is written only after the check has passed, so a failed conversion leaves it null.
        if (!check(obj)) return false;
        out.array = obj;
        return true;
    }
};

// Entry (i, j) as NumPy indexes it, whatever the strides (views, transposes, negative steps).
vorn_core::Complex<double> entry(const numpy::ArrayFields& a, numpy::npy_intp i,
                                 numpy::npy_intp j) {
    // Strides count bytes and may be negative. A row-major 2×2 array has strides 32 and 16, which
    // puts entry (1, 0) at byte 32; its transpose has 16 and 32, which puts the same entry at byte
    // 16. No bounds are tested, so the caller must have checked the shape.
    const char* p = a.data + i * a.strides[0] + j * a.strides[1];
    double parts[2];
    // Copies 16 bytes, the real part first and the imaginary part after it.
    std::memcpy(parts, p, sizeof parts);  // the data need not be aligned
    return {parts[0], parts[1]};
}

constexpr ArgSpec unitary_spec{
    "unitary", "Circuit", {"matrix", "qubit", {"validate", "True"}},
    "임의의 2×2 유니타리 `matrix` 를 큐비트 `qubit` 에 적용한다. Z-Y-Z 분해의 네이티브\n"
    "시퀀스 Rz(δ); Ry(γ); Rz(β) 를 추가하고 위상 α 를 `global_phase` 에 더한다.\n\n"
    "`validate` 가 True (기본값) 이면 M·M† ≈ I (허용 오차 1e-10) 를 검사해 실패 시\n"
    "`ValueError` 를 던지고, False 이면 검사를 건너뛴다."};

PyObject* unitary_body(PyCircuit& self, ComplexMatrix::type& matrix, std::uint64_t qubit,
                       bool& validate) {
    // Converting the later arguments can run Python code (an __index__), which may have
    // changed the array's dtype, shape, strides or data since it was checked: check it again,
    // with the same error, and read only what this check saw.
    if (!ComplexMatrix::check(matrix.array)) {
        prefix_type_error("matrix");
        return nullptr;
    }
    const numpy::ArrayFields& a = *numpy::fields(matrix.array);
    // Two dimensions are certain at this point, so both lengths can be read. entry() below relies
    // on them being 2, as it reads the indices 0 and 1 on each axis.
    if (a.dimensions[0] != 2 || a.dimensions[1] != 2) {
        return raise_value_error(vorn_core::cat("unitary: matrix 는 2×2 여야 합니다 (입력 shape=[",
                                                a.dimensions[0], ", ", a.dimensions[1], "])"));
    }
    // Row by row, as Matrix2 is filled: the top row first. The values are copies, so nothing after
    // this line depends on the array any more.
    const vorn_core::Matrix2<double> m{entry(a, 0, 0), entry(a, 0, 1), entry(a, 1, 0),
                                       entry(a, 1, 1)};
    // With validate False the matrix goes on to the decomposition untested, and it is up to the
    // caller that it is unitary.
    if (validate) {
        auto checked = vorn_transpiler::validate::is_unitary_2x2(m, 1e-10);
        if (!checked.ok()) {
            std::string msg = "unitary: ";
            vorn_transpiler::display_text(msg, checked.error());
            return raise_value_error(msg);
        }
    }
    // The qubit comes last, so a call with both a bad matrix and a bad qubit reports the matrix.
    // All checks lie before append_unitary, and a refused call adds nothing to the circuit.
    if (!check_q(self.value.n_qubits, qubit, "unitary")) return nullptr;
    vorn_transpiler::decompose::append_unitary(self.value, m, qubit);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------------------------
// Peephole pass and inspection.

constexpr ArgSpec transpile_spec{
    "transpile", "Circuit", {{"max_iters", "16"}},
    "peephole 최적화 패스를 제자리에서 적용하고, 더 이상 바뀌지 않을 때까지 사용한\n"
    "패스 수를 반환한다."};

PyObject* transpile_body(PyCircuit& self, std::uint64_t& max_iters) {
    // The pass gets the instruction list alone and edits it in place; n_qubits and global_phase
    // are not handed over and stay as they are.
    const auto stats = vorn_transpiler::peephole::peephole_optimize(self.value.instructions, max_iters);
    return PyLong_FromUnsignedLongLong(stats.iterations);
}

constexpr ArgSpec num_qubits_spec{"num_qubits", "Circuit", {}};
constexpr ArgSpec has_dynamic_spec{
    "has_dynamic", "Circuit", {},
    "Dynamic instruction (Reset / IfEq / 위치별 Measure) 가 있는지 (v0.4.5)."};

PyObject* num_qubits_body(PyCircuit& self) {
    return PyLong_FromUnsignedLongLong(self.value.n_qubits);
}

PyObject* has_dynamic_body(PyCircuit& self) { return PyBool_FromLong(self.value.has_dynamic()); }

// A new list of n items, item i made by item(i); nullptr with the error set when one fails.
template <class F>
PyObject* list_of(std::size_t n, const F& item) {
    // PyList_New leaves the slots null, and PyList_SET_ITEM takes over each new reference. If
    // item(i) fails halfway, Owned drops the list together with the items stored so far; the slots
    // still null do no harm. The cast needs an n that fits Py_ssize_t, which range_list makes sure
    // of for its own count.
    Owned list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = item(i);
        if (v == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
}

PyObject* int_list(const Targets& values) {
    // The lambda borrows values only while list_of runs, so a temporary such as
    // int_list({m->qubit}) is fine.
    return list_of(values.size(),
                   [&](std::size_t i) { return PyLong_FromUnsignedLongLong(values[i]); });
}

PyObject* float_list(std::span<const double> values) {
    return list_of(values.size(), [&](std::size_t i) { return PyFloat_FromDouble(values[i]); });
}

// Lets callers write the values in braces; float_list({}) gives an empty list. The span refers to
// the array behind the braces, which lives until the calling expression ends.
PyObject* float_list(std::initializer_list<double> values) {
    return float_list(std::span<const double>(values.begin(), values.size()));
}

// The qubits 0..n-1 of a measure-all; an n that no list can hold is a MemoryError.
PyObject* range_list(std::uint64_t n) {
    // Tested before the cast, which would turn a huge n into a negative length. With 8-byte
    // pointers the largest n let through is 2^60 - 1, and the allocation itself may still fail for
    // smaller ones.
    if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*)))) {
        return PyErr_NoMemory();
    }
    return list_of(static_cast<std::size_t>(n),
                   [](std::size_t i) { return PyLong_FromUnsignedLongLong(i); });
}

PyObject* make_tuple(std::string_view name, PyObject* qubits, PyObject* params) {
    // Takes over both references at once, also when it fails. Callers can therefore nest the list
    // builders in the call: if one of them returned nullptr, the other list is released here and
    // the error that was set travels on.
    Owned q(qubits), p(params);
    if (!q || !p) return nullptr;
    Owned n(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!n) return nullptr;
    // PyTuple_Pack adds references of its own, so the three Owned objects still release theirs on
    // return.
    return PyTuple_Pack(3, n.get(), q.get(), p.get());
}

// One tuple, or nullptr with no error set for an instruction that has none.
PyObject* instruction_tuple(const Circuit& c, const Instruction& ins) {
    if (const auto* g = ins.get<Instruction::ApplyGate>()) {
        const Gate& gate = g->gate;
        const vorn_core::GateInfo& info = gate.info();
        // The array has three places whatever the gate, and info.params says how many count. For h
        // that is none and the list is empty, for rx it is one and the list is [theta].
        const std::array<double, 3> a = vorn_core::angles(gate);
        return make_tuple(info.python, int_list(g->targets),
                          float_list(std::span<const double>(a.data(), info.params)));
    }
    // The parameter list holds floats only, so classical bit 2 shows up as 2.0. A double keeps
    // such an index exact up to 2^53.
    if (const auto* m = ins.get<Instruction::Measure>()) {
        return make_tuple("measure", int_list({m->qubit}),
                          float_list({static_cast<double>(m->cbit)}));
    }
    // The instruction stores no qubits, which is why the circuit is passed in: with n_qubits 3 the
    // tuple is ("measure_all", [0, 1, 2], []).
    if (ins.is<Instruction::MeasureAll>()) {
        return make_tuple("measure_all", range_list(c.n_qubits), float_list({}));
    }
    if (const auto* r = ins.get<Instruction::Reset>()) {
        return make_tuple("reset", int_list({r->qubit}), float_list({}));
    }
    return nullptr;  // noise and conditioned gates have no tuple
}

constexpr ArgSpec instructions_spec{
    "instructions", "Circuit", {},
    "명령 시퀀스를 (name, qubits, params) 튜플의 리스트로 반환한다.\n\n"
    "- h, x, y, z, s, sdg, t, tdg, id: params []\n"
    "- rx, ry, rz: params [theta]\n"
    "- u: params [theta, phi, lambda]\n"
    "- cx, cz, swap, ccx, cswap: qubits 는 제어 큐비트가 먼저, params []\n"
    "- measure: qubits [qubit], params [cbit (float)]\n"
    "- measure_all: qubits [0, 1, …, n_qubits − 1], params []\n"
    "- reset: qubits [qubit], params []\n\n"
    "노이즈 채널과 조건부 게이트는 목록에 나오지 않는다."};

PyObject* instructions_body(PyCircuit& self) {
    const Circuit& c = self.value;
    // Counts first so that the list gets its final size at once. For h, a noise channel and cx the
    // count is 2.
    Py_ssize_t count = 0;
    for (const Instruction& ins : c.instructions) {
        if (!ins.is<Instruction::ApplyNoise>() && !ins.is<Instruction::IfEq>()) ++count;
    }
    Owned list(PyList_New(count));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const Instruction& ins : c.instructions) {
        // Must skip exactly the kinds the counting loop leaves out. A kind counted but skipped
        // here would leave a null slot in the list, and one stored but not counted would be
        // written past its end.
        if (ins.is<Instruction::ApplyNoise>() || ins.is<Instruction::IfEq>()) continue;
        PyObject* t = instruction_tuple(c, ins);
        // The kinds without a tuple were skipped above, so nullptr here means a failure with its
        // error set. For a kind that instruction_tuple does not know, Python would see a null
        // result without an error.
        if (t == nullptr) return nullptr;
        // The list takes over the reference, and i moves on only when a tuple is stored, so
        // skipped instructions leave no gap.
        PyList_SET_ITEM(list.get(), i++, t);
    }
    return list.release();
}

// ---------------------------------------------------------------------------------------------
// global_phase.

constexpr ArgSpec phase_spec{"global_phase", "Circuit", {"lambda"}};

PyObject* phase_get(PyCircuit& self) { return PyFloat_FromDouble(self.value.global_phase); }

// The value is stored as given, without reduction modulo 2π, so 7.0 reads back as 7.0. Returning 0
// is how a Python setter reports success.
int phase_set(PyCircuit& self, double value) {
    self.value.global_phase = value;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The type.


PyMethodDef circuit_methods[] = {
    method_def<h_spec, Hold::Exclusive, &gate1<h_spec, &Circuit::h>, U64>(),
    method_def<x_spec, Hold::Exclusive, &gate1<x_spec, &Circuit::x>, U64>(),
    method_def<y_spec, Hold::Exclusive, &gate1<y_spec, &Circuit::y>, U64>(),
    method_def<z_spec, Hold::Exclusive, &gate1<z_spec, &Circuit::z>, U64>(),
    method_def<s_spec, Hold::Exclusive, &gate1<s_spec, &Circuit::s>, U64>(),
    method_def<sdg_spec, Hold::Exclusive, &gate1<sdg_spec, &Circuit::sdg>, U64>(),
    method_def<t_spec, Hold::Exclusive, &gate1<t_spec, &Circuit::t>, U64>(),
    method_def<tdg_spec, Hold::Exclusive, &gate1<tdg_spec, &Circuit::tdg>, U64>(),
    method_def<id_spec, Hold::Exclusive, &gate1<id_spec, &Circuit::id>, U64>(),
    method_def<rx_spec, Hold::Exclusive, &rotation<rx_spec, &Circuit::rx>, F64, U64>(),
    method_def<ry_spec, Hold::Exclusive, &rotation<ry_spec, &Circuit::ry>, F64, U64>(),
    method_def<rz_spec, Hold::Exclusive, &rotation<rz_spec, &Circuit::rz>, F64, U64>(),
    method_def<cx_spec, Hold::Exclusive, &gate2<cx_spec, &Circuit::cx>, U64, U64>(),
    method_def<cz_spec, Hold::Exclusive, &gate2<cz_spec, &Circuit::cz>, U64, U64>(),
    method_def<swap_spec, Hold::Exclusive, &gate2<swap_spec, &Circuit::swap>, U64, U64>(),
    method_def<ccx_spec, Hold::Exclusive, &gate3<ccx_spec, &Circuit::ccx>, U64, U64, U64>(),
    method_def<cswap_spec, Hold::Exclusive, &gate3<cswap_spec, &Circuit::cswap>, U64, U64, U64>(),
    method_def<measure_spec, Hold::Exclusive, &measure_body, U64, U64>(),
    noargs_def<measure_all_spec, Hold::Exclusive, &measure_all_body>(),
    method_def<reset_spec, Hold::Exclusive, &reset_body, U64>(),
    method_def<add_noise_spec, Hold::Exclusive, &add_noise_body, Instance<PyNoiseChannel>, U64>(),
    method_def<c_if_last_spec, Hold::Exclusive, &c_if_last_body, U64List, U64>(),
    method_def<to_qasm_spec, Hold::Shared, &to_qasm_body, Default<Text>>(),
    static_def<from_qasm_spec, &from_qasm_body, Text>(),
    method_def<unitary_spec, Hold::Exclusive, &unitary_body, ComplexMatrix, U64, Default<Bool>>(),
    method_def<transpile_spec, Hold::Exclusive, &transpile_body, Default<U64>>(),
    noargs_def<num_qubits_spec, Hold::Shared, &num_qubits_body>(),
    noargs_def<has_dynamic_spec, Hold::Shared, &has_dynamic_body>(),
    noargs_def<instructions_spec, Hold::Shared, &instructions_body>(),
    {nullptr, nullptr, 0, nullptr},
};

// Reading is declared with Hold::Shared and writing with Hold::Exclusive, as in the method table,
// where the entries that change the circuit are the exclusive ones. The all-null entry ends the
// table. CPython keeps pointers into this array, so it needs static storage.
PyGetSetDef circuit_getset[] = {
    {"global_phase", &property_get<Hold::Shared, &phase_get>,
     &property_set<phase_spec, Hold::Exclusive, &phase_set, F64>,
     "회로의 누적된 글로벌 phase (라디안).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Ties the class together: class_doc and constructor both take new_spec, so the documented
// argument and the parsed one have a single source. U64 converts n_qubits before new_body runs.
constexpr TypeSpec circuit_type_spec{
    "builtins.Circuit",
    class_doc<new_spec>(),
    static_cast<Py_ssize_t>(sizeof(PyCircuit)),
    &dealloc<PyCircuit>,
    &constructor<new_spec, &new_body, U64>,
    nullptr,
    circuit_methods,
    circuit_getset,
};

}  // namespace

// A nullptr from here makes add_type fail, and with it the import of the module.
PyTypeObject* circuit_type() { return kept_type<circuit_type_spec>(); }

}  // namespace vorn_python
