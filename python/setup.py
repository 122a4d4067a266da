"""Installs the package with the native module of a finished build: the
module is built by CMake (scripts/build.sh), never here. ZELVO_BUILD names the
build's python/zelvo folder when it is not ../build/default/python/zelvo."""
import glob
import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
BUILT = os.environ.get("ZELVO_BUILD", os.path.join(HERE, "..", "build", "default", "python", "zelvo"))


class BuildPy(build_py):
    def run(self):
        super().run()
        modules = glob.glob(os.path.join(BUILT, "_zelvo*.so"))
        if not modules:
            raise SystemExit(f"no native module _zelvo in {BUILT}: build the project first (scripts/build.sh)")
        for module in modules:
            shutil.copy2(module, os.path.join(self.build_lib, "zelvo"))


class NativeDistribution(Distribution):
    """The wheel holds a compiled module: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPy}, distclass=NativeDistribution)
