"""spkernels.mpi under mpirun: the scripts beside this file run on every rank and print "ok" on
rank 0 when every rank agreed. mpirun's --timeout ends a job that hangs, so that a rank left
waiting fails the test."""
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


def run(script, ranks, timeout):
    import spkernels.mpi
    try:
        spkernels.mpi._library_path()
    except ImportError as e:
        pytest.skip(str(e))
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMP_NUM_THREADS="1")
    done = subprocess.run([mpirun, "--oversubscribe", "--timeout", str(timeout), "-np",
                           str(ranks), sys.executable, os.path.join(HERE, script)],
                          env=env, capture_output=True, text=True, timeout=timeout + 60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip().endswith("ok"), done.stdout + done.stderr
    return done


@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_distributed_products_match_the_whole_matrix(ranks):
    """The gathered results of every order, split and scheme have the bits of the
    single-process functions."""
    run("mpi_products_run.py", ranks, 300)


@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_one_ranks_mistake_raises_alike_on_every_rank(ranks):
    """Each mistake of the table on the first, a middle and the last rank alone; and a matrix
    left to the finaliser at exit says nothing."""
    done = run("mpi_mismatch_run.py", ranks, 60)
    assert "Exception ignored" not in done.stderr, done.stderr


@pytest.mark.parametrize("ranks", [2, 3, 4])
def test_random_mismatches_raise_alike_on_every_rank(ranks):
    run("mpi_random_mismatch_run.py", ranks, 120)
