/*
 * Gives Python static constructors for noise channels, a printed form, and the type object that
 * carries them. A constructor's parsed double goes to the matching NoiseChannel factory, and wrap
 * turns the outcome into a Python object or a ValueError. Constructor names, parameter names and
 * the repr all draw on the same channel table, so they can't drift apart.
 */
#include "python/py_noise.hpp"

#include <string>

#include "core/numtext.hpp"

namespace vorn_python {

namespace {

using vorn_core::NoiseChannel;
using Made = vorn_core::Result<NoiseChannel, std::string>;

// The bodies pass their argument on without testing it; a value the factory refuses comes back as
// error text and is raised here.
PyObject* wrap(Made made) {
    if (!made.ok()) return raise_value_error(made.error());
    return new_object<PyNoiseChannel>(made.value());
}

PyObject* bit_flip_body(double& p) { return wrap(NoiseChannel::bit_flip(p)); }
PyObject* phase_flip_body(double& p) { return wrap(NoiseChannel::phase_flip(p)); }
PyObject* depolarizing_body(double& p) { return wrap(NoiseChannel::depolarizing(p)); }
PyObject* amplitude_damping_body(double& gamma) {
    return wrap(NoiseChannel::amplitude_damping(gamma));
}

PyObject* repr_body(PyNoiseChannel& self) {
    const vorn_core::NoiseInfo& info = self.value.info();
    return to_str(vorn_core::cat("NoiseChannel.", info.maker, '(', info.param, '=',
                                 vorn_core::in_plain(self.value.param), ')'));
}

// A constructor's entry: its name and its parameter's are the channel table's.
constexpr ArgSpec maker_spec(NoiseChannel::Family family, const char* doc) {
    // Evaluated at compile time because the specs serve as template arguments. Only the pointers
    // are passed on, so the table's texts must end in NUL.
    const vorn_core::NoiseInfo& info = vorn_core::noise_info(family);
    return ArgSpec{info.maker.data(), "NoiseChannel", {info.param.data()}, doc};
}

constexpr ArgSpec bit_flip_spec = maker_spec(
    NoiseChannel::Family::BitFlip,
    "Bit-flip 채널: 확률 `p` 로 X 게이트 적용. p ∈ [0, 1].");
constexpr ArgSpec phase_flip_spec = maker_spec(
    NoiseChannel::Family::PhaseFlip,
    "Phase-flip 채널: 확률 `p` 로 Z 게이트 적용. p ∈ [0, 1].");
// With p = 0.4 the text means 0.1 each for X, Y and Z, and 0.7 for no change.
constexpr ArgSpec depolarizing_spec = maker_spec(
    NoiseChannel::Family::Depolarizing,
    "Depolarizing 채널: X, Y, Z 를 각각 확률 p/4 로 적용 (확률 1 - 3p/4 로 "
    "아무것도 하지 않음). p ∈ [0, 1].");
constexpr ArgSpec amplitude_damping_spec = maker_spec(
    NoiseChannel::Family::AmplitudeDamping,
    "Amplitude-damping 채널: T1 (에너지 손실) 모델. γ ∈ [0, 1].");

// CPython keeps pointers into this table, so it must outlive the type; the null row marks its end.
PyMethodDef methods[] = {
    static_def<bit_flip_spec, &bit_flip_body, F64>(),
    static_def<phase_flip_spec, &phase_flip_body, F64>(),
    static_def<depolarizing_spec, &depolarizing_body, F64>(),
    static_def<amplitude_damping_spec, &amplitude_damping_body, F64>(),
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* doc =
    "단일 큐비트 노이즈 채널을 표현하는 Python 클래스 (v0.4).\n\n"
    "4 가지 표준 채널을 정적 컨스트럭터로 만든다. 모든 컨스트럭터는 파라미터\n"
    "범위 검증 (p ∈ [0, 1]) 후 `ValueError` 또는 인스턴스를 반환.\n\n"
    "Python 측 [`tavro_sim.NoiseModel`] 이 이 객체를 게이트 / 큐비트 필터와\n"
    "함께 묶어 회로에 적용한다.";

constexpr TypeSpec type_spec{"builtins.NoiseChannel", doc, sizeof(PyNoiseChannel),
                             &dealloc<PyNoiseChannel>, nullptr, &repr<Hold::Shared, &repr_body>,
                             methods};

}  // namespace

PyTypeObject* noise_channel_type() { return kept_type<type_spec>(); }

}  // namespace vorn_python
