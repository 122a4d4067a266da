"""The package's tests run against the driver registered into a registry store
of the run's own, in a temporary folder, and a register emulated inside this
process on a pseudo-terminal bound as a COM port there."""
import os
import subprocess
import tempfile

import pytest

_DIR = tempfile.mkdtemp(prefix="zelvo-python-")
# The runtime takes its paths from the environment on first use: before the
# package is imported.
os.environ["ZELVO_REGISTRY"] = os.path.join(_DIR, "registry.reg")
os.environ["ZELVO_COUNTERS"] = os.path.join(_DIR, "counters.dat")
os.environ["ZELVO_TRACE"] = os.path.join(_DIR, "trace.log")

for server in (os.environ["ZELVO_DRV_PATH"], os.environ["ZELVO_SAMPLE_PATH"]):
    subprocess.run([os.environ["ZELVO_REGSVR_PATH"], "-s", server], check=True)

import zelvo  # noqa: E402
import _zelvo_emulator  # noqa: E402

DRIVER_PORT = 5
PETROL_PORT = 6
BAUD_115200 = 8


def trace_text():
    with open(os.environ["ZELVO_TRACE"], encoding="utf-8", errors="replace") as f:
        return f.read()


@pytest.fixture(scope="session")
def register():
    """The register the driver object talks to, at 115200 baud."""
    emulator = _zelvo_emulator.Emulator(bind_com=DRIVER_PORT, baud_code=BAUD_115200)
    yield emulator
    emulator.stop()


@pytest.fixture
def driver(register):
    drv = zelvo.Dispatch("Addin.Zelvo")
    drv.PortNumber = DRIVER_PORT
    drv.BaudRate = BAUD_115200
    drv.ECRAddress = 2
    drv.DeviceEnabled = True
    assert drv.ResultCode == 0, drv.ResultDescription
    yield drv
    drv.DeviceEnabled = False


@pytest.fixture(scope="session")
def petrol_register():
    """A register in petrol mode on a line of its own: it sends requests on demand."""
    emulator = _zelvo_emulator.Emulator(bind_com=PETROL_PORT, baud_code=BAUD_115200)
    yield emulator
    emulator.stop()


@pytest.fixture
def port(petrol_register):
    p = zelvo.Dispatch("Addin.Port")
    p.PortNumber = PETROL_PORT
    p.BaudRate = BAUD_115200
    yield p
    p.DeviceEnabled = False


@pytest.fixture
def calc():
    """The sample server's object: members of every automation type."""
    return zelvo.Dispatch("Sample.Calc")
