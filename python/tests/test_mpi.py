"""spkernels.mpi under mpirun: the scripts beside this file run on every rank and print "ok" on
rank 0 when every rank agreed (conftest.mpi_run)."""
import pytest

from conftest import mpi_run, needs_mpi

pytestmark = needs_mpi


@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_distributed_products_match_the_whole_matrix(ranks):
    """The gathered results of every order, split and scheme have the bits of the
    single-process functions."""
    mpi_run("mpi_products_run.py", ranks, 300)


@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_one_ranks_mistake_raises_alike_on_every_rank(ranks):
    """Each mistake of the table on the first, a middle and the last rank alone; and a matrix
    left to the finaliser at exit says nothing."""
    done = mpi_run("mpi_mismatch_run.py", ranks, 60)
    assert "Exception ignored" not in done.stderr, done.stderr


@pytest.mark.parametrize("ranks", [2, 3, 4])
def test_random_mismatches_raise_alike_on_every_rank(ranks):
    mpi_run("mpi_random_mismatch_run.py", ranks, 120)
