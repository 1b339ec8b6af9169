import os
import subprocess
import sys
import textwrap

SCRIPT = """
import sys
sys.path.insert(0, {module_dir!r})
try:
    import numpy
except ImportError:
    pass
else:
    raise SystemExit("numpy is importable: the test needs an interpreter without it")
import vorn_python as v
assert "numpy" not in sys.modules
c = v.Circuit(2)
c.h(0)
c.cx(0, 1)
c.measure_all()
r = v.run(c, shots=50, seed=1)
counts = r.counts()
assert sum(counts.values()) == 50 and set(counts) <= {{"00", "11"}}
assert r.precision == "f64"
for method in (r.statevector, r.probabilities, r.statevector):
    try:
        method()
    except BaseException as e:
        assert type(e).__name__ == "InternalError", type(e)
        print(str(e))
    else:
        raise AssertionError("an array without numpy")
# Still usable afterwards.
print(v.run(c, shots=3, seed=2).counts() != {{}})
"""


def test_module_works_without_numpy(module_dir):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    r = subprocess.run([sys.executable, "-S", "-c", SCRIPT.format(module_dir=module_dir)],
                       capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 4 and lines[3] == "True"
    for line in lines[:3]:
        assert line.startswith("Failed to access NumPy array API capsule: ")
        assert "ModuleNotFoundError" in line and "numpy" in line
    # Each failed attempt is a stop, reported on fd 2; the load is retried every time.
    assert r.stderr.count("Failed to access NumPy array API capsule: ") == 3
    assert r.stderr.count("panicked at src/python/") == 3
