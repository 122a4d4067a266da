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


def emulated(port):
    """A register on its own line bound as COM<port>, at 115200 baud."""
    emulator = _zelvo_emulator.Emulator(bind_com=port, baud_code=BAUD_115200)
    yield emulator
    emulator.stop()


def opened(prog_id, port, **settings):
    """An object of the driver on COM<port> at 115200 baud, closed afterwards."""
    obj = zelvo.Dispatch(prog_id)
    obj.PortNumber = port
    obj.BaudRate = BAUD_115200
    for name, value in settings.items():
        setattr(obj, name, value)
    yield obj
    obj.DeviceEnabled = False


@pytest.fixture(scope="session")
def register():
    """The register the driver object talks to."""
    yield from emulated(DRIVER_PORT)


@pytest.fixture
def driver(register):
    yield from opened("Addin.Zelvo", DRIVER_PORT, ECRAddress=2, DeviceEnabled=True)


@pytest.fixture(scope="session")
def petrol_register():
    """A register in petrol mode on a line of its own: it sends requests on demand."""
    yield from emulated(PETROL_PORT)


@pytest.fixture
def port(petrol_register):
    """A Port object on the petrol register's line, not yet open."""
    yield from opened("Addin.Port", PETROL_PORT)


@pytest.fixture
def calc():
    """The sample server's object: members of every automation type."""
    return zelvo.Dispatch("Sample.Calc")
