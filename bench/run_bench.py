#!/usr/bin/env python3
"""Whole-run benchmarks of vorn through the Python module.

Usage: /usr/bin/python3 bench/run_bench.py <directory holding the built vorn_python module>

Reports the best of a few repeats (time.perf_counter) for:
  - run() on the unitary path: 20 and 24 qubits, 200 random gates, f64 and f32, 1024 shots;
  - run() on the trajectory path: a 16-qubit noisy circuit, time per trajectory;
  - sampling 10^6 shots of a 20-qubit state;
  - Circuit.from_qasm of a generated 10 MB OpenQASM 2.0 text.
It only prints: no timing is compared against anything, and a case that fails is reported and
skipped. The worker count follows VORN_NUM_THREADS (else OMP_NUM_THREADS, else the CPUs).
"""

import os
import random
import sys
import time

USAGE = "usage: run_bench.py <module dir>"

REPEATS = 3
GATE_SEED = 2024
RUN_SEED = 1

SINGLE = ("h", "x", "y", "z", "s", "sdg", "t", "tdg")
ROTATIONS = ("rx", "ry", "rz")
TWO = ("cx", "cz", "swap")
THREE = ("ccx", "cswap")


def best_of(fn, repeats=REPEATS):
    """Best wall time of `repeats` calls of fn, and the last call's value."""
    best = None
    value = None
    for _ in range(repeats):
        start = time.perf_counter()
        value = fn()
        elapsed = time.perf_counter() - start
        if best is None or elapsed < best:
            best = elapsed
    return best, value


def add_random_gates(c, n_qubits, n_gates, rng):
    """Appends n_gates gates drawn from the whole gate set: mostly one-qubit, some two- and
    three-qubit ones, as a typical circuit mixes them."""
    for _ in range(n_gates):
        u = rng.random()
        if u < 0.45:
            getattr(c, rng.choice(SINGLE))(rng.randrange(n_qubits))
        elif u < 0.70:
            getattr(c, rng.choice(ROTATIONS))(rng.uniform(-3.2, 3.2), rng.randrange(n_qubits))
        elif u < 0.95:
            a, b = rng.sample(range(n_qubits), 2)
            getattr(c, rng.choice(TWO))(a, b)
        else:
            a, b, t = rng.sample(range(n_qubits), 3)
            getattr(c, rng.choice(THREE))(a, b, t)


def ms(seconds):
    return "{:10.2f} ms".format(seconds * 1e3)


def report_failure(label, err):
    print("  {:<40} failed: {}: {}".format(label, type(err).__name__, err))


def guarded(label, fn):
    # InternalError derives from BaseException: catch it too, but let Ctrl-C through.
    try:
        fn()
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as err:  # noqa: BLE001 - a benchmark reports and goes on
        report_failure(label, err)


def bench_unitary(vp):
    print()
    print("run(), unitary path: 200 random gates, measure_all, 1024 shots")
    for n in (20, 24):
        c = vp.Circuit(n)
        add_random_gates(c, n, 200, random.Random(GATE_SEED + n))
        c.measure_all()
        for precision in ("f64", "f32"):
            label = "{} qubits, {}".format(n, precision)

            def case(c=c, precision=precision, label=label, n=n):
                t, _ = best_of(lambda: vp.run(c, shots=1024, seed=RUN_SEED, precision=precision))
                amps_per_s = 200 * (1 << n) / t
                print("  {:<40} {}   ({:.2f} G gate-amplitudes/s)".format(
                    label, ms(t), amps_per_s / 1e9))

            guarded(label, case)


def bench_trajectory(vp):
    n = 16
    trajectories = 64
    print()
    print("run(), trajectory path: {} qubits, 200 random gates, noise after every 4th gate,"
          " {} shots".format(n, trajectories))
    rng = random.Random(GATE_SEED)
    channels = (vp.NoiseChannel.depolarizing(0.01), vp.NoiseChannel.amplitude_damping(0.02),
                vp.NoiseChannel.bit_flip(0.01), vp.NoiseChannel.phase_flip(0.01))
    c = vp.Circuit(n)
    for i in range(50):
        add_random_gates(c, n, 4, rng)
        c.add_noise(channels[i % len(channels)], rng.randrange(n))
    c.measure_all()
    for precision in ("f64", "f32"):
        label = "{} qubits, {}".format(n, precision)

        def case(precision=precision, label=label):
            t, _ = best_of(lambda: vp.run(c, shots=trajectories, seed=RUN_SEED,
                                          precision=precision))
            print("  {:<40} {}   ({} per trajectory)".format(
                label, ms(t), ms(t / trajectories).strip()))

        guarded(label, case)


