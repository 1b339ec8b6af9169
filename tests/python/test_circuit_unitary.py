"""Circuit.unitary: the matrix argument, its checks and their order, and what it appends."""

import cmath
import math

import numpy as np
import pytest

from helpers import Index
from vorn_python import Circuit, run

SHAPE = "unitary: matrix 는 2×2 여야 합니다 (입력 shape={})"


def random_unitary(seed):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / abs(np.diag(r)))


def applied_to_zero(matrix):
    """The state the engine gives for |0> after the unitary, global phase included."""
    c = Circuit(1)
    assert c.unitary(matrix, 0) is None
    return run(c, shots=0, seed=1).statevector()


def unchanged(c):
    return c.instructions(), c.global_phase


def test_identity_appends_three_zero_rotations():
    c = Circuit(2)
    c.global_phase = 0.25
    c.unitary(np.eye(2, dtype=complex), 1)
    assert c.instructions() == [("rz", [1], [0.0]), ("ry", [1], [0.0]), ("rz", [1], [0.0])]
    assert c.global_phase == 0.25


def test_pauli_x_decomposition():
    c = Circuit(1)
    c.unitary(np.array([[0, 1], [1, 0]], dtype=np.complex128), qubit=0)
    (n0, q0, (delta,)), (n1, q1, (gamma,)), (n2, q2, (beta,)) = c.instructions()
    assert (n0, n1, n2) == ("rz", "ry", "rz") and q0 == q1 == q2 == [0]
    assert delta == 0.0
    assert gamma == pytest.approx(math.pi, abs=1e-15)
    assert beta == pytest.approx(-math.pi, abs=1e-15)
    assert c.global_phase == pytest.approx(math.pi / 2, abs=1e-15)


@pytest.mark.parametrize("seed", range(4))
def test_engine_state_matches_the_matrix(seed):
    m = random_unitary(seed)
    np.testing.assert_allclose(applied_to_zero(m), m[:, 0], atol=1e-12)


def test_views_are_read_as_numpy_shows_them():
    m = random_unitary(11)
    assert not np.allclose(m[:, 0], m[0, :])
    big = np.zeros((4, 6), dtype=complex)
    big[1::2, ::3] = m
    views = {
        "transposed": m.T,
        "sliced": big[1::2, ::3],
        "reversed": m[::-1, ::-1],
        "fortran": np.asfortranarray(m),
        "broadcast": np.broadcast_to(m[0], (2, 2)),
        "readonly": np.array(m),
    }
    views["readonly"].setflags(write=False)
    for name, view in views.items():
        assert view.ndim == 2 and view.dtype == np.complex128
        expected = np.array(view)
        c = Circuit(1)
        c.unitary(view, 0, validate=False)
        ref = Circuit(1)
        ref.unitary(np.ascontiguousarray(expected), 0, validate=False)
        assert c.instructions() == ref.instructions(), name
        assert c.global_phase == ref.global_phase, name
    np.testing.assert_allclose(applied_to_zero(m.T), m[0, :], atol=1e-12)
    np.testing.assert_allclose(applied_to_zero(big[1::2, ::3]), m[:, 0], atol=1e-12)


def test_dtype_equivalent_to_complex128_is_accepted():
    m = np.array([[1, 0], [0, 1j]], dtype=np.dtype("=c16"))
    c = Circuit(1)
    c.unitary(m, 0)

    class Sub(np.ndarray):
        pass

    c.unitary(m.view(Sub), 0)
    assert len(c.instructions()) == 6


@pytest.mark.parametrize("bad", [
    [[1, 0], [0, 1]],
    ((1, 0), (0, 1)),
    None,
    np.eye(2),
    np.eye(2, dtype=np.complex64),
    np.eye(2, dtype=np.clongdouble),
    np.eye(2, dtype=object),
    np.eye(2, dtype=np.dtype(">c16")),
    np.ones(4, dtype=complex),
    np.ones((1, 2, 2), dtype=complex),
    np.array(1 + 0j),
    np.complex128(1),
    memoryview(np.eye(2, dtype=complex)),
])
def test_matrix_kind_is_refused(bad):
    c = Circuit(1)
    with pytest.raises(TypeError) as info:
        c.unitary(bad, 0)
    assert str(info.value).startswith("argument 'matrix': ")
    assert unchanged(c) == ([], 0.0)


