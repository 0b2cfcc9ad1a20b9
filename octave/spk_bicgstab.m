## -*- texinfo -*-
## @deftypefn  {} {@var{x} =} spk_bicgstab (@var{A}, @var{b})
## @deftypefnx {} {@var{x} =} spk_bicgstab (@var{A}, @var{b}, @var{tol}, @var{maxit}, @var{M1}, @var{M2}, @var{x0})
## @deftypefnx {} {@var{x} =} spk_bicgstab (@var{A}, @var{b}, @var{tol}, @var{maxit}, "jacobi")
## @deftypefnx {} {@var{x} =} spk_bicgstab (@dots{}, "threads", @var{n})
## @deftypefnx {} {@var{x} =} spk_bicgstab (@dots{}, @var{scheme})
## @deftypefnx {} {[@var{x}, @var{flag}, @var{relres}, @var{iter}, @var{resvec}] =} spk_bicgstab (@dots{})
## Solve @code{@var{A} * @var{x} = @var{b}} by BiCGSTAB, preconditioned on the right, with the
## same bits of @var{x}, the same iteration count and the same residuals on every thread
## count.
##
## @var{A} is any real square sparse double matrix (nonsingular); the other arguments are
## those of @code{spk_pcg}, as Octave's @code{bicgstab} takes them: @var{tol} (1e-6),
## @var{maxit} (@code{min (rows (@var{A}), 20)}), the triangular factors @var{M1} (lower) and
## @var{M2} (upper) of @code{M = @var{M1} * @var{M2}} (for instance from @code{ilu}) or
## "jacobi", @var{x0}, "threads" and the rounding scheme.
##
## Each iteration tests the residual twice: @code{s = r - alpha * v} at the half step and the
## updated @code{r} at its end. @var{resvec} holds @code{norm (r)} for @var{x0} and then both
## norms of every iteration; @var{iter} is the iteration at which @var{x} was formed, ending in
## .5 when the half step converged (@code{(numel (@var{resvec}) - 1) / 2}). @var{flag}: 0
## converged; 1 @var{maxit} iterations without converging; 4 the iteration broke down (a zero
## or non-finite @code{r0' * r}, @code{r0' * v} or omega, or a residual that is not finite).
## @var{relres}: @code{norm (r) / norm (@var{b})} at the last test.
##
## As with @code{spk_pcg}, @var{x} is the last iterate, every reduction is exact and every
## update element by element (the steps, in order, are in docs/solvers.md), so Octave's own
## @code{bicgstab} agrees only to within the tolerance. Errors as for @code{spk_pcg}.
##
## Example:
## @example
## A = sparse ([4 -1 0; 1 4 -1; 0 1 4]);
## [x, flag] = spk_bicgstab (A, A * [1; 2; 3], 1e-12, 10)   # x = [1; 2; 3], flag 0
## @end example
## @seealso{spk_pcg, spk_gmres, spk_dot, bicgstab}
## @end deftypefn

function [x, flag, relres, iter, resvec] = spk_bicgstab (A, b, varargin)
  if (nargin < 2)
    print_usage ();
  endif
  [x, flag, relres, iter, resvec] = spk_krylov ("bicgstab", nargout, A, b, varargin);
endfunction

%!shared th, A, b, n
%! addpath (fullfile (fileparts (which ("spk_bicgstab")), "testing"));
%! th = spk_test_helpers ();
%! k = 100;
%! e = ones (k, 1);
%! A = th.laplace2d (k) + kron (speye (k), spdiags ([-e e] / 2, [-1 1], k, k));  # not symmetric
%! n = rows (A);
%! b = A * (1 + sin ((1:n).'));

## Octave's bicgstab, preconditioned on the right too: the same solution within the tolerance,
## and about as many iterations, with no preconditioner, Jacobi, ILU factors and one upper
## triangular M alone.
%!test
%! [L, U] = ilu (A);
%! cases = {{}, {}; {"jacobi"}, {spdiags(diag (A), 0, n, n)}; {L, U}, {L, U}; {triu(A)}, {triu(A)}};
%! for c = 1:rows (cases)
%!   [x, flag, relres, iter, resvec] = spk_bicgstab (A, b, 1e-10, 1000, cases{c, 1}{:});
%!   [xo, flago, ~, itero] = bicgstab (A, b, 1e-10, 1000, cases{c, 2}{:});
%!   assert ([flag flago], [0 0]);
%!   assert (norm (x - xo) <= 1e-8 * norm (xo));
%!   assert (abs (iter - itero) <= 3);
%!   assert (iter, (numel (resvec) - 1) / 2);
%!   assert (th.bits (relres), th.bits (resvec(end) / resvec(1)));
%!   assert (norm (b - A * x) <= 2e-10 * norm (b));
%! endfor

## The same bits, iterations and residuals on 1, 2, 3, 4 and 8 threads, in each scheme.
%!test
%! [L, U] = ilu (A);
%! for pre = {{}, {"jacobi"}, {L, U}}
%!   for scheme = {"fused", "separate"}
%!     [x1, f1, r1, i1, v1] = spk_bicgstab (A, b, 1e-10, 1000, pre{1}{:}, "threads", 1, scheme{1});
%!     for t = [2 3 4 8]
%!       [x, f, r, i, v] = spk_bicgstab (A, b, 1e-10, 1000, pre{1}{:}, "threads", t, scheme{1});
%!       assert (th.bits (x), th.bits (x1));
%!       assert ([f i], [f1 i1]);
%!       assert (th.bits ([r; v]), th.bits ([r1; v1]));
%!     endfor
%!   endfor
%! endfor

## maxit reached: flag 1, two norms an iteration. Converged at a half step: iter ends in .5,
## as Octave's. A breakdown (r0' * v = 0): flag 4 and x0 = 0.
%!test
%! [x, flag, relres, iter, resvec] = spk_bicgstab (A, b, 1e-14, 2);
%! assert ({flag, iter, numel(resvec)}, {1, 2, 5});
%! A3 = sparse ([4 -1 0; 1 4 -1; 0 1 4]);
%! [x, flag, relres, iter, resvec] = spk_bicgstab (A3, [1; 2; 3], 1e-3, 10);   # at a half step
%! [~, ~, ~, itero] = bicgstab (A3, [1; 2; 3], 1e-3, 10);
%! assert ({flag, iter, numel(resvec)}, {0, itero, 6});
%! assert (iter, 2.5);
%! [x, flag, relres, iter, resvec] = spk_bicgstab (sparse ([0 1; 1 0]), [1; 0]);
%! assert ({x, flag, relres, iter, resvec}, {[0; 0], 4, 1, 0, 1});

%!warning <spk_bicgstab: not converged within maxit = 1 iterations> spk_bicgstab (A, b, 1e-14, 1);

%!error <Invalid call> spk_bicgstab (speye (2))

%!test
%! th.expect_errors ("spk_bicgstab", {
%!   "badArgument", "A must be square, not 2-by-3", @() spk_bicgstab (sparse (2, 3), [1; 2])
%!   "badArgument", "6 arguments after b, at most 5 \\(tol, maxit, M1, M2, x0\\)", @() spk_bicgstab (speye (2), [1; 2], [], [], [], [], [], 20)
%!   "badArgument", "M2 given alone must be triangular", @() spk_bicgstab (speye (2), [1; 2], [], [], [], sparse ([1 1; 1 1]))
%!   "badOperand", "U \\(held by columns.*SPK_ERR_STRUCTURE", @() spk_bicgstab (speye (2), [1; 2], [], [], speye (2), sparse ([1 0; 1 1]))
%! });
