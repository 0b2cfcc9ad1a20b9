"""spkernels.mpi.cg, bicgstab and gmres under mpirun with 1 to 4 ranks (mpi_solvers_run.py on
every rank, which prints "ok" on rank 0 when every rank agreed with spkernels.linalg and every
mistake failed every rank alike; conftest.mpi_run)."""
import pytest

from conftest import mpi_run, needs_mpi

pytestmark = needs_mpi


@pytest.mark.parametrize("ranks", [1, 2, 3, 4])
def test_gathered_solves_have_the_bits_of_linalg(ranks):
    mpi_run("mpi_solvers_run.py", ranks, 180)
