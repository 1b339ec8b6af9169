/*
 * Implements the module function run: it checks the precision name, simulates a copy of the
 * circuit with the GIL released, and wraps the outcome as a Python SimulationResult. The GIL is
 * given up only around the engine call, so argument errors and object creation happen while it is
 * held.
 */
#include <optional>
#include <string_view>

#include "core/numtext.hpp"
#include "python/py_circuit.hpp"
#include "python/py_result.hpp"
#include "simulator/engine.hpp"

namespace vorn_python {

namespace {

using vorn_simulator::Precision;

PyObject* run_body(Ref<PyCircuit>& circuit, std::uint64_t& shots,
                   std::optional<std::uint64_t>& seed, std::string_view& precision_text) {
    Precision precision;
    // The match is exact, so "F64" or an empty text is refused, and that happens before the
    // circuit is copied.
    if (precision_text == precision_name(Precision::F64)) {
        precision = Precision::F64;
    } else if (precision_text == precision_name(Precision::F32)) {
        precision = Precision::F32;
    } else {
        return raise_value_error("precision 은 'f32' 또는 'f64' 여야 합니다 (입력: " +
                                 vorn_core::quoted(precision_text) + ")");
    }

    // The engine works on a copy taken under the lock; the Python circuit stays held shared.
    std::optional<vorn_simulator::Circuit> copy(circuit->value);
    const vorn_simulator::ExecutionEngine engine{seed, precision};
    std::optional<vorn_simulator::SimulationResult> result;
    {
        WithoutGil unlocked;
        try {
            result.emplace(engine.run(*copy, shots));
        } catch (...) {
            // copy is declared outside the block, so without this reset unwinding would free it
            // only after the GIL is back, holding up other threads while a large circuit is
            // released.
            copy.reset();
            throw;
        }
        copy.reset();
    }
    return new_object<PySimulationResult>(std::move(*result));
}

// Names and defaults line up by position with run_body's parameters and the wrappers in run_def;
// change them together.
constexpr ArgSpec run_spec{
    "run", nullptr, {"circuit", {"shots", "1024"}, {"seed", "None"}, {"precision", "\"f64\""}},
    "회로 실행 함수.\n\n"
    "`precision` 으로 시뮬레이션 정밀도를 선택한다 (\"f64\" default, \"f32\" 옵션).\n"
    "f32 는 메모리 ~50% 절감과 SIMD 친화성을 제공하지만 정확도는 ~1e-6 수준.\n\n"
    "시뮬레이션 동안 인터프리터 락 (GIL) 을 해제한다. 병렬 게이트 적용이 락을 쥔 채로\n"
    "있으면 멀티스레드 Python 프로그램의 다른 스레드가 모두 막히기 때문이다."};

PyMethodDef run_def =
    function_def<run_spec, &run_body, Instance<PyCircuit>, Default<U64>, OrNone<U64>,
                 Default<Text>>();

}  // namespace

PyMethodDef* run_method_def() { return &run_def; }

}  // namespace vorn_python
