"""Circuit.num_qubits, has_dynamic, instructions, transpile and the global_phase property."""

import math

import pytest

from vorn_python import Circuit, NoiseChannel, run


def build(n, *steps):
    c = Circuit(n)
    for name, *args in steps:
        getattr(c, name)(*args)
    return c


# --- num_qubits / has_dynamic --------------------------------------------------------------

def test_num_qubits():
    for n in (0, 1, 7, 2**64 - 1):
        assert Circuit(n).num_qubits() == n
    assert type(Circuit(3).num_qubits()) is int
    with pytest.raises(TypeError):
        Circuit(1).num_qubits(1)
    assert Circuit.num_qubits.__doc__ is None
    assert Circuit.num_qubits.__text_signature__ == "($self)"


@pytest.mark.parametrize("steps,dynamic", [
    ((), False),
    ((("measure", 0, 0), ("measure", 1, 1)), False),
    ((("h", 0), ("measure_all",)), False),
    ((("add_noise", NoiseChannel.bit_flip(0.2), 0),), False),
    ((("measure", 0, 0), ("h", 0)), True),
    ((("measure", 0, 0), ("measure_all",)), True),
    ((("measure_all",), ("h", 0)), True),
    ((("measure_all",), ("measure_all",)), True),
    ((("reset", 0),), True),
    ((("x", 0), ("c_if_last", [0], 1)), True),
    ((("measure", 0, 0), ("add_noise", NoiseChannel.bit_flip(0.2), 0)), True),
])
def test_has_dynamic(steps, dynamic):
    assert build(2, *steps).has_dynamic() is dynamic


def test_has_dynamic_doc():
    assert Circuit.has_dynamic.__doc__ == (
        "Dynamic instruction (Reset / IfEq / 위치별 Measure) 가 있는지 (v0.4.5).")
    assert Circuit.has_dynamic.__text_signature__ == "($self)"


# --- instructions ----------------------------------------------------------------------------

def test_instructions_per_kind():
    assert build(2, ("measure", 1, 3)).instructions() == [("measure", [1], [3.0])]
    assert build(3, ("measure_all",)).instructions() == [("measure_all", [0, 1, 2], [])]
    assert build(1, ("reset", 0)).instructions() == [("reset", [0], [])]
    assert build(1, ("x", 0), ("c_if_last", [0], 1)).instructions() == []
    assert build(1, ("add_noise", NoiseChannel.phase_flip(0.5), 0)).instructions() == []
    u = Circuit.from_qasm("OPENQASM 2.0;\nqreg q[2];\nU(1,2,3) q[1];\n")
    assert u.instructions() == [("u", [1], [1.0, 2.0, 3.0])]
    # skipped entries leave the order of the others alone
    c = build(2, ("h", 0), ("add_noise", NoiseChannel.bit_flip(0.1), 1), ("cx", 0, 1),
              ("x", 1), ("c_if_last", [0], 1), ("rz", -0.5, 1), ("measure", 0, 0))
    assert c.instructions() == [("h", [0], []), ("cx", [0, 1], []), ("rz", [1], [-0.5]),
                                ("measure", [0], [0.0])]


def test_instruction_item_types():
    c = build(2, ("ry", 2, 0), ("swap", 1, 0), ("measure", 1, 2**53 + 1))
    ins = c.instructions()
    for item in ins:
        assert type(item) is tuple and len(item) == 3
        name, qubits, params = item
        assert type(name) is str and type(qubits) is list and type(params) is list
        assert all(type(q) is int for q in qubits) and all(type(p) is float for p in params)
    assert ins[0] == ("ry", [0], [2.0])
    assert ins[1] == ("swap", [1, 0], [])
    # a classical index becomes the nearest float
    assert ins[2] == ("measure", [1], [float(2**53)])
    assert build(1, ("measure", 0, 2**64 - 2)).instructions()[0][2] == [float(2**64)]


def test_instructions_are_new_objects_every_call():
    c = build(2, ("h", 0), ("measure_all",))
    first = c.instructions()
    first.append("junk")
    first[0][1].append(9)
    first[1][1].clear()
    second = c.instructions()
    assert second == [("h", [0], []), ("measure_all", [0, 1], [])]
    assert second is not c.instructions()
    assert second[0][1] is not c.instructions()[0][1]


def test_instructions_doc():
    doc = Circuit.instructions.__doc__
    assert Circuit.instructions.__text_signature__ == "($self)"
    for word in ("name", "qubits", "params", "rx", "measure_all", "reset", "u"):
        assert word in doc


def test_instructions_of_a_huge_measure_all_fails_cleanly():
    c = build(2**64 - 1, ("measure_all",))
    with pytest.raises(MemoryError):
        c.instructions()
    assert c.num_qubits() == 2**64 - 1


# --- transpile -----------------------------------------------------------------------------

