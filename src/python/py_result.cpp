/*
 * Exposes a finished simulation to Python as a dict of counts, numpy arrays of amplitudes and
 * probabilities, and the precision's name. The stored result is a variant over the precisions, so
 * the accessors first resolve which one it holds, and the templates then pick the numpy dtype from
 * the element type. Dict and arrays are built anew on each call, so changes made to them in Python
 * don't reach the stored result.
 */
#include "python/py_result.hpp"

#include <cstring>
#include <memory>
#include <type_traits>

#include "python/numpy.hpp"

namespace vorn_python {

namespace {

using vorn_core::Complex;
using vorn_simulator::Counts;
using vorn_simulator::SimulationResult;
using vorn_simulator::TypedRun;

PyObject* counts_body(PySimulationResult& self) {
    // The explicit return type keeps this a reference into self; a deduced one would copy the
    // whole container.
    const Counts& counts =
        std::visit([](const auto& r) -> const Counts& { return r.counts; }, self.value.value);
    Owned dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, count] : counts) {
        Owned k(to_str(key));
        if (!k) return nullptr;
        Owned v(PyLong_FromUnsignedLongLong(count));
        if (!v) return nullptr;
        // PyDict_SetItem takes its own references, so k and v still drop theirs on each pass. On
        // an early return dict gives up the partly filled dictionary.
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return dict.release();
}

template <class T>
PyObject* statevector_of(const TypedRun<T>& r) {
    using C = Complex<T>;
    static_assert(sizeof(C) == 2 * sizeof(T), "complex layout is (re, im)");
    const auto& amps = r.statevector.amplitudes;
    const std::size_t n = amps.size();
    // The array needs memory of its own: 1,048,576 double amplitudes cost 16 MiB per call.
    std::unique_ptr<C[]> buf(new C[n]);
    // An empty vector's data() may be null, which memcpy must not receive even for zero bytes.
    if (n != 0) std::memcpy(buf.get(), amps.data(), n * sizeof(C));
    // The type number must match C, because numpy reads the raw buffer by it: 16 bytes per element
    // for double, 8 for float.
    constexpr int type = std::is_same_v<T, double> ? numpy::npy_cdouble : numpy::npy_cfloat;
    return numpy::vector_of<C>(std::move(buf), n, type);
}

template <class T>
PyObject* probabilities_of(const TypedRun<T>& r) {
    const auto& amps = r.statevector.amplitudes;
    const std::size_t n = amps.size();
    std::unique_ptr<T[]> buf(new T[n]);
    for (std::size_t i = 0; i < n; ++i) {
        const T re2 = amps[i].re * amps[i].re;
        const T im2 = amps[i].im * amps[i].im;
        // Squared magnitude in the run's own precision, with no rescaling: amplitudes 0.6 and 0.8i
        // give 0.36 and 0.64.
        buf[i] = re2 + im2;
    }
    constexpr int type = std::is_same_v<T, double> ? numpy::npy_double : numpy::npy_float;
    return numpy::vector_of<T>(std::move(buf), n, type);
}

PyObject* statevector_body(PySimulationResult& self) {
    return std::visit([](const auto& r) { return statevector_of(r); }, self.value.value);
}

PyObject* probabilities_body(PySimulationResult& self) {
    return std::visit([](const auto& r) { return probabilities_of(r); }, self.value.value);
}

PyObject* precision_body(PySimulationResult& self) {
    using vorn_simulator::Precision;
    // Whatever is not the F64 alternative is reported as f32, so a further precision would need
    // its own case here.
    const bool f64 = std::holds_alternative<SimulationResult::F64>(self.value.value);
    return to_str(precision_name(f64 ? Precision::F64 : Precision::F32));
}

constexpr ArgSpec counts_spec{"counts", "SimulationResult", {},
                              "측정 결과 counts를 dict로 반환한다."};
constexpr ArgSpec statevector_spec{
    "statevector", "SimulationResult", {},
    "실행이 끝난 최종 상태 벡터를 numpy 배열로 반환한다.\n\n"
    "dtype 은 시뮬레이션 정밀도를 따른다:\n"
    "- f64 경로 → `numpy.complex128`\n"
    "- f32 경로 → `numpy.complex64`"};
constexpr ArgSpec probabilities_spec{
    "probabilities", "SimulationResult", {},
    "확률 벡터를 numpy 배열로 반환한다.\n\n"
    "dtype 은 시뮬레이션 정밀도를 따른다 (`float64` / `float32`)."};

PyMethodDef methods[] = {
    noargs_def<counts_spec, Hold::Shared, &counts_body>(),
    noargs_def<statevector_spec, Hold::Shared, &statevector_body>(),
    noargs_def<probabilities_spec, Hold::Shared, &probabilities_body>(),
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes precision read-only from Python.
PyGetSetDef getset[] = {
    {"precision", &property_get<Hold::Shared, &precision_body>, nullptr,
     "시뮬레이션에 사용된 정밀도 (\"f32\" 또는 \"f64\").", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* doc =
    "Python에서 사용 가능한 시뮬레이션 결과 클래스.\n\n"
    "내부 `SimulationResult` 가 정밀도별 enum 이므로 statevector / probabilities 는\n"
    "정밀도에 따라 numpy `complex64`/`float32` (f32) 또는 `complex128`/`float64` (f64) 를 반환한다.";

constexpr TypeSpec type_spec{"builtins.SimulationResult", doc, sizeof(PySimulationResult),
                             &dealloc<PySimulationResult>, nullptr, nullptr, methods, getset};

}  // namespace

PyTypeObject* simulation_result_type() { return kept_type<type_spec>(); }

}  // namespace vorn_python
