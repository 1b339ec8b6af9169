import sys

import numpy as np
import pytest

from helpers import message
from vorn_python import Circuit, NoiseChannel, SimulationResult, run


def bell():
    c = Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.measure_all()
    return c


def test_defaults():
    r = run(bell())
    assert type(r) is SimulationResult
    assert r.precision == "f64"
    counts = r.counts()
    assert sum(counts.values()) == 1024 and set(counts) <= {"00", "11"}


def test_shots_values():
    c = bell()
    assert sum(run(c, shots=True, seed=1).counts().values()) == 1
    assert run(c, shots=0, seed=1).counts() == {}
    assert sum(run(c, 7, 1).counts().values()) == 7
    assert not message(OverflowError, lambda: run(c, shots=-1)).startswith("argument")
    assert not message(OverflowError, lambda: run(c, shots=2**64)).startswith("argument")
    assert message(TypeError, lambda: run(c, shots=1.0)).startswith("argument 'shots': ")
    assert message(TypeError, lambda: run(c, shots=None)).startswith("argument 'shots': ")


def test_seeds():
    c = Circuit(3)
    for q in range(3):
        c.h(q)
    c.measure_all()
    a = run(c, shots=500, seed=42)
    b = run(c, 500, 42, "f64")
    assert a.counts() == b.counts()
    assert np.array_equal(a.statevector(), b.statevector())
    assert run(c, shots=500, seed=43).counts() != a.counts()
    assert sum(run(c, shots=5, seed=2**64 - 1).counts().values()) == 5
    assert sum(run(c, shots=5, seed=None).counts().values()) == 5
    assert not message(OverflowError, lambda: run(c, seed=-5)).startswith("argument")
    assert message(TypeError, lambda: run(c, seed="1")).startswith("argument 'seed': ")


def test_seeded_runs_agree_in_both_precisions_on_noise():
    c = Circuit(2)
    c.h(0)
    c.add_noise(NoiseChannel.depolarizing(0.3), 0)
    c.cx(0, 1)
    c.measure_all()
    for precision in ("f64", "f32"):
        a = run(c, shots=200, seed=9, precision=precision)
        b = run(c, shots=200, seed=9, precision=precision)
        assert a.counts() == b.counts()
        assert np.array_equal(a.statevector(), b.statevector())


PRECISION_TEXTS = [
    ("F64", '"F64"'),
    (" f64", '" f64"'),
    ("f64 ", '"f64 "'),
    ("f16", '"f16"'),
    ("", '""'),
    ('f"6\\4', '"f\\"6\\\\4"'),
    ("한\t글\n", '"한\\t글\\n"'),
    ("it's", "\"it's\""),
]


@pytest.mark.parametrize("text, shown", PRECISION_TEXTS)
def test_precision_text(text, shown):
    assert message(ValueError, lambda: run(bell(), precision=text)) == \
        f"precision 은 'f32' 또는 'f64' 여야 합니다 (입력: {shown})"


def test_precision_values():
    assert run(bell(), shots=1, precision="f32").precision == "f32"
    assert run(bell(), shots=1, precision="f64").precision == "f64"
    assert message(TypeError, lambda: run(bell(), precision=None)).startswith("argument 'precision': ")
    assert message(TypeError, lambda: run(bell(), precision=64)).startswith("argument 'precision': ")


def test_shots_are_converted_before_the_precision_is_tested():
    assert message(OverflowError, lambda: run(bell(), shots=-1, precision="x")) == \
        "can't convert negative int to unsigned"


def test_run_leaves_the_circuit_unchanged():
    c = Circuit(2)
    c.h(0)
    c.x(1)
    c.c_if_last([0, 1, 2, 3], 1)
    c.measure(0, 3)
    c.reset(1)
    c.global_phase = 0.75
    before = (c.instructions(), c.to_qasm(), c.global_phase, c.has_dynamic())
    for precision in ("f64", "f32"):
        run(c, shots=20, seed=3, precision=precision)
    assert (c.instructions(), c.to_qasm(), c.global_phase, c.has_dynamic()) == before
    c.h(1)  # still modifiable: nothing is held


def test_global_phase_reaches_the_state():
    c = Circuit(1)
    c.global_phase = np.pi / 2
    sv = run(c, shots=0).statevector()
    assert np.allclose(sv, [1j, 0])


def test_stop_in_the_engine(capfd):
    with pytest.raises(BaseException) as e:
        run(Circuit(0))
    assert not isinstance(e.value, Exception)
    assert type(e.value).__name__ == "InternalError"
    assert str(e.value) == "qubit 수는 1 이상이어야 합니다"
    err = capfd.readouterr().err
    assert "panicked at src/" in err and "qubit 수는 1 이상이어야 합니다" in err
    # A circuit too large for a state vector stops too; nothing stays held.
    c = Circuit(200)
    with pytest.raises(BaseException) as e2:
        run(c, shots=1)
    assert type(e2.value) is type(e.value)
    assert c.num_qubits() == 200
    c.measure_all()
    assert sum(run(bell(), shots=3).counts().values()) == 3


def test_run_keeps_reference_counts():
    c = bell()
    before = sys.getrefcount(c)
    results = [run(c, shots=4, seed=i) for i in range(20)]
    assert sys.getrefcount(c) == before
    del results
    for bad in (lambda: run(c, shots=-1), lambda: run(c, precision="x")):
        with pytest.raises((OverflowError, ValueError)):
            bad()
    assert sys.getrefcount(c) == before