def test_transpile_results():
    c = build(1, ("h", 0), ("x", 0), ("h", 0))
    assert c.transpile() == 2
    assert c.instructions() == [("z", [0], [])]

    c = build(1, ("s", 0), ("s", 0), ("s", 0), ("s", 0))
    assert c.transpile(max_iters=1) == 1
    assert c.instructions() == [("z", [0], []), ("z", [0], [])]
    assert c.transpile(16) == 2
    assert c.instructions() == []

    assert Circuit(1).transpile() == 1
    c = build(1, ("rz", 0.1, 0), ("rz", 0.2, 0))
    assert c.transpile() == 2
    assert c.instructions() == [("rz", [0], [0.1 + 0.2])]


def test_transpile_keeps_phase_and_cbits():
    c = build(2, ("rz", math.pi, 0), ("rz", math.pi, 0), ("measure", 1, 4), ("id", 1))
    c.global_phase = 0.5
    text = c.to_qasm()
    assert c.transpile() == 2
    assert c.instructions() == [("measure", [1], [4.0])]
    assert c.global_phase == 0.5
    assert "creg c[5];" in c.to_qasm() and "creg c[5];" in text


def test_transpile_zero_and_errors():
    c = build(1, ("h", 0), ("h", 0))
    assert c.transpile(0) == 0
    assert c.instructions() == [("h", [0], []), ("h", [0], [])]
    with pytest.raises(OverflowError) as info:
        c.transpile(-1)
    assert not str(info.value).startswith("argument")
    for bad in (None, 1.0, "16"):
        with pytest.raises(TypeError) as info:
            c.transpile(bad)
        assert str(info.value).startswith("argument 'max_iters': ")
    with pytest.raises(TypeError) as info:
        c.transpile(1, 2)
    assert str(info.value) == "Circuit.transpile() takes from 0 to 1 positional arguments but 2 were given"
    assert c.instructions() == [("h", [0], []), ("h", [0], [])]
    assert type(c.transpile(2**64 - 1)) is int
    assert c.instructions() == []
    assert Circuit.transpile.__text_signature__ == "($self, max_iters=16)"


def test_transpile_result_runs_the_same():
    c = build(2, ("h", 0), ("t", 0), ("t", 0), ("tdg", 1), ("t", 1), ("cx", 0, 1), ("s", 1),
              ("sdg", 1), ("rx", 0.3, 1), ("rx", -0.3, 1))
    before = run(c, shots=0, seed=1).statevector()
    c.transpile()
    after = run(c, shots=0, seed=1).statevector()
    assert c.instructions() == [("h", [0], []), ("s", [0], []), ("cx", [0, 1], [])]
    assert max(abs(a - b) for a, b in zip(before, after)) < 1e-12


# --- global_phase --------------------------------------------------------------------------

def test_global_phase_property():
    c = Circuit(1)
    assert c.global_phase == 0.0 and type(c.global_phase) is float
    c.global_phase = 1
    assert c.global_phase == 1.0 and type(c.global_phase) is float
    c.global_phase = 100.0  # no reduction modulo 2π
    assert c.global_phase == 100.0
    c.global_phase = float("inf")
    assert c.global_phase == float("inf")
    c.global_phase = float("nan")
    assert math.isnan(c.global_phase)

    class Phase:
        def __float__(self):
            return -0.25

    c.global_phase = Phase()
    assert c.global_phase == -0.25
    c.global_phase = True
    assert c.global_phase == 1.0
    assert Circuit.global_phase.__doc__ == "회로의 누적된 글로벌 phase (라디안)."


def test_global_phase_errors():
    c = Circuit(1)
    c.global_phase = 0.5
    for bad in ("x", None, [1.0], 1j):
        with pytest.raises(TypeError) as info:
            c.global_phase = bad
        assert str(info.value).startswith("argument 'lambda': ")
    with pytest.raises(OverflowError):
        c.global_phase = 10**400
    with pytest.raises(AttributeError) as info:
        del c.global_phase
    assert str(info.value) == "can't delete attribute"
    assert c.global_phase == 0.5


def test_global_phase_is_applied_by_a_run():
    c = build(1, ("x", 0))
    c.global_phase = math.pi / 2
    amp = run(c, shots=0, seed=1).statevector()[1]
    assert abs(amp - 1j) < 1e-15


def test_global_phase_setter_converts_before_holding():
    c = Circuit(1)

    class Phase:
        def __float__(self):
            c.h(0)  # the setter holds nothing yet
            return 0.75

    c.global_phase = Phase()
    assert c.global_phase == 0.75
    assert c.instructions() == [("h", [0], [])]

    class Index:
        def __index__(self):
            c.global_phase = 3.0  # the gate method holds the circuit by now
            return 0

    with pytest.raises(RuntimeError) as info:
        c.x(Index())
    assert str(info.value) == "Already borrowed"

    class Reader:
        def __index__(self):
            return int(c.global_phase)

    with pytest.raises(RuntimeError) as info:
        c.x(Reader())
    assert str(info.value) == "Already mutably borrowed"
    assert c.global_phase == 0.75 and c.instructions() == [("h", [0], [])]
