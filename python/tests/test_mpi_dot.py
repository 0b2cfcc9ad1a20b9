"""spkernels.mpi.dot and spkernels.mpi.norm under mpirun with 1 to 4 ranks (mpi_dot_run.py on
every rank, which prints "ok" on rank 0 when every rank agreed; conftest.mpi_run)."""
import pytest

from conftest import mpi_run, needs_mpi

pytestmark = needs_mpi


@pytest.mark.parametrize("ranks", [1, 2, 3, 4])
def test_every_split_gives_the_single_process_float(ranks):
    mpi_run("mpi_dot_run.py", ranks, 120)
