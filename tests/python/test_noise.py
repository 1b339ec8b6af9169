import pytest

from vorn_python import Circuit, NoiseChannel

REPRS = [
    (lambda: NoiseChannel.bit_flip(0.1), "NoiseChannel.bit_flip(p=0.1)"),
    (lambda: NoiseChannel.depolarizing(1e-5), "NoiseChannel.depolarizing(p=0.00001)"),
    (lambda: NoiseChannel.amplitude_damping(1), "NoiseChannel.amplitude_damping(gamma=1)"),
    (lambda: NoiseChannel.amplitude_damping(1.0), "NoiseChannel.amplitude_damping(gamma=1)"),
    (lambda: NoiseChannel.phase_flip(-0.0), "NoiseChannel.phase_flip(p=-0)"),
    (lambda: NoiseChannel.bit_flip(True), "NoiseChannel.bit_flip(p=1)"),
    (lambda: NoiseChannel.depolarizing(0), "NoiseChannel.depolarizing(p=0)"),
    (lambda: NoiseChannel.phase_flip(1 / 3), "NoiseChannel.phase_flip(p=0.3333333333333333)"),
    (lambda: NoiseChannel.bit_flip(5e-324), "NoiseChannel.bit_flip(p=0." + "0" * 323 + "5)"),
]


@pytest.mark.parametrize("make, text", REPRS, ids=[t for _, t in REPRS])
def test_repr(make, text):
    ch = make()
    assert type(ch) is NoiseChannel
    assert repr(ch) == text
    assert str(ch) == text


def test_repr_reads_back_as_the_same_channel():
    for make, text in REPRS:
        if text.endswith("-0)"):
            continue  # -0 reads back as the int 0
        ch = make()
        again = eval(repr(ch), {"NoiseChannel": NoiseChannel})
        assert repr(again) == repr(ch)


ERRORS = [
    (lambda: NoiseChannel.bit_flip(1.5), "bit_flip: p must be in [0, 1], got 1.5"),
    (lambda: NoiseChannel.phase_flip(float("nan")), "phase_flip: p must be in [0, 1], got NaN"),
    (lambda: NoiseChannel.depolarizing(2), "depolarizing: p must be in [0, 1], got 2"),
    (lambda: NoiseChannel.amplitude_damping(-0.5), "amplitude_damping: gamma must be in [0, 1], got -0.5"),
    (lambda: NoiseChannel.bit_flip(float("-inf")), "bit_flip: p must be in [0, 1], got -inf"),
]


@pytest.mark.parametrize("call, text", ERRORS, ids=[t for _, t in ERRORS])
def test_parameter_errors(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert type(e.value) is ValueError and str(e.value) == text


def test_conversion_errors():
    with pytest.raises(TypeError) as e:
        NoiseChannel.bit_flip("0.1")
    assert str(e.value).startswith("argument 'p': ")
    with pytest.raises(TypeError) as e:
        NoiseChannel.amplitude_damping([0.1])
    assert str(e.value).startswith("argument 'gamma': ")


def test_keywords():
    assert repr(NoiseChannel.amplitude_damping(gamma=0.1)) == "NoiseChannel.amplitude_damping(gamma=0.1)"
    assert repr(NoiseChannel.depolarizing(p=0.5)) == "NoiseChannel.depolarizing(p=0.5)"
    with pytest.raises(TypeError) as e:
        NoiseChannel.amplitude_damping(p=0.1)
    assert str(e.value) == "NoiseChannel.amplitude_damping() got an unexpected keyword argument 'p'"


def test_channels_are_distinct_values():
    a, b = NoiseChannel.bit_flip(0.1), NoiseChannel.bit_flip(0.1)
    assert a is not b and a != b
    # Reachable from an instance too, as static methods.
    assert repr(a.phase_flip(0.2)) == "NoiseChannel.phase_flip(p=0.2)"


def test_one_channel_serves_many_circuits():
    from vorn_python import run
    ch = NoiseChannel.bit_flip(1.0)
    circuits = [Circuit(2) for _ in range(3)]
    for c in circuits:
        c.add_noise(ch, 0)
        c.add_noise(ch, 1)
        c.measure_all()
    del ch
    for c in circuits:
        assert run(c, shots=5, seed=1).counts() == {"11": 5}


def test_docstrings():
    assert NoiseChannel.bit_flip.__doc__ == "Bit-flip 채널: 확률 `p` 로 X 게이트 적용. p ∈ [0, 1]."
    assert NoiseChannel.phase_flip.__doc__ == "Phase-flip 채널: 확률 `p` 로 Z 게이트 적용. p ∈ [0, 1]."
    assert NoiseChannel.amplitude_damping.__doc__ == \
        "Amplitude-damping 채널: T1 (에너지 손실) 모델. γ ∈ [0, 1]."
    doc = NoiseChannel.depolarizing.__doc__
    assert doc.startswith("Depolarizing 채널: ") and doc.endswith(" p ∈ [0, 1].")
    assert "\n" not in doc
    assert NoiseChannel.depolarizing.__text_signature__ == "(p)"
