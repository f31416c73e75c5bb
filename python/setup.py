"""The build steps pyproject.toml cannot declare: the native library and the version.

The package is pure Python over the library's shared build, which this script builds with CMake
from the repository around it (target grammask_shared) and ships inside the package; the
version is the one the top-level CMakeLists.txt gives the library. Everything needed is in
Debian: cmake, g++, python3-setuptools, python3-wheel. GRAMMASK_BUILD_DIR names the CMake build
directory to use (default: build-python in the repository); GRAMMASK_LIBRARY names an already
built library to ship instead.
"""

import os
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def library_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(grammask\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("the top-level CMakeLists.txt names no project(grammask VERSION ...)")
    return found.group(1)


def built_library():
    given = os.environ.get("GRAMMASK_LIBRARY")
    if given:
        return given
    build = os.environ.get("GRAMMASK_BUILD_DIR", os.path.join(ROOT, "build-python"))
    subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                           "-DGRAMMASK_DEVELOPER=OFF", "-DGRAMMASK_TOOLS=OFF",
                           "-DGRAMMASK_SHARED=ON"])
    subprocess.check_call(["cmake", "--build", build, "-j", "2", "--target", "grammask_shared"])
    return os.path.join(build, "libgrammask.so")


class BuildWithLibrary(build_py):
    """build_py that also puts the shared library beside the package's modules."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "grammask")
        os.makedirs(target, exist_ok=True)
        shutil.copy2(built_library(), os.path.join(target, "libgrammask.so"))


try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        """The wheel holds a native library: tag it for this platform, any Python 3."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    wheel_commands = {"bdist_wheel": PlatformWheel}
except ImportError:
    wheel_commands = {}

setup(version=library_version(), cmdclass={"build_py": BuildWithLibrary, **wheel_commands})
