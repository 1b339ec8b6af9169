import os
import subprocess
import sys

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "demo", "demo.py")


def test_demo_runs_to_the_end(module_dir):
    r = subprocess.run([sys.executable, DEMO, module_dir], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr
    assert "4. OpenQASM 3.0 out" in r.stdout
    assert "  | if (c == 1) x q[1];\n" in r.stdout
