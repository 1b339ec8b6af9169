import gc
import sys

import numpy as np
import pytest

from vorn_python import Circuit, SimulationResult, run


def ghz(n):
    c = Circuit(n)
    c.h(0)
    for q in range(1, n):
        c.cx(0, q)
    return c


def rotated(n):
    # Amplitudes with distinct, nonzero real and imaginary parts.
    c = Circuit(n)
    for q in range(n):
        c.rx(0.3 + q, q)
        c.rz(1.1 * (q + 1), q)
    if n > 1:
        c.cx(0, 1)
    return c


@pytest.mark.parametrize("precision, cdtype, rdtype", [
    ("f64", np.complex128, np.float64),
    ("f32", np.complex64, np.float32),
    (None, np.complex128, np.float64),
])
def test_array_types(precision, cdtype, rdtype):
    kwargs = {} if precision is None else {"precision": precision}
    r = run(ghz(3), shots=10, seed=1, **kwargs)
    assert r.precision == (precision or "f64")
    sv, pr = r.statevector(), r.probabilities()
    for a, dtype in ((sv, cdtype), (pr, rdtype)):
        assert a.dtype == dtype
        assert a.shape == (8,) and a.ndim == 1
        assert a.strides == (a.itemsize,)
        assert a.flags.writeable and a.flags.c_contiguous and a.flags.f_contiguous
        assert not a.flags.owndata
        assert type(a.base).__name__ == "BufferOwner"
        assert type(a.base).__module__ == "builtins"


def test_state_values():
    r = run(ghz(3), shots=0, seed=1)
    sv = r.statevector()
    h = 1 / np.sqrt(2)
    assert np.allclose(sv, [h, 0, 0, 0, 0, 0, 0, h])
    assert np.allclose(r.probabilities(), [0.5, 0, 0, 0, 0, 0, 0, 0.5])


@pytest.mark.parametrize("precision, real", [("f64", np.float64), ("f32", np.float32)])
def test_probabilities_are_squares_in_the_run_precision(precision, real):
    r = run(rotated(3), shots=0, seed=5, precision=precision)
    sv = r.statevector()
    re, im = sv.real.astype(real), sv.imag.astype(real)
    expected = (re * re).astype(real) + (im * im).astype(real)
    got = r.probabilities()
    assert got.dtype == real
    assert np.array_equal(got.view(np.uint8), expected.view(np.uint8))


def test_arrays_are_new_and_independent():
    r = run(rotated(2), shots=0, seed=1)
    a, b = r.statevector(), r.statevector()
    assert a is not b and a.base is not b.base
    assert np.array_equal(a.view(np.uint64), b.view(np.uint64))  # bit for bit
    keep = a.copy()
    a[:] = 7
    assert np.array_equal(r.statevector(), keep)
    p = r.probabilities()
    p[0] = -1.0
    assert r.probabilities()[0] != -1.0


def test_arrays_outlive_the_result_and_views_keep_the_buffer():
    r = run(ghz(4), shots=0, seed=1)
    sv = r.statevector()
    view = sv[::2]
    expected = sv.copy()
    del r, sv
    gc.collect()
    assert np.array_equal(view, expected[::2])
    base = view.base
    while isinstance(base, np.ndarray):
        base = base.base
    assert type(base).__name__ == "BufferOwner"


def test_buffer_owner_has_no_constructor():
    owner_type = type(run(Circuit(1), shots=0).statevector().base)
    with pytest.raises(TypeError) as e:
        owner_type()
    assert str(e.value) == "No constructor defined for BufferOwner"
    assert owner_type.__doc__ and owner_type.__doc__.endswith(".")
    with pytest.raises(TypeError):
        type("Derived", (owner_type,), {})


def test_counts():
    c = ghz(2)
    c.measure_all()
    r = run(c, shots=200, seed=7)
    d1, d2 = r.counts(), r.counts()
    assert d1 == d2 and d1 is not d2
    assert set(d1) <= {"00", "11"} and sum(d1.values()) == 200
    assert all(type(k) is str and type(v) is int for k, v in d1.items())
    d1["00"] = -5
    d1.clear()
    assert r.counts() == d2


def test_counts_empty_without_shots_or_measurements():
    c = ghz(2)
    assert run(c, shots=100, seed=1).counts() == {}
    c.measure_all()
    assert run(c, shots=0, seed=1).counts() == {}


def test_counts_keys_follow_classical_bits():
    c = Circuit(2)
    c.x(1)
    c.measure(1, 2)
    r = run(c, shots=3, seed=1)
    assert r.counts() == {"100": 3}


def test_precision_is_read_only():
    r = run(Circuit(1), shots=0, precision="f32")
    assert r.precision == "f32"
    with pytest.raises(AttributeError):
        r.precision = "f64"
    with pytest.raises(AttributeError):
        del r.precision
    assert r.precision == "f32"


def test_result_methods_docstrings():
    assert SimulationResult.statevector.__text_signature__ == "($self)"
    doc = SimulationResult.statevector.__doc__
    assert doc.endswith("\n\ndtype 은 시뮬레이션 정밀도를 따른다:\n- f64 경로 → `numpy.complex128`\n"
                        "- f32 경로 → `numpy.complex64`")
    assert "\n" not in doc.split("\n\n")[0]
    assert SimulationResult.probabilities.__doc__ == (
        "확률 벡터를 numpy 배열로 반환한다.\n\n"
        "dtype 은 시뮬레이션 정밀도를 따른다 (`float64` / `float32`).")


def test_reading_a_result_keeps_reference_counts():
    r = run(ghz(2), shots=0, seed=1)
    before = sys.getrefcount(r)
    for _ in range(50):
        r.statevector(), r.probabilities(), r.counts(), r.precision
    assert sys.getrefcount(r) == before
