// Any bytes at all must give a circuit, a QasmError or a stop; never a crash,
// a leak, a hang or a sanitizer report. A small circuit that comes back is
// exported in both versions too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/stop.hpp"
#include "qasm/error.hpp"
#include "qasm/exporter.hpp"
#include "qasm/qasm.hpp"

namespace {

bool exportable(const vorn_simulator::Circuit& c) {
    // Conditions on bits other than 0..n_cbits-1 stop the exporter by design.
    for (const auto& ins : c.instructions) {
        if (const auto* f = ins.get<vorn_simulator::Instruction::IfEq>()) {
            if (f->cbit_indices.size() != c.n_cbits) return false;
            for (std::size_t i = 0; i < f->cbit_indices.size(); ++i) {
                if (f->cbit_indices[i] != i) return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto r = vorn_qasm::parse_qasm(text);
        if (!r.ok()) {
            const std::string shown = vorn_qasm::error::display(r.error());
            if (shown.rfind("qasm ", 0) != 0) __builtin_trap();
            return 0;
        }
        const vorn_simulator::Circuit& c = r.value();
        // Small circuits only: the text of a huge register is large but valid.
        if (c.n_qubits > 4096 || c.instructions.size() > 4096 || !exportable(c)) return 0;
        for (auto v : {vorn_qasm::QasmVersion::V2, vorn_qasm::QasmVersion::V3}) {
            const std::string out = vorn_qasm::exporter::circuit_to_qasm(c, v);
            (void)out;
        }
    } catch (const vorn_core::Stop&) {
        // A stop is a legitimate outcome: size-0 register arguments, conditions
        // on 0 or more than 64 bits.
    }
    return 0;
}