@pytest.mark.parametrize("shape", [(3, 3), (2, 3), (3, 2), (1, 2), (0, 0), (2, 0), (4, 4)])
def test_shape_message(shape):
    c = Circuit(1)
    with pytest.raises(ValueError) as info:
        c.unitary(np.zeros(shape, dtype=complex), 0)
    assert str(info.value) == SHAPE.format(f"[{shape[0]}, {shape[1]}]")
    assert unchanged(c) == ([], 0.0)


def test_unitarity_messages():
    c = Circuit(2)
    cases = [
        (2 * np.eye(2, dtype=complex),
         "(M·M†)[0,0] = 4+0i (expected 1+0i, |error|=3.000e0, tol=1.000e-10)"),
        (np.diag([1, 2]).astype(complex),
         "(M·M†)[1,1] = 4+0i (expected 1+0i, |error|=3.000e0, tol=1.000e-10)"),
        (np.array([[1, 0.5], [0, 1]], dtype=complex),
         "(M·M†)[0,1] = 0.5+0i (expected 0+0i, |error|=5.000e-1, tol=1.000e-10)"),
    ]
    for m, tail in cases:
        with pytest.raises(ValueError) as info:
            c.unitary(m, 1)
        assert str(info.value) == "unitary: matrix is not unitary: " + tail
    near = np.eye(2, dtype=complex)
    near[0, 0] = 1 + 1e-9
    with pytest.raises(ValueError) as info:
        c.unitary(near, 0)
    assert str(info.value).startswith("unitary: matrix is not unitary: (M·M†)[0,0]")
    assert unchanged(c) == ([], 0.0)
    # within 1e-10 passes
    near[0, 0] = 1 + 1e-11
    c.unitary(near, 0)
    assert len(c.instructions()) == 3


def test_validate_flag():
    m = 2 * np.eye(2, dtype=complex)
    c = Circuit(1)
    assert c.unitary(m, 0, validate=False) is None
    assert c.unitary(m, 0, np.False_) is None
    assert len(c.instructions()) == 6
    with pytest.raises(ValueError):
        c.unitary(m, 0, np.True_)
    with pytest.raises(ValueError):
        c.unitary(m, 0, True)
    for bad in (1, 0, None, "False", 0.0, np.int64(0)):
        with pytest.raises(TypeError) as info:
            c.unitary(m, 0, validate=bad)
        assert str(info.value).startswith("argument 'validate': ")
    assert len(c.instructions()) == 6


def test_nan_matrix_passes_the_check():
    c = Circuit(1)
    c.unitary(np.full((2, 2), np.nan, dtype=complex), 0)
    ins = c.instructions()
    assert [i[0] for i in ins] == ["rz", "ry", "rz"]
    assert all(math.isnan(i[2][0]) for i in ins[1:]) and math.isnan(c.global_phase)


def test_order_of_checks():
    c = Circuit(1)
    eye = np.eye(2, dtype=complex)
    with pytest.raises(ValueError) as info:
        c.unitary(eye, 5)
    assert str(info.value) == "unitary: qubit 인덱스 5 가 범위를 벗어남 (n_qubits=1)"
    # unitarity before the qubit, shape before both
    with pytest.raises(ValueError) as info:
        c.unitary(2 * eye, 5)
    assert str(info.value).startswith("unitary: matrix is not unitary")
    with pytest.raises(ValueError) as info:
        c.unitary(np.eye(3, dtype=complex), 5)
    assert str(info.value) == SHAPE.format("[3, 3]")
    # every conversion before any test, in parameter order
    with pytest.raises(TypeError) as info:
        c.unitary(np.eye(3, dtype=complex), 0, validate=1)
    assert str(info.value).startswith("argument 'validate': ")
    with pytest.raises(TypeError) as info:
        c.unitary([[1, 0], [0, 1]], -1)
    assert str(info.value).startswith("argument 'matrix': ")
    with pytest.raises(OverflowError) as info:
        c.unitary(eye, -1, validate=None)
    assert not str(info.value).startswith("argument")
    with pytest.raises(TypeError) as info:
        c.unitary(eye, "0")
    assert str(info.value).startswith("argument 'qubit': ")
    with pytest.raises(TypeError) as info:
        c.unitary(eye)
    assert str(info.value) == "Circuit.unitary() missing 1 required positional argument: 'qubit'"
    with pytest.raises(TypeError) as info:
        c.unitary(eye, 0, True, 1)
    assert str(info.value) == (
        "Circuit.unitary() takes from 2 to 3 positional arguments but 4 were given")
    assert unchanged(c) == ([], 0.0)
    with pytest.raises(ValueError) as info:
        Circuit(0).unitary(eye, 0)
    assert str(info.value) == "unitary: qubit 인덱스 0 가 범위를 벗어남 (n_qubits=0)"


