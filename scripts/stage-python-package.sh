#!/usr/bin/env bash
# CI stage: the Python package as a user installs it. In a fresh virtual environment (with
# Debian's numpy, scipy and pytest through --system-site-packages) `pip install .` builds the
# libraries with the project's CMake and installs the package; the Python tests then run
# against that installed copy, from outside the checkout, with no PYTHONPATH and no
# SPKERNELS_LIB_DIR. Last, `python3 -m build --wheel` must make a wheel that holds the libraries.
#
#   scripts/stage-python-package.sh [--no-install]
#
#   --no-install   do not install the Debian packages (they are already there)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/stage-common.sh" "$@"
python=/usr/bin/python3
install_packages python3-pip python3-venv python3-build python3-setuptools python3-wheel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH SPKERNELS_LIB_DIR

step "pip install into a fresh virtual environment"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-build-isolation --no-index "$source_dir"

step "the installed package"
cd "$work"
"$work/venv/bin/python" - "$work/venv" <<'PY'
import os, sys
import spkernels
from spkernels import _native
venv = os.path.realpath(sys.argv[1])
package = os.path.dirname(os.path.realpath(spkernels.__file__))
assert package.startswith(venv + os.sep), f"spkernels was imported from {package}, not {venv}"
for role, path in _native.library_paths().items():
    assert os.path.realpath(path).startswith(package + os.sep), f"the {role} library is {path}"
    assert os.path.isfile(path), f"the {role} library {path} is missing"
print(f"spkernels {spkernels.version()} from {package}")
PY

step "the Python tests against the installed package"
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/python/tests"

step "a wheel"
cd "$source_dir"
"$python" -m build --wheel --no-isolation --outdir "$work/dist" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
wheel=$(ls "$work"/dist/spkernels-*.whl)
"$python" - "$wheel" <<'PY'
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
wanted = {f"spkernels/_lib/{n}" for n in
          ("spkernels_powerpc.so", "spkernels_separate.so", "libspkernels_check.so",
           "libspkernels_krylov.so")}
missing = wanted - names
assert not missing, f"{sys.argv[1]} lacks {sorted(missing)}"
print(f"{sys.argv[1].rsplit('/', 1)[-1]}: the package and its {len(wanted)} libraries")
PY
step "done"
