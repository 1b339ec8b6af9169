"""Circuit: constructor, gate/measure/reset/noise/condition methods, argument checks, borrows."""

import math
import threading

import pytest

import vorn_python
from helpers import Index
from vorn_python import Circuit, NoiseChannel, run


def qasm_or_stop(c):
    try:
        return c.to_qasm()
    except BaseException as e:  # the exporter refuses some conditions with InternalError
        assert type(e).__name__ == "InternalError"
        return "stop: " + str(e)


def state(c):
    """Everything a method may change, as far as Python can see it."""
    return (c.instructions(), c.global_phase, qasm_or_stop(c), c.has_dynamic())


def raises_exact(exc, message, fn, *args, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message
    return info.value


# --- class and constructor -------------------------------------------------------------

def test_class_shape_and_docs():
    assert Circuit.__module__ == "builtins"
    assert Circuit.__name__ == "Circuit"
    assert Circuit.__text_signature__ == "(n_qubits)"
    assert Circuit.__doc__ == "Python에서 사용 가능한 양자 회로 클래스."
    with pytest.raises(TypeError):
        class Sub(Circuit):
            pass
    c = Circuit(1)
    with pytest.raises(AttributeError):
        c.foo = 1
    assert c != Circuit(1)
    assert c == c


@pytest.mark.parametrize("method,signature", [
    ("h", "($self, qubit)"), ("x", "($self, qubit)"), ("y", "($self, qubit)"),
    ("z", "($self, qubit)"), ("s", "($self, qubit)"), ("sdg", "($self, qubit)"),
    ("t", "($self, qubit)"), ("tdg", "($self, qubit)"), ("id", "($self, qubit)"),
    ("rx", "($self, theta, qubit)"), ("ry", "($self, theta, qubit)"),
    ("rz", "($self, theta, qubit)"), ("cx", "($self, control, target)"),
    ("cz", "($self, qubit0, qubit1)"), ("swap", "($self, qubit0, qubit1)"),
    ("ccx", "($self, ctrl1, ctrl2, target)"), ("cswap", "($self, control, target1, target2)"),
    ("measure", "($self, qubit, cbit)"), ("measure_all", "($self)"),
    ("reset", "($self, qubit)"), ("add_noise", "($self, channel, qubit)"),
    ("c_if_last", "($self, cbit_indices, value)"),
])
def test_text_signatures(method, signature):
    assert getattr(Circuit, method).__text_signature__ == signature


def test_method_docstrings():
    for name in ("h", "rx", "cx", "ccx", "measure", "measure_all"):
        assert getattr(Circuit, name).__doc__ is None
    assert Circuit.reset.__doc__ == "큐비트를 |0⟩ 상태로 리셋한다 (v0.4.5)."
    assert Circuit.add_noise.__doc__ == (
        "단일 큐비트 노이즈 채널을 회로 명령 시퀀스에 추가한다 (v0.4 trajectory).")
    doc = Circuit.c_if_last.__doc__
    assert doc and "ValueError" in doc and "64" in doc


@pytest.mark.parametrize("arg,n", [(0, 0), (3, 3), (True, 1), (Index(5), 5), (2**64 - 1, 2**64 - 1)])
def test_constructor_accepts(arg, n):
    c = Circuit(arg)
    assert c.num_qubits() == n
    assert c.instructions() == []
    assert c.global_phase == 0.0
    assert c.has_dynamic() is False


def test_constructor_keyword_and_errors():
    assert Circuit(n_qubits=2).num_qubits() == 2
    raises_exact(TypeError, "Circuit.__new__() missing 1 required positional argument: 'n_qubits'",
                 Circuit)
    raises_exact(TypeError, "Circuit.__new__() takes 1 positional arguments but 2 were given",
                 Circuit, 1, 2)
    raises_exact(TypeError, "Circuit.__new__() got an unexpected keyword argument 'n'",
                 Circuit, n=1)
    raises_exact(TypeError, "Circuit.__new__() got multiple values for argument 'n_qubits'",
                 Circuit, 1, n_qubits=1)
    for bad in (-1, 2**64):
        e = pytest.raises(OverflowError, Circuit, bad).value
        assert not str(e).startswith("argument")
    for bad in (2.0, "3", None, [1]):
        with pytest.raises(TypeError) as info:
            Circuit(bad)
        assert str(info.value).startswith("argument 'n_qubits': ")


def test_zero_qubits():
    c = Circuit(0)
    raises_exact(ValueError, "h: qubit 인덱스 0 가 범위를 벗어남 (n_qubits=0)", c.h, 0)
    raises_exact(ValueError, "measure: qubit 인덱스 0 가 범위를 벗어남 (n_qubits=0)", c.measure, 0, 0)
    assert c.measure_all() is None
    assert c.instructions() == [("measure_all", [], [])]
    # n_cbits stays 0: no classical register is written
    assert "creg" not in c.to_qasm()


# --- gate methods ----------------------------------------------------------------------

GATES = [
    ("h", (1,), ("h", [1], [])),
    ("x", (0,), ("x", [0], [])),
    ("y", (2,), ("y", [2], [])),
    ("z", (0,), ("z", [0], [])),
    ("s", (1,), ("s", [1], [])),
    ("sdg", (2,), ("sdg", [2], [])),
    ("t", (0,), ("t", [0], [])),
    ("tdg", (1,), ("tdg", [1], [])),
    ("id", (2,), ("id", [2], [])),
    ("rx", (0.25, 1), ("rx", [1], [0.25])),
    ("ry", (-1.5, 0), ("ry", [0], [-1.5])),
    ("rz", (3, 2), ("rz", [2], [3.0])),
    ("cx", (2, 0), ("cx", [2, 0], [])),
    ("cz", (0, 1), ("cz", [0, 1], [])),
    ("swap", (2, 1), ("swap", [2, 1], [])),
    ("ccx", (2, 0, 1), ("ccx", [2, 0, 1], [])),
    ("cswap", (1, 2, 0), ("cswap", [1, 2, 0], [])),
]


@pytest.mark.parametrize("method,args,expected", GATES, ids=[g[0] for g in GATES])
def test_gate_appends_one_instruction(method, args, expected):
    c = Circuit(3)
    c.h(0)
    assert getattr(c, method)(*args) is None
    assert c.instructions() == [("h", [0], []), expected]
    assert c.has_dynamic() is False


@pytest.mark.parametrize("method,args,expected", GATES, ids=[g[0] for g in GATES])
def test_gate_by_keywords(method, args, expected):
    names = getattr(Circuit, method).__text_signature__[len("($self, "):-1].split(", ")
    c = Circuit(3)
    getattr(c, method)(**dict(zip(reversed(names), reversed(args))))
    assert c.instructions() == [expected]


def test_single_qubit_range_errors():
    for method, args, _ in GATES[:12]:
        c = Circuit(2)
        bad = args[:-1] + (2,)
        raises_exact(ValueError, f"{method}: qubit 인덱스 2 가 범위를 벗어남 (n_qubits=2)",
                     getattr(c, method), *bad)
        big = args[:-1] + (2**64 - 1,)
        raises_exact(ValueError,
                     f"{method}: qubit 인덱스 18446744073709551615 가 범위를 벗어남 (n_qubits=2)",
                     getattr(c, method), *big)
        assert c.instructions() == []


@pytest.mark.parametrize("n,method,args,message", [
    (2, "cx", (1, 1), "cx: 큐비트 인덱스가 중복됨 ([1, 1])"),
    (2, "cx", (5, 5), "cx: qubit 인덱스 5 가 범위를 벗어남 (n_qubits=2)"),
    (2, "cx", (0, 7), "cx: qubit 인덱스 7 가 범위를 벗어남 (n_qubits=2)"),
    (2, "cz", (0, 0), "cz: 큐비트 인덱스가 중복됨 ([0, 0])"),
    (2, "swap", (1, 1), "swap: 큐비트 인덱스가 중복됨 ([1, 1])"),
    (2, "swap", (2, 1), "swap: qubit 인덱스 2 가 범위를 벗어남 (n_qubits=2)"),
    (3, "ccx", (0, 3, 0), "ccx: qubit 인덱스 3 가 범위를 벗어남 (n_qubits=3)"),
    (3, "ccx", (5, 4, 0), "ccx: qubit 인덱스 5 가 범위를 벗어남 (n_qubits=3)"),
    (3, "ccx", (0, 1, 0), "ccx: 큐비트 인덱스가 중복됨 ([0, 1, 0])"),
    (3, "ccx", (2, 2, 1), "ccx: 큐비트 인덱스가 중복됨 ([2, 2, 1])"),
    (3, "cswap", (2, 0, 2), "cswap: 큐비트 인덱스가 중복됨 ([2, 0, 2])"),
    (3, "cswap", (0, 1, 1), "cswap: 큐비트 인덱스가 중복됨 ([0, 1, 1])"),
    (3, "cswap", (0, 1, 9), "cswap: qubit 인덱스 9 가 범위를 벗어남 (n_qubits=3)"),
])
def test_multi_qubit_checks(n, method, args, message):
    c = Circuit(n)
    c.x(0)
    before = state(c)
    raises_exact(ValueError, message, getattr(c, method), *args)
    assert state(c) == before


def test_argument_conversion():
    c = Circuit(2)
    e = pytest.raises(OverflowError, c.h, -1).value
    assert not str(e).startswith("argument")
    pytest.raises(OverflowError, c.h, 2**64)
    for bad in (1.0, "0", None, 1j):
        assert str(pytest.raises(TypeError, c.h, bad).value).startswith("argument 'qubit': ")
    # the angle is converted before the qubit, and before any range test
    c1 = Circuit(1)
    assert str(pytest.raises(TypeError, c1.rx, "a", 9).value).startswith("argument 'theta': ")
    assert str(pytest.raises(TypeError, c1.ry, None, 0).value).startswith("argument 'theta': ")
    assert str(pytest.raises(TypeError, c1.rz, 0.5, 0.0).value).startswith("argument 'qubit': ")
    assert str(pytest.raises(TypeError, c.cx, 0, "1").value).startswith("argument 'target': ")
    assert str(pytest.raises(TypeError, c.ccx, 0, 1.5, 2).value).startswith("argument 'ctrl2': ")
    assert c.instructions() == [] and c1.instructions() == []

    class Angle:
        def __float__(self):
            return 0.75

    c.h(True)
    c.rx(Angle(), Index(0))
    c.ry(1, 0)
    c.rz(float("nan"), 1)
    c.rz(float("-inf"), 1)
    ins = c.instructions()
    assert ins[:3] == [("h", [1], []), ("rx", [0], [0.75]), ("ry", [0], [1.0])]
    assert type(ins[2][2][0]) is float
    assert math.isnan(ins[3][2][0]) and ins[4][2] == [float("-inf")]


def test_argument_matching_errors():
    c = Circuit(3)
    raises_exact(TypeError, "Circuit.h() takes 1 positional arguments but 2 were given", c.h, 0, 1)
    raises_exact(TypeError,
                 "Circuit.ccx() missing 3 required positional arguments: 'ctrl1', 'ctrl2', and 'target'",
                 c.ccx)
    raises_exact(TypeError, "Circuit.cx() missing 1 required positional argument: 'target'", c.cx, 0)
    raises_exact(TypeError, "Circuit.rx() missing 2 required positional arguments: 'theta' and 'qubit'",
                 c.rx)
    raises_exact(TypeError, "Circuit.h() got an unexpected keyword argument 'q'", c.h, qubit=0, q=1)
    raises_exact(TypeError, "Circuit.cx() got multiple values for argument 'control'",
                 c.cx, 0, control=1)
    with pytest.raises(TypeError):
        c.measure_all(1)
    assert c.instructions() == []


# --- measure, measure_all, reset, add_noise ----------------------------------------------

def test_measure():
    c = Circuit(1)
    assert c.measure(0, 100) is None
    assert c.instructions() == [("measure", [0], [100.0])]
    assert "creg c[101];" in c.to_qasm()
    c.measure(qubit=0, cbit=3)
    assert "creg c[101];" in c.to_qasm()  # n_cbits never shrinks
    raises_exact(ValueError, "measure: qubit 인덱스 1 가 범위를 벗어남 (n_qubits=1)", c.measure, 1, 0)
    pytest.raises(OverflowError, c.measure, 0, -1)
    assert str(pytest.raises(TypeError, c.measure, 0, 1.0).value).startswith("argument 'cbit': ")
    assert len(c.instructions()) == 2


def test_classical_index_without_cover_is_refused():
    # n_cbits must exceed every classical index, and 2**64 - 1 + 1 does not fit
    c = Circuit(1)
    c.measure(0, 2**64 - 2)
    before = state(c)
    raises_exact(ValueError,
                 "measure: cbit 인덱스 18446744073709551615 는 n_cbits 로 덮을 수 없습니다 "
                 "(최대 18446744073709551614)", c.measure, 0, 2**64 - 1)
    c.x(0)
    before = state(c)
    raises_exact(ValueError,
                 "c_if_last: cbit 인덱스 18446744073709551615 는 n_cbits 로 덮을 수 없습니다 "
                 "(최대 18446744073709551614)", c.c_if_last, [0, 2**64 - 1], 1)
    assert state(c) == before
    c.c_if_last([2**64 - 2, 0], 1)
    assert c.has_dynamic() is True


def test_measure_all_raises_n_cbits_to_n_qubits():
    c = Circuit(3)
    assert c.measure_all() is None
    assert "creg c[3];" in c.to_qasm()
    c2 = Circuit(3)
    c2.measure(0, 5)
    c2.measure_all()
    assert "creg c[6];" in c2.to_qasm()


def test_reset_and_noise():
    c = Circuit(3)
    assert c.reset(2) is None
    raises_exact(ValueError, "reset: qubit 3 가 범위를 벗어남 (n_qubits=3)", c.reset, 3)
    ch = NoiseChannel.bit_flip(0.1)
    assert c.add_noise(ch, 1) is None
    c.add_noise(channel=ch, qubit=0)  # one channel may be added many times
    Circuit(1).add_noise(ch, 0)
    raises_exact(ValueError, "add_noise: qubit 3 가 범위를 벗어남 (n_qubits=3)", c.add_noise, ch, 3)
    raises_exact(TypeError, "argument 'channel': 'float' object cannot be converted to 'NoiseChannel'",
                 c.add_noise, 0.1, 0)
    raises_exact(TypeError, "argument 'channel': 'Circuit' object cannot be converted to 'NoiseChannel'",
                 c.add_noise, c, 0)
    assert c.instructions() == [("reset", [2], [])]
    text = c.to_qasm()
    assert text.endswith("reset q[2];\n"
                         "// tavro-sim noise: BitFlip { p: 0.1 } on q[1]\n"
                         "// tavro-sim noise: BitFlip { p: 0.1 } on q[0]\n")
    assert repr(ch) == "NoiseChannel.bit_flip(p=0.1)"


# --- c_if_last ---------------------------------------------------------------------------

EMPTY_LIST = "c_if_last: cbit_indices 가 비어 있을 수 없습니다"
EMPTY_CIRCUIT = "c_if_last: 회로가 비어 있어 wrap 할 게이트가 없습니다"
NOT_GATE = "c_if_last: 마지막 instruction 이 단일 ApplyGate 가 아닙니다 ({})"


def test_c_if_last_check_order():
    c = Circuit(2)
    raises_exact(ValueError, EMPTY_LIST, c.c_if_last, [], 1)
    raises_exact(ValueError, "c_if_last: cbit_indices 길이가 64 를 초과 (65). u64 packing 한계.",
                 c.c_if_last, list(range(65)), 0)
    raises_exact(ValueError, EMPTY_CIRCUIT, c.c_if_last, [0], 1)
    raises_exact(ValueError, EMPTY_CIRCUIT, c.c_if_last, list(range(64)), 1)
    # conversions come before every test
    pytest.raises(OverflowError, c.c_if_last, [], -1)
    c.x(0)
    raises_exact(ValueError, "c_if_last: cbit_indices 길이가 64 를 초과 (100). u64 packing 한계.",
                 c.c_if_last, [0] * 100, 0)
    assert c.instructions() == [("x", [0], [])]
    assert c.c_if_last(list(range(64)), 2**64 - 1) is None
    assert c.instructions() == []
    assert c.to_qasm().endswith("creg c[64];\nif (c == 18446744073709551615) x q[0];\n")


@pytest.mark.parametrize("build,record", [
    (lambda c: c.measure(0, 0), "Measure { qubit: 0, cbit: 0 }"),
    (lambda c: c.measure_all(), "MeasureAll"),
    (lambda c: c.reset(1), "Reset { qubit: 1 }"),
    (lambda c: c.add_noise(NoiseChannel.depolarizing(1e-5), 0),
     "ApplyNoise { channel: Depolarizing { p: 1e-5 }, target: 0 }"),
    (lambda c: (c.x(1), c.c_if_last([0], 1)),
     "IfEq { cbit_indices: [0], value: 1, body: ApplyGate { gate: X, targets: [1] } }"),
    (lambda c: (c.rx(1, 0), c.c_if_last([2, 0, 2], 5)),
     "IfEq { cbit_indices: [2, 0, 2], value: 5, body: ApplyGate { gate: Rx(1.0), targets: [0] } }"),
])
def test_c_if_last_refuses_non_gate(build, record):
    c = Circuit(2)
    build(c)
    before = state(c)
    raises_exact(ValueError, NOT_GATE.format(record), c.c_if_last, [0], 1)
    assert state(c) == before


def test_c_if_last_sequences():
    for seq in ((0, 1), range(2), [1, 0], [True]):
        c = Circuit(3)
        c.x(2)
        assert c.c_if_last(seq, 3) is None
        assert c.instructions() == [] and c.has_dynamic() is True
    c = Circuit(3)
    c.x(2)
    c.c_if_last(cbit_indices=[0, 1], value=3)
    assert c.to_qasm().endswith("creg c[2];\nif (c == 3) x q[2];\n")

    class Claims:  # a __len__ far beyond its items is only a hint
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 2:
                return i
            raise IndexError

    c = Circuit(3)
    c.x(2)
    c.c_if_last(Claims(), 3)
    assert c.to_qasm().endswith("if (c == 3) x q[2];\n")

    c = Circuit(1)
    c.x(0)
    with pytest.raises(TypeError) as info:
        c.c_if_last("01", 1)
    assert str(info.value).startswith("argument 'cbit_indices': ")
    for bad, tname in (({0}, "set"), (5, "int"), ((i for i in [0]), "generator"), (None, "NoneType"),
                       ({0: 0}, "dict")):
        raises_exact(TypeError,
                     f"argument 'cbit_indices': '{tname}' object cannot be converted to 'Sequence'",
                     c.c_if_last, bad, 1)
    pytest.raises(OverflowError, c.c_if_last, [0, -1], 1)
    assert str(pytest.raises(TypeError, c.c_if_last, [0, "a"], 1).value).startswith(
        "argument 'cbit_indices': ")
    pytest.raises(OverflowError, c.c_if_last, [0], -1)
    pytest.raises(OverflowError, c.c_if_last, [0], 2**64)
    assert str(pytest.raises(TypeError, c.c_if_last, [0], 1.0).value).startswith("argument 'value': ")
    assert c.instructions() == [("x", [0], [])]
    assert c.has_dynamic() is False


def test_c_if_last_condition_semantics():
    # bits never written read 0: the gate runs for value 0 only
    for value, expected in ((0, "1"), (1, "0"), (5, "0")):
        c = Circuit(1)
        c.x(0)
        c.c_if_last([0], value)
        c.measure(0, 0)
        assert run(c, shots=3, seed=7).counts() == {expected: 3}


# --- holds -------------------------------------------------------------------------------

def test_conversion_calling_back_sees_exclusive_hold():
    c = Circuit(2)
    seen = []

    def mutate():
        c.h(0)

    def read():
        try:
            c.num_qubits()
        except RuntimeError as e:
            seen.append(str(e))
            raise

    raises_exact(RuntimeError, "Already borrowed", c.x, Index(0, mutate))
    raises_exact(RuntimeError, "Already mutably borrowed", c.cx, 0, Index(1, read))
    assert seen == ["Already mutably borrowed"]
    raises_exact(RuntimeError, "Already borrowed", c.c_if_last, [Index(0, mutate)], 0)
    raises_exact(RuntimeError, "Already borrowed", c.rx, 0.5, Index(0, lambda: c.unitary(None, 0)))

    class Angle:
        def __float__(self):
            c.instructions()
            return 0.0

    raises_exact(RuntimeError, "Already mutably borrowed", c.rz, Angle(), 0)
    assert c.instructions() == []
    # a hold never outlives its call
    c.h(Index(1, lambda: None))
    assert c.instructions() == [("h", [1], [])]


def test_other_circuit_is_free_during_conversion():
    a, b = Circuit(1), Circuit(1)
    a.h(Index(0, lambda: b.x(0)))
    assert a.instructions() == [("h", [0], [])] and b.instructions() == [("x", [0], [])]


def test_run_holds_circuit_shared_while_converting():
    c = Circuit(1)
    c.h(0)
    c.measure(0, 0)
    before = state(c)
    results = {}

    def probe():
        results["num_qubits"] = c.num_qubits()
        results["instructions"] = c.instructions()
        results["has_dynamic"] = c.has_dynamic()
        results["phase"] = c.global_phase
        results["qasm"] = c.to_qasm()
        for name, fn in [("h", lambda: c.h(0)), ("measure_all", c.measure_all),
                         ("c_if_last", lambda: c.c_if_last([0], 1)),
                         ("transpile", c.transpile),
                         ("unitary", lambda: c.unitary(None, 0)),
                         ("set_phase", lambda: setattr(c, "global_phase", 1.0))]:
            try:
                fn()
                results[name] = "ok"
            except RuntimeError as e:
                results[name] = str(e)

    run(c, shots=Index(4, probe), seed=1)
    assert results["num_qubits"] == 1 and results["instructions"] == before[0]
    assert results["qasm"] == before[2] and results["phase"] == 0.0
    for name in ("h", "measure_all", "c_if_last", "transpile", "unitary", "set_phase"):
        assert results[name] == "Already borrowed", name
    assert state(c) == before


def watch_run_from_another_thread(layers):
    """Runs a deep circuit on a worker thread and, once it is seen holding the circuit, tries
    every writer. None when the run ended before that could be seen through."""
    c = Circuit(20)
    for _ in range(layers):
        for q in range(20):
            c.h(q)
    c.measure_all()
    before = state(c)
    worker = threading.Thread(target=lambda: run(c, shots=1, seed=3))
    outcome = None
    worker.start()
    try:
        while worker.is_alive():
            try:
                c.global_phase = 0.0  # a writer that changes nothing when it gets through
                continue
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
            # the run holds the circuit: readers still work, every writer is refused
            inside = (c.num_qubits(), c.has_dynamic(), len(c.instructions()), c.to_qasm())
            refused = []
            for fn in (lambda: c.h(0), lambda: c.rx(0.1, 0), lambda: c.reset(0), c.measure_all,
                       lambda: c.c_if_last([0], 1), lambda: c.transpile()):
                try:
                    fn()
                    refused.append("ok")
                except RuntimeError as e2:
                    refused.append(str(e2))
            if worker.is_alive():
                outcome = (inside, refused, before, c)
            break
    finally:
        worker.join()
    return outcome, 20 * layers + 1


def test_builders_refused_while_another_thread_runs():
    # A machine fast enough to finish the run unseen gets a deeper circuit.
    for layers in (40, 160, 640, 2560):
        outcome, count = watch_run_from_another_thread(layers)
        if outcome is not None:
            break
    else:
        pytest.fail("no run was ever seen holding its circuit")
    inside, refused, before, c = outcome
    assert inside == (20, False, count, before[2])
    assert refused == ["Already borrowed"] * 6
    assert state(c) == before


def test_module_exports_circuit():
    assert vorn_python.Circuit is Circuit
    assert "Circuit" in vorn_python.__all__
