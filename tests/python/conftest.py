import os
import sys

import pytest

# The module just built comes first, ahead of anything installed.
_module_dir = os.environ.get("VORN_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, os.path.abspath(_module_dir))


@pytest.fixture(scope="session")
def module_dir():
    if not _module_dir:
        pytest.skip("VORN_MODULE_DIR is not set")
    return os.path.abspath(_module_dir)
