## -*- texinfo -*-
## @deftypefn  {} {@var{x} =} spk_gmres (@var{A}, @var{b})
## @deftypefnx {} {@var{x} =} spk_gmres (@var{A}, @var{b}, @var{restart}, @var{tol}, @var{maxit}, @var{M1}, @var{M2}, @var{x0})
## @deftypefnx {} {@var{x} =} spk_gmres (@var{A}, @var{b}, @var{restart}, @var{tol}, @var{maxit}, "jacobi")
## @deftypefnx {} {@var{x} =} spk_gmres (@dots{}, "threads", @var{n})
## @deftypefnx {} {@var{x} =} spk_gmres (@dots{}, @var{scheme})
## @deftypefnx {} {[@var{x}, @var{flag}, @var{relres}, @var{iter}, @var{resvec}] =} spk_gmres (@dots{})
## Solve @code{@var{A} * @var{x} = @var{b}} by restarted GMRES, preconditioned on the right,
## with modified Gram-Schmidt and Givens rotations, with the same bits of @var{x}, the same
## iteration count and the same residuals on every thread count.
##
## @var{A} is any real square sparse double matrix (nonsingular). @var{restart} (default
## @code{min (rows (@var{A}), 20)}): Arnoldi steps per cycle. @var{maxit} (default
## @code{min (10, ceil (rows (@var{A}) / @var{restart}))}): restart cycles at most. The other
## arguments are those of @code{spk_pcg}: @var{tol} (1e-6), the triangular factors @var{M1}
## (lower) and @var{M2} (upper) of @code{M = @var{M1} * @var{M2}} or "jacobi", @var{x0},
## "threads" and the rounding scheme.
##
## The preconditioner is applied on the right (Octave's @code{gmres} applies it on the left),
## so the residual tested is the true one, @code{norm (@var{b} - @var{A} * x)}, computed at the
## end of every cycle: the iteration stops when it is at most
## @code{@var{tol} * norm (@var{b})}. A cycle also ends early once the least-squares estimate
## of that norm passes.
##
## @var{flag}: 0 converged; 1 @var{maxit} cycles without converging; 3 the rotated Hessenberg
## matrix has a zero on its diagonal (no progress can be made), or a residual is not finite.
## @var{relres}: @code{norm (r) / norm (@var{b})} of the true residual at the last test.
## @var{iter}: @code{[cycles, steps]}, the cycles run and the Arnoldi steps of the last one.
## @var{resvec}: @code{norm (r)} for @var{x0}, then the least-squares estimate after every
## Arnoldi step, so @code{numel (@var{resvec}) - 1} is the number of steps, as in Octave.
##
## As with @code{spk_pcg}, @var{x} is the last iterate, every reduction is exact and every
## update element by element (the steps, in order, are in docs/solvers.md). Errors as for
## @code{spk_pcg}.
##
## Example:
## @example
## A = sparse ([4 -1 0; 1 4 -1; 0 1 4]);
## [x, flag, relres, iter] = spk_gmres (A, A * [1; 2; 3], [], 1e-12)   # iter = [1 3]
## @end example
## @seealso{spk_pcg, spk_bicgstab, spk_dot, gmres}
## @end deftypefn

function [x, flag, relres, iter, resvec] = spk_gmres (A, b, varargin)
  if (nargin < 2)
    print_usage ();
  endif
  [x, flag, relres, iter, resvec] = spk_krylov ("gmres", nargout, A, b, varargin);
endfunction

%!shared th, A, b, n
%! addpath (fullfile (fileparts (which ("spk_gmres")), "testing"));
%! th = spk_test_helpers ();
%! k = 100;
%! e = ones (k, 1);
%! A = th.laplace2d (k) + kron (speye (k), spdiags ([-e e] / 2, [-1 1], k, k)) + 2 * speye (k^2);
%! n = rows (A);
%! b = A * (1 + sin ((1:n).'));

## Octave's gmres (the same method unpreconditioned): the same solution within the tolerance
## and about as many steps. Preconditioned, Octave's left preconditioning iterates otherwise:
## both solve the system.
%!test
%! [x, flag, relres, iter, resvec] = spk_gmres (A, b, 10, 1e-10, 100);
%! [xo, flago, ~, itero, resveco] = gmres (A, b, 10, 1e-10, 100);
%! assert ([flag flago], [0 0]);
%! assert (norm (x - xo) <= 1e-8 * norm (xo));
%! assert (abs (numel (resvec) - numel (resveco)) <= 3);
%! assert (numel (resvec) - 1, 10 * (iter(1) - 1) + iter(2));
%! assert (relres <= 1e-10 && norm (b - A * x) <= 2e-10 * norm (b));
%! [L, U] = ilu (A);
%! xs = A \ b;
%! for pre = {{"jacobi"}, {L, U}}
%!   [x, flag, relres] = spk_gmres (A, b, 10, 1e-10, 100, pre{1}{:});
%!   assert (flag, 0);
%!   assert (relres <= 1e-10 && norm (x - xs) <= 1e-8 * norm (xs));
%! endfor

## The same bits, steps and residuals on 1, 2, 3, 4 and 8 threads, in each scheme.
%!test
%! [L, U] = ilu (A);
%! for pre = {{}, {"jacobi"}, {L, U}}
%!   for scheme = {"fused", "separate"}
%!     [x1, f1, r1, i1, v1] = spk_gmres (A, b, 8, 1e-10, 100, pre{1}{:}, "threads", 1, scheme{1});
%!     for t = [2 3 4 8]
%!       [x, f, r, i, v] = spk_gmres (A, b, 8, 1e-10, 100, pre{1}{:}, "threads", t, scheme{1});
%!       assert (th.bits (x), th.bits (x1));
%!       assert ([f i], [f1 i1]);
%!       assert (th.bits ([r; v]), th.bits ([r1; v1]));
%!     endfor
%!   endfor
%! endfor

## maxit cycles: flag 1 and [maxit, restart]. A zero on the rotated Hessenberg diagonal (A v =
## 0 for v = b): flag 3. The default restart and maxit of a small system.
%!test
%! [x, flag, relres, iter, resvec] = spk_gmres (A, b, 5, 1e-14, 2);
%! assert ({flag, iter, numel(resvec)}, {1, [2 5], 11});
%! [x, flag, relres, iter] = spk_gmres (sparse ([0 0; 0 1]), [1; 0]);
%! assert ({x, flag, iter}, {[0; 0], 3, [0 1]});
%! [x, flag, relres, iter] = spk_gmres (sparse ([4 -1 0; 1 4 -1; 0 1 4]), [2; 6; 14], [], 1e-12);
%! assert ({flag, iter}, {0, [1 3]});
%! assert (x, [1; 2; 3], 1e-12);

%!warning <spk_gmres: the iteration broke down \(SPK_SOLVER_BREAKDOWN_SINGULAR\)> spk_gmres (sparse ([0 0; 0 1]), [1; 0]);

%!error <Invalid call> spk_gmres (speye (2))

%!test
%! th.expect_errors ("spk_gmres", {
%!   "badArgument", "restart must be a whole number from 1 to 2147483647, not 0", @() spk_gmres (speye (2), [1; 2], 0)
%!   "badArgument", "7 arguments after b, at most 6 \\(restart, tol, maxit, M1, M2, x0\\)", @() spk_gmres (speye (2), [1; 2], [], [], [], [], [], [], 1)
%!   "badArgument", "b must be 2-by-1, not 3-by-1", @() spk_gmres (speye (2), [1; 2; 3])
%! });
