import threading
import time

import pytest

from vorn_python import Circuit, run

SLOW_SHOTS = 15000  # on the trajectory path: well over a second


def slow_circuit():
    # The reset sends it down the trajectory path, one state evolution per shot.
    c = Circuit(10)
    for q in range(10):
        c.h(q)
    c.reset(0)
    for q in range(9):
        c.cx(q, q + 1)
    c.measure_all()
    return c


def start_run(c, shots, seed, results, errors):
    def work():
        try:
            results.append(run(c, shots=shots, seed=seed))
        except BaseException as e:  # noqa: B036 - reported by the test
            errors.append(e)

    t = threading.Thread(target=work)
    t.start()
    return t


def wait_until_held(c, t):
    # Setting the phase to its own value changes nothing; it fails once run holds c.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            c.global_phase = 0.0
        except RuntimeError as e:
            assert str(e) == "Already borrowed"
            return
        assert t.is_alive(), "the run ended before it was seen holding the circuit"
        time.sleep(0.0005)
    pytest.fail("run never held the circuit")


def test_circuit_is_held_shared_during_run():
    c = slow_circuit()
    before = c.instructions()
    results, errors = [], []
    t = start_run(c, SLOW_SHOTS, 1, results, errors)
    try:
        wait_until_held(c, t)
        # Exclusive operations are refused and change nothing.
        for call in (lambda: c.h(0), lambda: c.measure_all(), lambda: c.transpile()):
            with pytest.raises(RuntimeError) as e:
                call()
            assert str(e.value) == "Already borrowed"
        # Shared ones and a second run proceed.
        assert c.num_qubits() == 10
        assert c.instructions() == before
        quick = run(c, shots=2, seed=5)
        assert sum(quick.counts().values()) == 2
        assert t.is_alive(), "the checks must overlap the first run"
    finally:
        t.join()
    assert not errors
    assert sum(results[0].counts().values()) == SLOW_SHOTS
    assert c.instructions() == before
    c.h(0)  # free again
    assert len(c.instructions()) == len(before) + 1


def test_concurrent_runs_are_independent():
    c = slow_circuit()
    results, errors = [], []
    threads = [start_run(c, 2000, 11, results, errors) for _ in range(3)]
    other = slow_circuit()
    threads.append(start_run(other, 2000, 11, results, errors))
    for t in threads:
        t.join()
    assert not errors
    counts = [r.counts() for r in results]
    assert all(x == counts[0] for x in counts)
