"""Makes the wheel of a finished build: the native module and the libraries it
needs come from the build's install (cmake --install, components runtime,
driver and python), never compiled here, and sit beside each other in the
package folder, where their $ORIGIN run paths find them. ZELVO_BUILD names
the build tree when it is not ../build/default."""
import glob
import os
import shutil
import subprocess
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("ZELVO_BUILD", os.path.join(HERE, "..", "build", "default"))

# The runtime the module links and the driver that "python3 -m zelvo register"
# registers, by their sonames, as the module and the driver ask for them.
LIBRARIES = ("libzelvoplatform.so.*", "libZelvoDrv.so.*")


def staged(stage):
    """Installs the build's pieces of the package into stage; returns the
    module files and the library files."""
    for component in ("runtime", "driver", "python"):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", stage, "--component", component, "--strip"],
                       check=True, stdout=subprocess.DEVNULL)
    modules = glob.glob(os.path.join(stage, "**", "zelvo", "_zelvo*.so"), recursive=True)
    if not modules:
        raise SystemExit(f"no native module _zelvo in the install of {BUILD}: build the project first")
    libraries = [path for pattern in LIBRARIES for path in glob.glob(os.path.join(stage, "**", pattern), recursive=True)
                 if os.path.basename(path).count(".") == 2]  # the soname's file, not the full version's
    return modules, libraries


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "zelvo")
        with tempfile.TemporaryDirectory() as stage:
            modules, libraries = staged(stage)
            for path in modules + libraries:
                # The soname's link becomes a file of its own in the wheel.
                shutil.copy2(path, os.path.join(target, os.path.basename(path)), follow_symlinks=True)


class NativeDistribution(Distribution):
    """The wheel holds compiled code: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPy}, distclass=NativeDistribution)
