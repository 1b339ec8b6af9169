import threading

import pytest

from vorn_python import Circuit, run


class HeldShots:
    """A shot count whose conversion waits until the test lets it go. The run converting it
    already holds its circuit, so the test knows the circuit is held for as long as it likes,
    however fast the machine."""

    def __init__(self, shots):
        self.shots = shots
        self.entered = threading.Event()
        self.release = threading.Event()

    def __index__(self):
        self.entered.set()
        assert self.release.wait(60), "the test never let the run go on"
        return self.shots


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


def test_circuit_is_held_shared_during_run():
    c = slow_circuit()
    before = c.instructions()
    results, errors = [], []
    shots = HeldShots(500)
    t = start_run(c, shots, 1, results, errors)
    try:
        assert shots.entered.wait(60), "the run never converted its shots"
        # Exclusive operations are refused and change nothing.
        for call in (lambda: c.h(0), lambda: c.measure_all(), lambda: c.transpile(),
                     lambda: setattr(c, "global_phase", 0.0)):
            with pytest.raises(RuntimeError) as e:
                call()
            assert str(e.value) == "Already borrowed"
        # Shared ones and a second run proceed.
        assert c.num_qubits() == 10
        assert c.instructions() == before
        quick = run(c, shots=2, seed=5)
        assert sum(quick.counts().values()) == 2
        assert t.is_alive()
    finally:
        shots.release.set()
        t.join()
    assert not errors
    assert sum(results[0].counts().values()) == 500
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
