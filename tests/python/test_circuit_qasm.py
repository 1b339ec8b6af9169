"""Circuit.to_qasm and Circuit.from_qasm."""

import math

import pytest

from vorn_python import Circuit, NoiseChannel, run

V2_HEAD = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
V3_HEAD = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'

BODY = (
    "h q[0];\nx q[1];\ny q[2];\nz q[0];\ns q[1];\nsdg q[2];\nt q[0];\ntdg q[1];\nid q[2];\n"
    "rx(1) q[0];\nry(0.25) q[1];\nrz(0.0000001) q[2];\n"
    "cx q[0],q[1];\ncz q[1],q[2];\nswap q[0],q[2];\nccx q[0],q[1],q[2];\ncswap q[2],q[1],q[0];\n"
    "// tavro-sim noise: AmplitudeDamping { gamma: 0.5 } on q[1]\n"
    "reset q[1];\n"
    "if (c == 2) x q[2];\n"
)


def internal_error_of(fn, *args):
    with pytest.raises(BaseException) as info:
        fn(*args)
    e = info.value
    assert type(e).__name__ == "InternalError"
    assert not isinstance(e, Exception)
    assert type(e).__bases__ == (BaseException,)
    return str(e)


def every_kind():
    c = Circuit(3)
    c.h(0); c.x(1); c.y(2); c.z(0); c.s(1); c.sdg(2); c.t(0); c.tdg(1); c.id(2)
    c.rx(1.0, 0); c.ry(0.25, 1); c.rz(1e-7, 2)
    c.cx(0, 1); c.cz(1, 2); c.swap(0, 2); c.ccx(0, 1, 2); c.cswap(2, 1, 0)
    c.add_noise(NoiseChannel.amplitude_damping(0.5), 1)
    c.reset(1)
    c.x(2)
    c.c_if_last([0, 1, 2], 2)
    c.measure(2, 0)
    c.measure_all()
    c.global_phase = 0.5
    return c


def test_to_qasm_v2_text():
    assert every_kind().to_qasm() == (
        V2_HEAD + "qreg q[3];\ncreg c[3];\n// global_phase: 0.5\n" + BODY
        + "measure q[2] -> c[0];\nmeasure q[0] -> c[0];\nmeasure q[1] -> c[1];\nmeasure q[2] -> c[2];\n")


def test_to_qasm_v3_text():
    assert every_kind().to_qasm("3.0") == (
        V3_HEAD + "qubit[3] q;\nbit[3] c;\ngphase(0.5);\n" + BODY
        + "c[0] = measure q[2];\nc[0] = measure q[0];\nc[1] = measure q[1];\nc[2] = measure q[2];\n")


def test_version_spellings():
    c = every_kind()
    assert c.to_qasm() == c.to_qasm("2.0") == c.to_qasm("2") == c.to_qasm(version="2")
    assert c.to_qasm("3.0") == c.to_qasm("3") == c.to_qasm(version="3.0")
    assert c.to_qasm("3") != c.to_qasm("2")
    assert Circuit(2).to_qasm() == V2_HEAD + "qreg q[2];\n"
    assert Circuit(2).to_qasm("3") == V3_HEAD + "qubit[2] q;\n"


@pytest.mark.parametrize("version,shown", [
    ("2.00", '"2.00"'), (" 2.0", '" 2.0"'), ("2.0 ", '"2.0 "'), ("V3", '"V3"'), ("4", '"4"'),
    ("", '""'), ("3.0\n", '"3.0\\n"'), ('a"b\\', '"a\\"b\\\\"'), ("버전", '"버전"'),
    ("\t\x01", '"\\t\\u{1}"'), ("'", '"\'"'),
])
def test_bad_version_text(version, shown):
    c = every_kind()
    before = c.instructions()
    with pytest.raises(ValueError) as info:
        c.to_qasm(version)
    assert str(info.value) == f"to_qasm: version 은 '2.0' 또는 '3.0' 이어야 합니다 (입력: {shown})"
    assert c.instructions() == before


def assert_refuses_as_text(call, param, bad_kinds, unencodable):
    """Other kinds fail naming the parameter; a lone surrogate fails to encode."""
    for bad in bad_kinds:
        with pytest.raises(TypeError) as info:
            call(bad)
        assert str(info.value).startswith(f"argument '{param}': ")
    with pytest.raises(UnicodeEncodeError):
        call(unencodable)


