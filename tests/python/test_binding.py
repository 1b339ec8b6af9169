"""The generic binding piece, seen through entries of every kind."""
import pytest

from helpers import Index, message
from vorn_python import Circuit, NoiseChannel, run


class Real:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


# ---- argument matching ------------------------------------------------------------------------

c2 = Circuit(2)

MATCHING = [
    (lambda: run(), "run() missing 1 required positional argument: 'circuit'"),
    (lambda: run(c2, 10, shots=5), "run() got multiple values for argument 'shots'"),
    (lambda: run(c2, shot=5), "run() got an unexpected keyword argument 'shot'"),
    (lambda: run(c2, 1, 2, "f64", 5), "run() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda: run(shots=1), "run() missing 1 required positional argument: 'circuit'"),
    (lambda: run(c2, circuit=c2), "run() got multiple values for argument 'circuit'"),
    # The first bad keyword wins, in the order given.
    (lambda: run(c2, bad=1, shots=2, shots2=3), "run() got an unexpected keyword argument 'bad'"),
    (lambda: run(c2, seed=1, zzz=2), "run() got an unexpected keyword argument 'zzz'"),
    (lambda: Circuit(), "Circuit.__new__() missing 1 required positional argument: 'n_qubits'"),
    (lambda: Circuit(1, 2), "Circuit.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: Circuit(n=1), "Circuit.__new__() got an unexpected keyword argument 'n'"),
    (lambda: Circuit(1, n_qubits=1), "Circuit.__new__() got multiple values for argument 'n_qubits'"),
    (lambda: c2.h(0, 1), "Circuit.h() takes 1 positional arguments but 2 were given"),
    (lambda: c2.ccx(), "Circuit.ccx() missing 3 required positional arguments: 'ctrl1', 'ctrl2', and 'target'"),
    (lambda: c2.cx(), "Circuit.cx() missing 2 required positional arguments: 'control' and 'target'"),
    (lambda: c2.cx(target=1), "Circuit.cx() missing 1 required positional argument: 'control'"),
    (lambda: c2.h(qubit=0, q=1), "Circuit.h() got an unexpected keyword argument 'q'"),
    (lambda: c2.cx(0, control=1), "Circuit.cx() got multiple values for argument 'control'"),
    (lambda: NoiseChannel.bit_flip(), "NoiseChannel.bit_flip() missing 1 required positional argument: 'p'"),
    (lambda: NoiseChannel.bit_flip(0.1, 0.2), "NoiseChannel.bit_flip() takes 1 positional arguments but 2 were given"),
    (lambda: NoiseChannel.amplitude_damping(p=0.1), "NoiseChannel.amplitude_damping() got an unexpected keyword argument 'p'"),
    (lambda: run(c2, **{"shots\u00e9": 1}), "run() got an unexpected keyword argument 'shots\u00e9'"),
]


@pytest.mark.parametrize("call, text", MATCHING, ids=[t for _, t in MATCHING])
def test_matching_errors(call, text):
    assert message(TypeError, call) == text


def test_matching_happens_before_conversion():
    # A bad value and a surplus argument: the matching error comes first.
    assert message(TypeError, lambda: run(5, 1, 2, 3, 4)).startswith("run() takes from 1 to 4")
    assert message(TypeError, lambda: Circuit(-1, x=2)) == \
        "Circuit.__new__() got an unexpected keyword argument 'x'"


def test_parameters_by_keyword():
    c = Circuit(n_qubits=1)
    c.x(qubit=0)
    c.measure_all()
    r = run(circuit=c, precision="f64", seed=3, shots=4)
    assert r.counts() == {"1": 4}
    assert repr(NoiseChannel.amplitude_damping(gamma=0.25)) == "NoiseChannel.amplitude_damping(gamma=0.25)"


def test_noargs_entries_refuse_arguments():
    r = run(Circuit(1), shots=1)
    with pytest.raises(TypeError):
        r.counts(1)
    with pytest.raises(TypeError):
        Circuit(1).num_qubits(x=1)


# ---- conversion -------------------------------------------------------------------------------

def test_unsigned_conversion():
    assert Circuit(True).num_qubits() == 1
    assert Circuit(Index(3)).num_qubits() == 3
    assert Circuit(2**64 - 1).num_qubits() == 2**64 - 1

    class Big(int):
        pass

    assert Circuit(Big(5)).num_qubits() == 5
    for bad in (-1, 2**64, Index(-1), Index(2**64)):
        text = message(OverflowError, lambda: Circuit(bad))
        assert not text.startswith("argument")
    for bad, kind in ((1.0, "float"), ("1", "str"), (None, "NoneType")):
        text = message(TypeError, lambda: Circuit(bad))
        assert text == f"argument 'n_qubits': '{kind}' object cannot be interpreted as an integer"


def test_float_conversion():
    assert repr(NoiseChannel.bit_flip(Real(0.25))) == "NoiseChannel.bit_flip(p=0.25)"
    assert repr(NoiseChannel.bit_flip(1)) == "NoiseChannel.bit_flip(p=1)"
    assert repr(NoiseChannel.bit_flip(Index(0))) == "NoiseChannel.bit_flip(p=0)"
    assert message(TypeError, lambda: NoiseChannel.bit_flip("0.1")) == \
        "argument 'p': must be real number, not str"
    assert message(TypeError, lambda: NoiseChannel.amplitude_damping(None)) == \
        "argument 'gamma': must be real number, not NoneType"
    # NaN and infinities convert; the range check then refuses them.
    assert message(ValueError, lambda: NoiseChannel.bit_flip(float("inf"))) == \
        "bit_flip: p must be in [0, 1], got inf"


def test_text_conversion():
    c = Circuit(1)
    assert message(TypeError, lambda: run(c, precision=None)) == \
        "argument 'precision': 'NoneType' object cannot be converted to 'PyString'"
    assert message(TypeError, lambda: run(c, precision=b"f64")) == \
        "argument 'precision': 'bytes' object cannot be converted to 'PyString'"
    text = message(UnicodeEncodeError, lambda: run(c, precision="\ud800"))
    assert not text.startswith("argument")

    class S(str):
        pass

    assert run(c, shots=1, precision=S("f32")).precision == "f32"


def test_instance_conversion():
    assert message(TypeError, lambda: run(5)) == \
        "argument 'circuit': 'int' object cannot be converted to 'Circuit'"
    assert message(TypeError, lambda: run(NoiseChannel.bit_flip(0.1))) == \
        "argument 'circuit': 'NoiseChannel' object cannot be converted to 'Circuit'"
    assert message(TypeError, lambda: run(Circuit)) == \
        "argument 'circuit': 'type' object cannot be converted to 'Circuit'"

    class Local:
        pass

    assert message(TypeError, lambda: run(Local())) == \
        "argument 'circuit': 'test_instance_conversion.<locals>.Local' object cannot be converted to 'Circuit'"


def test_type_error_from_user_code_is_prefixed_with_its_cause():
    cause = KeyError("inner")

    class Bad:
        def __index__(self):
            raise TypeError("boom") from cause

    with pytest.raises(TypeError) as e:
        run(Circuit(1), shots=Bad())
    assert str(e.value) == "argument 'shots': boom"
    assert e.value.__cause__ is cause


def test_other_errors_from_user_code_pass_unchanged():
    class Bad:
        def __index__(self):
            raise ValueError("not prefixed")

    class BadTypeError(TypeError):
        pass

    class Bad2:
        def __index__(self):
            raise BadTypeError("a subclass")

    assert message(ValueError, lambda: run(Circuit(1), shots=Bad())) == "not prefixed"
    assert message(BadTypeError, lambda: run(Circuit(1), seed=Bad2())) == "a subclass"


def test_conversion_order_is_parameter_order():
    c = Circuit(1)
    # shots fails before seed and precision are looked at.
    assert not message(OverflowError, lambda: run(c, shots=-1, seed="x", precision="x")).startswith("argument")
    assert message(TypeError, lambda: run(c, precision=None, seed="x")).startswith("argument 'seed': ")


# ---- borrow flags -----------------------------------------------------------------------------

def test_exclusive_hold_refuses_reentry_from_a_conversion():
    c = Circuit(2)
    seen = []

    def inner():
        for call in (lambda: c.x(1), lambda: c.num_qubits(), lambda: run(c, shots=1)):
            try:
                call()
            except RuntimeError as e:
                seen.append(str(e))

    c.h(Index(0, inner))
    assert seen == ["Already borrowed", "Already mutably borrowed", "Already mutably borrowed"]
    assert c.instructions() == [("h", [0], [])]


def test_shared_hold_of_run_during_conversions():
    c = Circuit(1)
    c.measure_all()
    log = []

    def inner():
        log.append(c.num_qubits())          # shared with shared: fine
        log.append(run(c, shots=1).counts())  # a nested run too
        c.h(0)                              # exclusive: refused

    with pytest.raises(RuntimeError) as e:
        run(c, shots=Index(5, inner))
    assert type(e.value) is RuntimeError and str(e.value) == "Already borrowed"
    assert log == [1, {"0": 1}]
    assert c.instructions() == [("measure_all", [0], [])]


def test_holds_are_released_after_every_outcome():
    c = Circuit(1)
    failures = [
        (TypeError, lambda: run(c, shots=1.5)),
        (ValueError, lambda: run(c, precision="x")),
        (OverflowError, lambda: c.h(-1)),
        (ValueError, lambda: c.h(3)),
        (BaseException, lambda: run(Circuit(0))),
    ]
    for exc, call in failures:
        with pytest.raises(exc):
            call()
    c.h(0)  # exclusive: nothing is held any more
    assert c.instructions() == [("h", [0], [])]



def _bell(n=2):
    c = Circuit(n)
    c.h(0)
    c.cx(0, 1)
    for q in range(n):
        c.rz(0.25, q)
        c.rz(0.5, q)
    c.measure_all()
    return c


def _not_unitary(*validate):
    np = pytest.importorskip("numpy")
    return message(ValueError, lambda: Circuit(1).unitary(np.eye(2, dtype=complex) * 2, 0, *validate))


def _transpiled(*max_iters):
    c = _bell(3)
    return c.transpile(*max_iters), c.to_qasm()


# Each call without the argument, then with the default its signature shows.
@pytest.mark.parametrize("func,param,call", [
    (run, "shots", lambda *a: sum(run(_bell(), *a, seed=3).counts().values())),
    (run, "precision", lambda *a: run(_bell(), 8, 3, *a).precision),
    (Circuit.to_qasm, "version", lambda *a: _bell().to_qasm(*a)),
    (Circuit.transpile, "max_iters", _transpiled),
    (Circuit.unitary, "validate", _not_unitary),
])
def test_absent_argument_takes_the_shown_default(func, param, call):
    import inspect
    default = inspect.signature(func).parameters[param].default
    assert call() == call(default)
