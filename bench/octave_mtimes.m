## spk_mtimes against Octave's own A * x on the 5-point 2D Laplacian, run by hand (never a test):
##   octave-cli --eval "addpath('build/octave', 'bench'); octave_mtimes"
## optionally octave_mtimes (grid, rounds). Each round times every contender once, in a
## rotating order, so that a change of load on a shared machine falls on all of them alike; the
## table gives each one's median and the ratio (A * x) / contender (above 1: faster than
## Octave). Contenders: spk_mtimes on the matrix and through a plan (compressed, the default,
## and "compressed", false), at one and two threads. Every result is checked against the
## one-thread result bit for bit first.
function octave_mtimes (grid = 1000, rounds = 21)
  n = grid;
  T = spdiags (ones (n, 1) * [-1 2 -1], -1:1, n, n);
  A = kron (speye (n), T) + kron (T, speye (n));
  x = randn (rows (A), 1);
  P1 = spk_plan (A, "threads", 1);
  P2 = spk_plan (A, "threads", 2);
  Q1 = spk_plan (A, "threads", 1, "compressed", false);
  Q2 = spk_plan (A, "threads", 2, "compressed", false);
  names = {"Octave A * x", "spk_mtimes, 1 thread", "spk_mtimes, 2 threads", ...
           "plan, 1 thread", "plan, 2 threads", "plain plan, 1 thread", "plain plan, 2 threads"};
  runs = {@() A * x, @() spk_mtimes(A, x, "threads", 1), @() spk_mtimes(A, x, "threads", 2), ...
          @() spk_mtimes(P1, x), @() spk_mtimes(P2, x), @() spk_mtimes(Q1, x), ...
          @() spk_mtimes(Q2, x)};
  one = spk_mtimes (A, x, "threads", 1);
  for k = 3:numel (runs)
    if (! isequal (typecast (runs{k}(), "uint64"), typecast (one, "uint64")))
      error ("%s: the result differs from the one-thread result", names{k});
    endif
  endfor
  times = zeros (rounds, numel (runs));
  for r = 1:rounds
    order = circshift (1:numel (runs), r);
    for k = order
      t = tic (); runs{k}(); times(r, k) = toc (t);
    endfor
  endfor
  m = median (times);
  printf ("2D Laplacian %d^2 (5-point): %d rows, %d stored entries; median of %d rounds\n",
          grid, rows (A), nnz (A), rounds);
  printf ("%-22s %10s %14s\n", "", "median ms", "(A * x) / this");
  for k = 1:numel (runs)
    printf ("%-22s %10.2f %13.2fx\n", names{k}, 1e3 * m(k), m(1) / m(k));
  endfor
  s = spk_plan ("paths", P2);
  printf ("compressed / plain plan: %.2fx at one thread, %.2fx at two (%s)\n", m(6) / m(4),
          m(7) / m(5), s(1).layout);
  spk_plan ("free", P1); spk_plan ("free", P2); spk_plan ("free", Q1); spk_plan ("free", Q2);
endfunction
