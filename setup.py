"""Builds the Python package with the project's CMake (the metadata is in pyproject.toml).

The package is pure Python over five shared libraries (the fused and the separate kernel
library, the operand checker, the parallel layer and the exact dot products and Krylov solvers). Building it configures the project in build-python/cmake
(or in SPKERNELS_CMAKE_BUILD_DIR) with tests, tools and benchmark off, builds those five
targets, and copies them into the package's _lib folder together with a _locations.py that
names them relative to the package, so an installed copy needs no environment variable.
"""

import os
import pathlib
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent
LIBRARY_TARGETS = ["spkernels_powerpc", "spkernels_separate", "spkernels_check",
                   "spkernels_parallel", "spkernels_krylov"]
# Built and shipped where the configuration found MPI or OpenCL (the build tree's _locations
# names them).
OPTIONAL_TARGETS = {"mpi": "spkernels_mpi", "opencl": "spkernels_opencl"}


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(spkernels VERSION ([0-9.]+)", text).group(1)


def run(command):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run(command, check=True)


def built_library_paths(cmake_dir):
    """The libraries of the CMake build by role, as the build tree's own copy of the package
    finds them (python/CMakeLists.txt writes that file)."""
    namespace = {"__file__": str(cmake_dir / "python" / "spkernels" / "_locations.py")}
    exec((cmake_dir / "python" / "spkernels" / "_locations.py").read_text(), namespace)
    return namespace["paths"]()


class BuildWithCMake(build_py):
    """build_py, then the native libraries into <package>/_lib."""

    def run(self):
        super().run()
        cmake_dir = pathlib.Path(os.environ.get("SPKERNELS_CMAKE_BUILD_DIR")
                                 or ROOT / "build-python" / "cmake").resolve()
        cmake = os.environ.get("CMAKE", "cmake")
        configure = [cmake, "-S", ROOT, "-B", cmake_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DSPK_BUILD_TESTS=OFF", "-DSPK_BUILD_TOOLS=OFF", "-DSPK_BUILD_BENCH=OFF"]
        if shutil.which("ninja") and not (cmake_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        run(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        optional = [target for role, target in OPTIONAL_TARGETS.items()
                    if role in built_library_paths(cmake_dir)]
        run([cmake, "--build", cmake_dir, "-j", jobs, "--target", *LIBRARY_TARGETS, *optional])

        package = pathlib.Path(self.build_lib) / "spkernels"
        lib = package / "_lib"
        shutil.rmtree(lib, ignore_errors=True)
        lib.mkdir(parents=True)
        relative = {}
        for role, path in built_library_paths(cmake_dir).items():
            # The checker's and the parallel layer's files carry their version
            # (libspkernels_check.so.0.1.0); the package keeps the plain names that
            # SPKERNELS_LIB_DIR also uses. The parallel layer's need of the checker's versioned
            # name is met by the checker loaded first (_native.py).
            name = re.sub(r"\.so\..*$", ".so", os.path.basename(path))
            shutil.copyfile(path, lib / name)
            relative[role] = f"_lib/{name}"
        (package / "_locations.py").write_text(
            '"""Where the installed package finds its libraries (written by setup.py)."""\n'
            "import os\n\n"
            "_here = os.path.dirname(os.path.abspath(__file__))\n"
            f"_PATHS = {relative!r}\n\n\n"
            "def paths():\n"
            "    return {role: os.path.join(_here, path) for role, path in _PATHS.items()}\n")


class NativeDistribution(Distribution):
    """The package holds native libraries: its wheel is for one platform."""

    def has_ext_modules(self):
        return True


(ROOT / "build-python").mkdir(exist_ok=True)
setup(version=project_version(), cmdclass={"build_py": BuildWithCMake},
      distclass=NativeDistribution,
      options={"build": {"build_base": str(ROOT / "build-python" / "setuptools")},
               "egg_info": {"egg_base": str(ROOT / "build-python")}})
