"""spkernels.mpi under mpirun with 1 to 3 ranks: the gathered results of every order, split
and scheme have the bits of the single-process functions (mpi_products_run.py checks them
on every rank)."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

mpirun = shutil.which("mpirun")
try:
    import mpi4py  # noqa: F401
except ImportError:
    mpi4py = None


@pytest.mark.skipif(mpirun is None or mpi4py is None,
                    reason="mpirun or mpi4py is absent: apt-get install openmpi-bin python3-mpi4py")
@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_distributed_products_match_the_whole_matrix(ranks):
    import spkernels.mpi
    try:
        spkernels.mpi._library_path()
    except ImportError as e:
        pytest.skip(str(e))
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_NUM_THREADS="1")
    run = subprocess.run([mpirun, "--oversubscribe", "-np", str(ranks), sys.executable,
                          os.path.join(HERE, "mpi_products_run.py")],
                         env=env, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip().endswith("ok"), run.stdout + run.stderr