def test_bad_version_kinds():
    c = Circuit(1)
    assert_refuses_as_text(c.to_qasm, "version", (3.0, 2, None, b"2.0", ["2.0"]), "\ud800")
    with pytest.raises(TypeError) as info:
        c.to_qasm("2.0", 1)
    assert str(info.value) == "Circuit.to_qasm() takes from 0 to 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        c.to_qasm(v="2")
    assert str(info.value) == "Circuit.to_qasm() got an unexpected keyword argument 'v'"


def test_export_stops_on_inexpressible_condition():
    c = Circuit(1)
    c.x(0)
    c.c_if_last([1], 1)
    before = c.instructions(), c.has_dynamic()
    for version in ("2.0", "3.0"):
        assert internal_error_of(c.to_qasm, version) == (
            "QASM export: IfEq cbit_indices [1] 가 contiguous-from-zero 가 아님 (V2/V3 표현 한계)")
    assert (c.instructions(), c.has_dynamic()) == before
    # the module and this circuit stay usable
    c.h(0)
    c2 = Circuit(1)
    c2.x(0)
    c2.c_if_last([0], 1)
    assert c2.to_qasm().endswith("creg c[1];\nif (c == 1) x q[0];\n")


def conditioned_on_bit_0(bits):
    c = Circuit(3)
    c.x(0); c.x(1)
    c.measure(1, 1); c.measure(0, 0)
    c.x(2)
    c.c_if_last(bits, 1)
    c.measure(2, 2)
    return c


def test_export_refuses_a_condition_on_part_of_the_register():
    # Written as "if (c == 1)", it would read back as a test of all three bits, which are 011.
    c = conditioned_on_bit_0([0])
    assert run(c, shots=10, seed=1).counts() == {"111": 10}
    before = c.instructions(), c.has_dynamic()
    for version in ("2.0", "3.0"):
        assert internal_error_of(c.to_qasm, version) == (
            "QASM export: IfEq cbit_indices 의 길이 1 가 n_cbits 3 와 다름"
            " (if (c == ...) 는 레지스터 전체를 비교, V2/V3 표현 한계)")
    assert (c.instructions(), c.has_dynamic()) == before
    # On the whole register the text keeps the meaning.
    whole = conditioned_on_bit_0([0, 1, 2])
    whole_counts = run(whole, shots=10, seed=1).counts()
    for version in ("2.0", "3.0"):
        back = Circuit.from_qasm(whole.to_qasm(version))
        assert run(back, shots=10, seed=1).counts() == whole_counts


def test_signatures_and_docs():
    assert Circuit.to_qasm.__text_signature__ == '($self, version="2.0")'
    assert Circuit.from_qasm.__text_signature__ == "(qasm)"
    for doc in (Circuit.to_qasm.__doc__, Circuit.from_qasm.__doc__):
        assert doc and "2.0" in doc and "3.0" in doc
    assert "ValueError" in Circuit.from_qasm.__doc__


# --- from_qasm ---------------------------------------------------------------------------

def test_round_trip_v3_keeps_everything_but_noise():
    c = every_kind()
    text = c.to_qasm("3.0")
    back = Circuit.from_qasm(text)
    assert type(back) is Circuit and back is not c
    assert back.num_qubits() == 3
    # the measure-all comes back as one measurement per qubit
    expected = c.instructions()[:-1] + [("measure", [i], [float(i)]) for i in range(3)]
    assert back.instructions() == expected
    assert back.global_phase == 0.5
    assert back.to_qasm("3.0") == text.replace(
        "// tavro-sim noise: AmplitudeDamping { gamma: 0.5 } on q[1]\n", "")


def test_round_trip_v2_drops_phase_comment():
    c = every_kind()
    back = Circuit.from_qasm(c.to_qasm())
    assert back.instructions()[:-3] == c.instructions()[:-1]
    assert back.global_phase == 0.0
    assert Circuit.from_qasm(back.to_qasm()).to_qasm() == back.to_qasm()


def test_round_trip_angles_exactly():
    c = Circuit(2)
    angles = [math.pi, -math.pi / 3, 1e-7, 1e15, 0.1 + 0.2, 5e-324, -2.5]
    for a in angles:
        c.rz(a, 1)
    for version in ("2", "3"):
        got = [ins[2][0] for ins in Circuit.from_qasm(c.to_qasm(version)).instructions()]
        assert [math.copysign(1, g) for g in got] == [math.copysign(1, a) for a in angles]
        assert got == angles


