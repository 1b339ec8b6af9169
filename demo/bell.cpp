// Builds the Bell state (|00> + |11>)/sqrt(2) with the gate kernels and prints the
// probability of each basis state.
#include <cstddef>
#include <cstdio>
#include <string>

#include "core/gates.hpp"
#include "core/numtext.hpp"
#include "core/operations.hpp"
#include "core/statevector.hpp"
#include "core/stop.hpp"

namespace {

int run() {
    using vorn_core::Gate;
    vorn_core::StateVector<double> state(2);
    vorn_core::operations::apply_single_qubit_gate(
        state, Gate::of(Gate::Kind::H).matrix_2x2<double>(), 0);
    vorn_core::operations::apply_controlled_gate(
        state, Gate::of(Gate::Kind::X).matrix_2x2<double>(), 0, 1);

    std::string out = "Bell state: H on qubit 0, then CNOT from qubit 0 to qubit 1\n";
    for (std::size_t i = 0; i < state.amplitudes.size(); ++i) {
        const auto a = state.amplitudes[i];
        const double p = a.re * a.re + a.im * a.im;
        // Qubit 1 first, as in counts keys.
        out += "|";
        for (std::size_t q = state.n_qubits; q-- > 0;) out += ((i >> q) & 1) ? '1' : '0';
        out += ">  probability ";
        vorn_core::write_plain(out, p);
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const vorn_core::Stop&) {
        return 1;  // the report is already on standard error
    }
}