def test_holds_circuit_exclusively_before_converting():
    c = Circuit(1)
    eye = np.eye(2, dtype=complex)
    with pytest.raises(RuntimeError) as info:
        c.unitary(eye, Index(0, lambda: c.h(0)))
    assert str(info.value) == "Already borrowed"
    with pytest.raises(RuntimeError) as info:
        c.unitary(eye, Index(0, lambda: c.num_qubits()))
    assert str(info.value) == "Already mutably borrowed"
    assert unchanged(c) == ([], 0.0)


def as_complex64(a):
    a.dtype = np.complex64  # the same bytes: the last dimension doubles


def as_float64(a):
    a.dtype = np.float64


def flattened(a):
    a.shape = (a.size,)


def as_one_row(a):
    a.shape = (1, a.size)


# The qubit's conversion changes the matrix after it was checked; the body must see the
# array as it is then, never read it by the old check (a read past the end of the buffer).
@pytest.mark.parametrize("rows, change, error, message", [
    ([[1], [0]], as_complex64, TypeError, None),  # 2x1 becomes 2x2 over 32 bytes
    ([[1, 0], [0, 1]], as_float64, TypeError, None),
    ([[1, 0], [0, 1]], flattened, TypeError, None),
    ([[1, 0], [0, 1]], as_one_row, ValueError, SHAPE.format("[1, 4]")),
])
def test_matrix_changed_by_a_later_conversion(rows, change, error, message):
    a = np.array(rows, dtype=complex)
    c = Circuit(1)
    with pytest.raises(error) as info:
        c.unitary(a, Index(0, lambda: change(a)), validate=False)
    if message is None:
        assert str(info.value) == (
            "argument 'matrix': 'ndarray' object cannot be converted to '2-D complex128 ndarray'")
    else:
        assert str(info.value) == message
    assert unchanged(c) == ([], 0.0)


def test_matrix_values_are_read_after_the_conversions():
    a = np.eye(2, dtype=complex)

    def to_x():
        a[:] = [[0, 1], [1, 0]]

    c, x = Circuit(1), Circuit(1)
    c.unitary(a, Index(0, to_x))
    x.unitary(np.array([[0, 1], [1, 0]], dtype=complex), 0)
    assert unchanged(c) == unchanged(x)


def test_matrix_is_not_kept():
    m = np.eye(2, dtype=complex)
    c = Circuit(1)
    c.unitary(m, 0)
    m[:] = 7
    assert c.instructions() == [("rz", [0], [0.0]), ("ry", [0], [0.0]), ("rz", [0], [0.0])]
    # the array stays writeable and unborrowed after the call
    m[0, 0] = 1
    assert m.flags.writeable


def test_docstring():
    assert Circuit.unitary.__text_signature__ == "($self, matrix, qubit, validate=True)"
    doc = Circuit.unitary.__doc__
    assert doc and "1e-10" in doc and "ValueError" in doc and "global_phase" in doc


def test_phase_is_added_to_the_existing_one():
    m = cmath.exp(0.3j) * np.array([[0, 1], [1, 0]], dtype=complex)
    fresh = Circuit(1)
    fresh.unitary(m, 0)
    alpha = fresh.global_phase
    assert alpha != 0.0
    c = Circuit(1)
    c.global_phase = 1.0
    c.unitary(m, 0)
    assert c.global_phase == alpha + 1.0
    assert c.instructions() == fresh.instructions()