def test_from_qasm_builds_what_the_text_says():
    c = Circuit.from_qasm(
        "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[2];\ncreg c[4];\n"
        "sx q[0];\nu3(0.1,0.2,0.3) q[1];\nmeasure q[0] -> c[2];\n")
    assert c.num_qubits() == 2
    assert c.instructions() == [("rx", [0], [math.pi / 2]), ("u", [1], [0.1, 0.2, 0.3]),
                                ("measure", [0], [2.0])]
    assert c.global_phase == pytest.approx(math.pi / 4, abs=1e-15)
    # n_cbits comes from the measurements, not from the declared register
    assert "creg c[3];" in c.to_qasm()
    assert c.to_qasm().count("u3(0.1,0.2,0.3) q[1];") == 1

    empty = Circuit.from_qasm("OPENQASM 3.0;")
    assert empty.num_qubits() == 0 and empty.instructions() == [] and empty.global_phase == 0.0


def test_from_qasm_on_an_instance_ignores_it():
    c = Circuit(5)
    c.h(4)
    new = c.from_qasm(qasm="OPENQASM 2.0;\nqreg q[1];\nx q[0];\n")
    assert new is not c
    assert new.instructions() == [("x", [0], [])]
    assert c.instructions() == [("h", [4], [])] and c.num_qubits() == 5


@pytest.mark.parametrize("text,message", [
    ("", "qasm parse error at line 1:1: expected 'OPENQASM', got Eof"),
    ("OPENQASM 2.0;\n$", "qasm lex error at line 2:1: unexpected character '$'"),
    ("OPENQASM 2.0;\nqreg q[1];\nh q[5];\n", "qasm qubit index 5 out of range (n_qubits=1)"),
    ("OPENQASM 2.0;\nqreg q[1];\nfoo q[0];\n", "qasm unknown gate 'foo' at line 3:1"),
    ('OPENQASM 2.0;\ninclude "other.inc";\n',
     'qasm unsupported feature: include of "other.inc" at line 2:1 not supported '
     "(only qelib1.inc / stdgates.inc) (planned for v0.4+)"),
    ("OPENQASM 2.0;\nqreg q[1];\ncreg c[2];\nif (c == 4) x q[0];\n",
     "qasm 'if (c == 4)' at line 4:1: value out of range (creg max=3)"),
    ("OPENQASM 2.0;\nqreg q[1];\nif (flags == 1) x q[0];\n",
     "qasm 'if (flags == ...)' at line 3:1: classical register 'flags' is not defined"),
])
def test_from_qasm_errors_are_the_front_end_text(text, message):
    with pytest.raises(ValueError) as info:
        Circuit.from_qasm(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_from_qasm_errors_for_assorted_bad_text():
    # whatever the front end refuses comes back as a ValueError starting with "qasm "
    bad = ["OPENQASM", "OPENQASM 2.0", "OPENQASM 4.0;", "qreg q[1];", "OPENQASM 2.0;;",
           "OPENQASM 2.0;\nqreg q[1];\nrx q[0];\n", "OPENQASM 2.0;\nqreg q[1];\ncx q[0];\n",
           "OPENQASM 2.0;\ngate g a { g a; }\nqreg q[1];\ng q[0];\n",
           "OPENQASM 3.0;\nqubit[1] q;\nfor i in [0:1] { x q[0]; }\n",
           "OPENQASM 2.0;\nqreg q[1];\nh q[0]\n", "OPENQASM 2.0;\nqreg 한[1];\n",
           "\x00", "OPENQASM 2.0;\nqreg q[99999999999999999999];\n"]
    for text in bad:
        with pytest.raises(ValueError) as info:
            Circuit.from_qasm(text)
        assert str(info.value).startswith("qasm "), text


def test_from_qasm_stop_becomes_internal_error():
    # a condition on a classical register of no bits reaches the model's own stop
    text = "OPENQASM 2.0;\nqreg q[1];\ncreg c[0];\nif (c == 0) x q[0];\n"
    assert internal_error_of(Circuit.from_qasm, text) == "c_if_last: cbit_indices 가 비어 있을 수 없습니다"
    assert Circuit.from_qasm("OPENQASM 2.0;\nqreg q[1];\nx q[0];\n").num_qubits() == 1


def test_from_qasm_argument_errors():
    assert_refuses_as_text(Circuit.from_qasm, "qasm", (b"OPENQASM 2.0;", None, 1, ["OPENQASM 2.0;"]),
                           "OPENQASM 2.0;\ud800")
    with pytest.raises(TypeError) as info:
        Circuit.from_qasm()
    assert str(info.value) == "Circuit.from_qasm() missing 1 required positional argument: 'qasm'"
