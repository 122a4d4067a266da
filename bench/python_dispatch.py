#!/usr/bin/env python3
"""The Python package's cost beside the same calls from C++, printed.

A cycle is the register's state read late-bound (the ECRState sub-object,
its Read, then its ten properties) against an emulated register at 115200
baud; a get is one property read without an exchange. The C++ figures come
from the program bench_dispatch of the same build, which does the same.

Usage: PYTHONPATH=build/default/python python3 bench/python_dispatch.py [build/default]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
PORT = 29
PROPERTIES = ["Operator", "SoftwareVersion", "SoftwareBuild", "SoftwareDate", "DocNumber", "Mode", "SubMode",
              "Port", "ECRDate", "Flags"]

folder = tempfile.mkdtemp(prefix="zelvo-bench-python-")
os.environ["ZELVO_REGISTRY"] = os.path.join(folder, "registry.reg")
os.environ["ZELVO_COUNTERS"] = os.path.join(folder, "counters.dat")
subprocess.run([os.path.join(BUILD, "bin", "zelvo-regsvr"), "-s", os.path.join(BUILD, "lib", "libZelvoDrv.so")],
               check=True, stdout=subprocess.DEVNULL)
sys.path.insert(0, os.path.join(BUILD, "python"))
import zelvo  # noqa: E402
import _zelvo_emulator  # noqa: E402


def cycle(driver):
    state = driver.ECRState
    state.Read()
    for name in PROPERTIES:
        getattr(state, name)


emulator = _zelvo_emulator.Emulator(bind_com=PORT, baud_code=8)
driver = zelvo.Dispatch("Addin.Zelvo")
driver.PortNumber = PORT
driver.BaudRate = 8
driver.DeviceEnabled = True
for _ in range(10):
    cycle(driver)
cycles = []
for _ in range(200):
    start = time.perf_counter()
    cycle(driver)
    cycles.append((time.perf_counter() - start) * 1000)
state = driver.ECRState
GETS = 20000
# A late-bound property read from Python may cost at most this many times
# the same read from C++ (which looks the name up on every call).
TARGET = 1.5
start = time.perf_counter()
for _ in range(GETS):
    state.Operator
python_get_us = (time.perf_counter() - start) * 1e6 / GETS
python_cycle_ms = statistics.median(cycles)
driver.DeviceEnabled = False
del state, driver
emulator.stop()

out = subprocess.run([os.path.join(BUILD, "bin", "bench_dispatch")], check=True, capture_output=True, text=True).stdout
figures = dict(item.split("=") for item in out.split())
cpp_cycle_ms, cpp_get_us = float(figures["cycle_ms"]), float(figures["get_us"])
calls = 2 + len(PROPERTIES)
print(f"cycle (ECRState, Read, {len(PROPERTIES)} properties), median of 200 at 115200 baud:")
print(f"  Python {python_cycle_ms:.3f} ms   C++ {cpp_cycle_ms:.3f} ms   "
      f"Python's share {(python_cycle_ms - cpp_cycle_ms) * 1000 / calls:.1f} us a call")
print(f"one property read, mean of {GETS}:")
print(f"  Python {python_get_us:.2f} us   C++ {cpp_get_us:.2f} us   Python's share {python_get_us - cpp_get_us:.2f} us")
print(f"  target: Python at most {TARGET} x C++ ({TARGET * cpp_get_us:.2f} us); ratio {python_get_us / cpp_get_us:.2f}"
      f" ({'met' if python_get_us <= TARGET * cpp_get_us else 'missed'})")
