#!/usr/bin/env python3
"""A short tour of vorn from Python.

Usage: /usr/bin/python3 demo/demo.py <directory holding the built vorn_python module>

Every run uses a fixed seed, so the output is the same from one run to the next.
"""

import sys

USAGE = "usage: demo.py <module dir>"

BELL_SEED = 7
NOISY_SEED = 11
QASM_SEED = 5

QASM_PROGRAM = """\
OPENQASM 2.0;
include "qelib1.inc";

// A user gate: prepare a Bell pair on two qubits.
gate bell a, b {
  h a;
  cx a, b;
}

qreg q[3];
creg c[3];
bell q[0], q[1];
cx q[1], q[2];
barrier q;
measure q -> c;
"""


def heading(title):
    print()
    print(title)
    print("-" * len(title))


def basis_label(index, n_qubits):
    # Qubit n-1 is the leftmost digit, as in the counts keys.
    return "|" + format(index, "0{}b".format(n_qubits)) + ">"


def show_counts(counts):
    for key in sorted(counts):
        print("    {}: {}".format(key, counts[key]))
    print("    total: {}".format(sum(counts.values())))


def complex_text(z):
    # Print 0 for amplitudes that are zero up to rounding, so that -0 does not show up.
    re = 0.0 if abs(z.real) < 5e-7 else z.real
    im = 0.0 if abs(z.imag) < 5e-7 else z.imag
    return "{:+.6f} {} {:.6f}i".format(re, "-" if im < 0 else "+", abs(im))


def show_state(result, n_qubits):
    amplitudes = result.statevector()
    probabilities = result.probabilities()
    print("  state vector ({}, {} amplitudes):".format(amplitudes.dtype, len(amplitudes)))
    for i, a in enumerate(amplitudes):
        print("    {}  {}".format(basis_label(i, n_qubits), complex_text(a)))
    print("  probabilities ({}):".format(probabilities.dtype))
    for i, p in enumerate(probabilities):
        print("    {}  {:.6f}".format(basis_label(i, n_qubits), p))


def bell_pair(vp):
    heading("1. Bell pair: H(0), CX(0, 1), measure_all")
    c = vp.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.measure_all()
    result = vp.run(c, shots=1000, seed=BELL_SEED)
    print("  run(shots=1000, seed={}, precision=\"{}\")".format(BELL_SEED, result.precision))
    print("  counts:")
    show_counts(result.counts())
    show_state(result, c.num_qubits())


def noisy_circuit(vp):
    heading("2. Noisy circuit (one trajectory per shot)")
    damping = vp.NoiseChannel.amplitude_damping(0.3)
    depolarizing = vp.NoiseChannel.depolarizing(0.1)
    c = vp.Circuit(3)
    c.x(0)
    c.add_noise(damping, 0)
    c.h(1)
    c.cx(1, 2)
    c.add_noise(depolarizing, 1)
    c.add_noise(depolarizing, 2)
    for q in range(3):
        c.measure(q, q)
    print("  X(0), {} on q0".format(damping))
    print("  H(1), CX(1, 2), {} on q1 and q2".format(depolarizing))
    print("  measure q0, q1, q2 into c0, c1, c2")
    print("  without noise only 001 and 111 would occur (keys read c2 c1 c0)")
    result = vp.run(c, shots=1000, seed=NOISY_SEED)
    print("  run(shots=1000, seed={}) counts:".format(NOISY_SEED))
    show_counts(result.counts())


def qasm_import(vp):
    heading("3. OpenQASM 2.0 in: Circuit.from_qasm")
    for line in QASM_PROGRAM.splitlines():
        print("  | " + line)
    c = vp.Circuit.from_qasm(QASM_PROGRAM)
    print("  read {} qubits, {} instructions:".format(c.num_qubits(), len(c.instructions())))
    for name, qubits, params in c.instructions():
        print("    {} {}{}".format(name, qubits, " " + str(params) if params else ""))
    result = vp.run(c, shots=1000, seed=QASM_SEED)
    print("  run(shots=1000, seed={}) counts:".format(QASM_SEED))
    show_counts(result.counts())


def qasm_export(vp):
    heading("4. OpenQASM 3.0 out: Circuit.to_qasm(\"3.0\")")
    c = vp.Circuit(3)
    c.h(0)
    c.rx(0.25, 1)
    c.cx(0, 2)
    c.add_noise(vp.NoiseChannel.bit_flip(0.05), 2)
    c.measure(0, 0)
    c.x(1)
    c.c_if_last([0, 1, 2], 1)  # "if (c == 1)" compares the whole register
    c.reset(2)
    c.measure_all()
    c.global_phase = 0.5
    for line in c.to_qasm("3.0").splitlines():
        print("  | " + line)


def main(argv):
    if len(argv) != 2:
        print(USAGE, file=sys.stderr)
        return 2
    sys.path.insert(0, argv[1])
    import vorn_python as vp

    print("vorn demo")
    print("=========")
    bell_pair(vp)
    noisy_circuit(vp)
    qasm_import(vp)
    qasm_export(vp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