def bench_sampling(vp):
    n = 20
    shots = 10 ** 6
    print()
    print("sampling: {} shots of a {}-qubit state (H on every qubit, measure_all)".format(shots, n))
    c = vp.Circuit(n)
    for q in range(n):
        c.h(q)
    c.measure_all()
    for precision in ("f64", "f32"):
        label = "{} qubits, {}".format(n, precision)

        def case(precision=precision, label=label):
            # The same run with one shot gives the cost of everything but the sampling.
            t1, _ = best_of(lambda: vp.run(c, shots=1, seed=RUN_SEED, precision=precision))
            t, result = best_of(lambda: vp.run(c, shots=shots, seed=RUN_SEED,
                                               precision=precision))
            sampling = max(t - t1, 0.0)
            print("  {:<40} {}   (run with 1 shot {}; sampling {:.1f} M shots/s)".format(
                label, ms(t), ms(t1).strip(), shots / sampling / 1e6 if sampling > 0 else
                float("inf")))
            total = sum(result.counts().values())
            if total != shots:
                print("    note: counts add up to {}, not {}".format(total, shots))

        guarded(label, case)


def generated_qasm(target_bytes, n_qubits=20, seed=GATE_SEED):
    rng = random.Random(seed)
    parts = ["OPENQASM 2.0;\n", 'include "qelib1.inc";\n',
             "qreg q[{}];\n".format(n_qubits), "creg c[{}];\n".format(n_qubits),
             "gate pair(theta) a, b { rz(theta) a; cx a, b; }\n"]
    size = sum(len(p) for p in parts)
    lines = 0
    while size < target_bytes:
        u = rng.random()
        q = rng.randrange(n_qubits)
        if u < 0.35:
            line = "{} q[{}];\n".format(rng.choice(SINGLE), q)
        elif u < 0.60:
            line = "{}({:.12f}) q[{}];\n".format(rng.choice(ROTATIONS), rng.uniform(-3.2, 3.2), q)
        elif u < 0.70:
            line = "u3(pi/{},-pi/{},{:.6f}) q[{}];\n".format(
                rng.randrange(1, 9), rng.randrange(1, 9), rng.random(), q)
        elif u < 0.92:
            a, b = rng.sample(range(n_qubits), 2)
            line = "cx q[{}],q[{}];\n".format(a, b)
        elif u < 0.97:
            a, b = rng.sample(range(n_qubits), 2)
            line = "pair(2*pi/{}) q[{}],q[{}];\n".format(rng.randrange(1, 17), a, b)
        else:
            line = "measure q[{}] -> c[{}];\n".format(q, q)
        parts.append(line)
        size += len(line)
        lines += 1
    return "".join(parts), lines


def bench_from_qasm(vp):
    print()
    text, lines = generated_qasm(10 * 10 ** 6)
    mb = len(text.encode()) / 1e6
    print("Circuit.from_qasm: generated OpenQASM 2.0 text of {:.2f} MB, {} statements".format(
        mb, lines))
    label = "from_qasm"

    def case():
        t, c = best_of(lambda: vp.Circuit.from_qasm(text))
        print("  {:<40} {}   ({:.1f} MB/s, {} instructions)".format(
            label, ms(t), mb / t, len(c.instructions())))

    guarded(label, case)


def main(argv):
    if len(argv) != 2:
        print(USAGE, file=sys.stderr)
        return 2
    sys.path.insert(0, argv[1])
    import vorn_python as vp

    threads = os.environ.get("VORN_NUM_THREADS") or os.environ.get("OMP_NUM_THREADS")
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("vorn whole-run benchmarks (best of {}; {} CPUs available, worker setting: {})".format(
        REPEATS, cpus, threads if threads else "none"))
    bench_unitary(vp)
    bench_trajectory(vp)
    bench_sampling(vp)
    bench_from_qasm(vp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
