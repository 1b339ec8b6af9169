import gc
import os
import sys

import numpy as np
import pytest

from vorn_python import Circuit, NoiseChannel, run


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


# AddressSanitizer keeps freed memory in quarantine, so resident size says nothing there.
resident_size_test = pytest.mark.skipif(under_address_sanitizer(),
                                        reason="freed memory stays resident under the sanitizer")


def cycle(i):
    # Six qubits: a leaked result or array would cost a kilobyte or more per cycle.
    c = Circuit(6)
    c.h(0)
    c.cx(0, 1)
    c.rx(0.1 * i, 2)
    c.add_noise(NoiseChannel.bit_flip(0.1), 3)
    c.measure_all()
    r = run(c, shots=8, seed=i, precision="f32" if i % 2 else "f64")
    r.counts()
    sv = r.statevector()
    pr = r.probabilities()
    return float(pr.sum()) + float(abs(sv[0]))


@resident_size_test
def test_memory_stays_flat_over_many_cycles():
    for i in range(300):  # warm up allocators and caches
        cycle(i)
    gc.collect()
    start = rss_bytes()
    for i in range(5000):
        cycle(i)
    gc.collect()
    grown = rss_bytes() - start
    assert grown < 4 * 2**20, f"resident memory grew by {grown} bytes"


@resident_size_test
def test_array_buffers_are_freed():
    c = Circuit(20)  # 16 MiB per f64 state vector
    r = run(c, shots=0)
    r.statevector()
    gc.collect()
    start = rss_bytes()
    for _ in range(40):
        a = r.statevector()
        b = a[1::3]  # a view keeps the buffer until it goes too
        del a
        p = r.probabilities()
        del b, p
    gc.collect()
    assert rss_bytes() - start < 64 * 2**20


def test_objects_are_released():
    c = Circuit(2)
    c.h(0)
    c.measure_all()
    before = sys.getrefcount(c)
    r = run(c, shots=10)
    assert sys.getrefcount(c) == before
    assert sys.getrefcount(r) == 2
    sv = r.statevector()
    owner = sv.base
    assert sys.getrefcount(owner) == 3  # the array, the name, the argument
    del owner
    del r
    gc.collect()
    assert sv.sum() != 0  # the array outlives its result
    ch = NoiseChannel.depolarizing(0.2)
    c2 = Circuit(1)
    for _ in range(100):
        c2.add_noise(ch, 0)
    assert sys.getrefcount(ch) == 2


def test_failures_leak_no_references():
    class Index:
        def __index__(self):
            return -1

    c = Circuit(1)
    args = [Index(), 1.5, "f64x", object(), [0.5]]
    before = [sys.getrefcount(a) for a in args] + [sys.getrefcount(c)]
    for _ in range(200):
        for call in (lambda: run(c, shots=args[0]), lambda: run(c, shots=args[1]),
                     lambda: run(c, precision=args[2]), lambda: run(args[3]),
                     lambda: run(c, seed=args[2]), lambda: NoiseChannel.bit_flip(args[4])):
            with pytest.raises((OverflowError, TypeError, ValueError)):
                call()
    after = [sys.getrefcount(a) for a in args] + [sys.getrefcount(c)]
    assert after == before
