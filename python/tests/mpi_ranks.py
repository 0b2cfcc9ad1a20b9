"""What the scripts that the MPI tests start on every rank share (conftest.mpi_run): the
communicator, this rank's failures, and the report: rank 0 prints every rank's failures, or
"ok" when there are none; every rank exits non-zero when any rank failed."""
import sys

from mpi4py import MPI

comm = MPI.COMM_WORLD
rank, size = comm.Get_rank(), comm.Get_size()
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def report(most=None):
    """Prints the failures of every rank on rank 0 (the first ``most`` of them), or "ok", and
    exits: 1 on every rank when any rank failed."""
    everyone = comm.allgather(failures)
    if rank == 0:
        flat = [f"rank {r}: {f}" for r, fs in enumerate(everyone) for f in fs]
        print("\n".join(flat[:most]) if flat else "ok")
    sys.exit(1 if any(everyone) else 0)
