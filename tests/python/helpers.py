"""Helpers shared by the Python tests."""
import pytest


def message(exc_type, call):
    """The text of the exception, of exactly exc_type, that call() raises."""
    with pytest.raises(exc_type) as e:
        call()
    assert type(e.value) is exc_type
    return str(e.value)


class Index:
    """An integer-like object whose conversion may first run arbitrary code."""

    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __index__(self):
        if self.hook is not None:
            self.hook()
        return self.value
