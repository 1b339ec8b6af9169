import importlib
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import vorn_python
from vorn_python import Circuit, NoiseChannel, SimulationResult, run

CLASSES = [Circuit, SimulationResult, NoiseChannel]


def run_script(module_dir, code, *flags):
    env = dict(os.environ)
    env.pop("VORN_BACKTRACE", None)
    script = f"import sys\nsys.path.insert(0, {module_dir!r})\n" + textwrap.dedent(code)
    return subprocess.run([sys.executable, *flags, "-c", script], capture_output=True,
                          text=True, env=env, timeout=120)


def test_module_attributes():
    assert vorn_python.__all__ == ["Circuit", "SimulationResult", "NoiseChannel", "run"]
    assert vorn_python.__doc__ == ""
    assert vorn_python.__name__ == "vorn_python"
    assert run.__module__ == "vorn_python"
    assert run.__self__ is vorn_python
    assert run.__name__ == "run"
    assert not hasattr(vorn_python, "InternalError")
    assert not hasattr(vorn_python, "BufferOwner")


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("vorn_python")
    try:
        again = importlib.import_module("vorn_python")
        assert again is first
        assert again.Circuit is Circuit
        assert importlib.reload(again) is first
        assert first.__all__ == ["Circuit", "SimulationResult", "NoiseChannel", "run"]
    finally:
        sys.modules["vorn_python"] = first


def test_init_function_is_the_only_exported_symbol():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", vorn_python.__file__],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == [
        "PyInit_vorn_python"]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_type_objects(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__base__ is object
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cls,), {})


def test_instances_have_no_dict_and_no_weakref():
    import weakref
    objects = [Circuit(1), NoiseChannel.bit_flip(0.5), run(Circuit(1), shots=1)]
    for obj in objects:
        with pytest.raises(AttributeError):
            obj.some_attribute = 1
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError):
            weakref.ref(obj)


def test_identity_semantics():
    a, b = Circuit(1), Circuit(1)
    assert a != b and a == a
    assert repr(a).startswith("<builtins.Circuit object at ")


@pytest.mark.parametrize("call, name", [
    (lambda: SimulationResult(), "SimulationResult"),
    (lambda: NoiseChannel(0.1), "NoiseChannel"),
    (lambda: NoiseChannel(p=0.1), "NoiseChannel"),
])
def test_no_constructor(call, name):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == f"No constructor defined for {name}"


def test_text_signatures_and_docstrings():
    assert Circuit.__text_signature__ == "(n_qubits)"
    assert Circuit.__doc__ == "Python에서 사용 가능한 양자 회로 클래스."
    assert SimulationResult.__text_signature__ is None
    assert NoiseChannel.__text_signature__ is None
    assert run.__text_signature__ == '(circuit, shots=1024, seed=None, precision="f64")'
    assert SimulationResult.counts.__text_signature__ == "($self)"
    assert SimulationResult.counts.__doc__ == "측정 결과 counts를 dict로 반환한다."
    assert NoiseChannel.bit_flip.__text_signature__ == "(p)"
    assert NoiseChannel.amplitude_damping.__text_signature__ == "(gamma)"
    assert SimulationResult.precision.__doc__ == '시뮬레이션에 사용된 정밀도 ("f32" 또는 "f64").'


def test_run_docstring():
    doc = run.__doc__
    head = ("회로 실행 함수.\n\n"
            "`precision` 으로 시뮬레이션 정밀도를 선택한다 (\"f64\" default, \"f32\" 옵션).\n"
            "f32 는 메모리 ~50% 절감과 SIMD 친화성을 제공하지만 정확도는 ~1e-6 수준.\n\n")
    assert doc.startswith(head)
    last = doc[len(head):]
    assert "\n\n" not in last and last.count("\n") == 1 and last.endswith(".")


def test_class_docstrings():
    assert NoiseChannel.__doc__ == (
        "단일 큐비트 노이즈 채널을 표현하는 Python 클래스 (v0.4).\n\n"
        "4 가지 표준 채널을 정적 컨스트럭터로 만든다. 모든 컨스트럭터는 파라미터\n"
        "범위 검증 (p ∈ [0, 1]) 후 `ValueError` 또는 인스턴스를 반환.\n\n"
        "Python 측 [`tavro_sim.NoiseModel`] 이 이 객체를 게이트 / 큐비트 필터와\n"
        "함께 묶어 회로에 적용한다.")
    assert SimulationResult.__doc__ == (
        "Python에서 사용 가능한 시뮬레이션 결과 클래스.\n\n"
        "내부 `SimulationResult` 가 정밀도별 enum 이므로 statevector / probabilities 는\n"
        "정밀도에 따라 numpy `complex64`/`float32` (f32) 또는 `complex128`/`float64` (f64) 를 반환한다.")


def test_internal_error_from_a_stop(module_dir):
    # In a fresh process, so that the first report (with its note) is ours.
    r = run_script(module_dir, """
        import vorn_python as v
        caught = []
        for _ in range(2):
            try:
                try:
                    v.run(v.Circuit(0))
                except Exception:
                    print("caught as Exception")
            except BaseException as e:
                caught.append(e)
        t = type(caught[0])
        assert type(caught[1]) is t
        assert t.__name__ == "InternalError" and t.__bases__ == (BaseException,)
        assert t.__module__ != "vorn_python"
        assert t.__doc__.startswith("\\n") and t.__doc__.endswith("\\n")
        assert "BaseException" in t.__doc__
        assert caught[0].args == ("qubit 수는 1 이상이어야 합니다",)
        assert str(caught[0]) == "qubit 수는 1 이상이어야 합니다"
        assert not any(getattr(m, "InternalError", None) is t for m in list(sys.modules.values()))
        c = v.Circuit(1); c.x(0); c.measure_all()
        print(v.run(c, shots=3).counts())
    """)
    assert r.returncode == 0, r.stderr
    assert "caught as Exception" not in r.stdout
    assert r.stdout.strip() == "{'1': 3}"
    reports = r.stderr.split("\nthread '<unnamed>' (")
    assert reports[0] == ""
    assert len(reports) == 3
    first, second = reports[1], reports[2]
    assert ") panicked at src/" in first
    assert first.splitlines()[1] == "qubit 수는 1 이상이어야 합니다"
    assert len(first.splitlines()) == 3 and "backtrace" in first.splitlines()[2]
    assert second.splitlines()[1:] == ["qubit 수는 1 이상이어야 합니다"]


def test_subinterpreter_import_fails(module_dir):
    r = run_script(module_dir, """
        import vorn_python
        import _xxsubinterpreters as interpreters
        sub = interpreters.create()
        code = ("import sys\\nsys.path.insert(0, %r)\\n"
                "try:\\n    import vorn_python\\nexcept ImportError as e:\\n"
                "    assert 'subinterpreter' in str(e), e\\nelse:\\n    raise AssertionError('imported')\\n"
                % sys.path[0])
        interpreters.run_string(sub, code)
        interpreters.destroy(sub)
        # The first interpreter's module is untouched.
        assert vorn_python.__all__ == ["Circuit", "SimulationResult", "NoiseChannel", "run"]
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
