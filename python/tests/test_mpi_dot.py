"""spkernels.mpi.dot and spkernels.mpi.norm under mpirun with 1 to 4 ranks (mpi_dot_run.py on
every rank, which prints "ok" on rank 0 when every rank agreed); mpirun's --timeout fails a run
whose ranks wait."""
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

pytestmark = pytest.mark.skipif(
    mpirun is None or mpi4py is None,
    reason="mpirun or mpi4py is absent: apt-get install openmpi-bin python3-mpi4py")


@pytest.mark.parametrize("ranks", [1, 2, 3, 4])
def test_every_split_gives_the_single_process_float(ranks):
    import spkernels.mpi
    try:
        spkernels.mpi._library_path()
    except ImportError as e:
        pytest.skip(str(e))
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_NUM_THREADS="1")
    done = subprocess.run([mpirun, "--oversubscribe", "--timeout", "120", "-np", str(ranks),
                           sys.executable, os.path.join(HERE, "mpi_dot_run.py")],
                          env=env, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip().endswith("ok"), done.stdout + done.stderr
