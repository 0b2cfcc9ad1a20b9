## -*- texinfo -*-
## @deftypefn  {} {@var{x} =} spk_pcg (@var{A}, @var{b})
## @deftypefnx {} {@var{x} =} spk_pcg (@var{A}, @var{b}, @var{tol}, @var{maxit}, @var{M1}, @var{M2}, @var{x0})
## @deftypefnx {} {@var{x} =} spk_pcg (@var{A}, @var{b}, @var{tol}, @var{maxit}, "jacobi")
## @deftypefnx {} {@var{x} =} spk_pcg (@dots{}, "threads", @var{n})
## @deftypefnx {} {@var{x} =} spk_pcg (@dots{}, @var{scheme})
## @deftypefnx {} {[@var{x}, @var{flag}, @var{relres}, @var{iter}, @var{resvec}] =} spk_pcg (@dots{})
## Solve @code{@var{A} * @var{x} = @var{b}} by preconditioned conjugate gradients, with the
## same bits of @var{x}, the same iteration count and the same residuals on every thread
## count.
##
## The arguments and outputs are those of Octave's @code{pcg}:
##
## @itemize
## @item @var{A}: a real square sparse double matrix, symmetric positive definite. The solver
## reads Octave's own arrays (by columns: every product is the column-compressed kernel's
## @code{@var{A} * p}), its indices narrowed to 32 bits.
## @item @var{b}: a real full double column vector of @code{rows (@var{A})} elements.
## @item @var{tol} (default 1e-6): the iteration stops once
## @code{norm (r) <= @var{tol} * norm (@var{b})}, both norms exact (the square root of the
## exact sum of squares, rounded), r the residual the iteration updates.
## @item @var{maxit} (default @code{min (rows (@var{A}), 20)}): iterations at most.
## @item @var{M1}, @var{M2}: the preconditioner @code{M = @var{M1} * @var{M2}}, applied as
## @code{@var{M2} \ (@var{M1} \ r)}: sparse triangular factors, @var{M1} lower and @var{M2}
## upper, each with its diagonal stored (for instance @code{L = ichol (A)} and @code{L.'}).
## One factor alone is M itself and must be triangular. @var{M1} = "jacobi" (with @var{M2}
## empty) divides by the diagonal of @var{A}. Empty or left out: none.
## @item @var{x0}: the first iterate (default: zeros, and then no product for it).
## @item "threads", @var{n}: every product, triangular solve, dot and vector update on
## @var{n} threads (default: what OpenMP would use). Every count gives the same result.
## @item @var{scheme}: "fused" (the default: each product rounded once with the addition
## that takes it, in the kernels and in the updates) or "separate".
## @end itemize
##
## @var{flag}: 0 converged; 1 @var{maxit} iterations without converging; 4 the iteration
## broke down (@code{r' * z} or @code{p' * A * p} zero, a step that is not finite, or a
## residual norm that is not finite: @var{A} or M is not positive definite as far as the
## iteration can tell). @var{relres}: @code{norm (r) / norm (@var{b})} at the last test.
## @var{iter}: the iterations run. @var{resvec}: @code{norm (r)} at each test, the first for
## @var{x0}. With one output, a solve that did not converge warns
## (@code{spkernels:notConverged}).
##
## Unlike Octave's @code{pcg}, @var{x} is the last iterate (after a breakdown, the last
## complete one), not the one of least residual, and a negative @code{p' * A * p} does not
## stop the iteration. Every reduction is the exact dot (@code{spk_dot}) and every update is
## element by element, each element formed in the same order whatever the threads: the steps,
## in order, are in the solvers' documentation (docs/solvers.md). Octave's own @code{pcg}
## takes other steps, so its result agrees with this one only to within the tolerance.
##
## Bad arguments raise @code{spkernels:badArgument}; a factor that is not triangular as its
## place needs, a zero divisor in it, or a zero on @var{A}'s diagonal with "jacobi" raise
## @code{spkernels:badOperand} with the operand checker's message.
##
## Example:
## @example
## A = sparse ([4 1 0; 1 4 1; 0 1 4]);
## [x, flag, relres, iter] = spk_pcg (A, [5; 6; 5], 1e-12, 10, "jacobi")   # x = [1; 1; 1]
## @end example
## @seealso{spk_bicgstab, spk_gmres, spk_dot, pcg}
## @end deftypefn

function [x, flag, relres, iter, resvec] = spk_pcg (A, b, varargin)
  if (nargin < 2)
    print_usage ();
  endif
  [x, flag, relres, iter, resvec] = spk_krylov ("pcg", nargout, A, b, varargin);
endfunction

%!shared th, A, b, n
%! addpath (fullfile (fileparts (which ("spk_pcg")), "testing"));
%! th = spk_test_helpers ();
%! A = th.laplace2d (100);           # order 10000: every thread gets a share of each update
%! n = rows (A);
%! b = A * (1 + sin ((1:n).'));

## Octave's pcg takes other steps: the same solution within the tolerance, and about as many
## iterations, with no preconditioner, Jacobi, and incomplete Cholesky factors.
%!test
%! L = ichol (A);
%! for pre = {{}, {"Jacobi"}, {L, L.'}}
%!   octave_pre = pre{1};
%!   if (numel (octave_pre) == 1)
%!     octave_pre = {spdiags(diag (A), 0, n, n)};
%!   endif
%!   [x, flag, relres, iter, resvec] = spk_pcg (A, b, 1e-10, 1000, pre{1}{:});
%!   [xo, flago, ~, itero] = pcg (A, b, 1e-10, 1000, octave_pre{:});
%!   assert ([flag flago], [0 0]);
%!   assert (norm (x - xo) <= 1e-8 * norm (xo));
%!   assert (abs (iter - itero) <= 2);
%!   assert (relres <= 1e-10 && numel (resvec) == iter + 1);
%!   assert (th.bits (relres), th.bits (resvec(end) / resvec(1)));   # x0 = 0: resvec(1) = norm (b)
%!   assert (norm (b - A * x) <= 2e-10 * norm (b));
%! endfor

## The same bits, iterations and residuals on 1, 2, 3, 4 and 8 threads, in each scheme; the
## schemes differ.
%!test
%! L = ichol (A);
%! for pre = {{}, {"jacobi"}, {L, L.'}}
%!   for scheme = {"fused", "separate"}
%!     [x1, f1, r1, i1, v1] = spk_pcg (A, b, 1e-10, 1000, pre{1}{:}, scheme{1}, "threads", 1);
%!     for t = [2 3 4 8]
%!       [x, f, r, i, v] = spk_pcg (A, b, 1e-10, 1000, pre{1}{:}, scheme{1}, "threads", t);
%!       assert (th.bits (x), th.bits (x1));
%!       assert ([f i], [f1 i1]);
%!       assert (th.bits ([r; v]), th.bits ([r1; v1]));
%!     endfor
%!     xs.(scheme{1}) = x1;
%!   endfor
%!   assert (! isequal (th.bits (xs.fused), th.bits (xs.separate)));
%! endfor

## x0 that passes already: no iteration, x0's bits. maxit reached: flag 1. A breakdown:
## p' * A * p = 0 gives flag 4 with the last complete iterate.
%!test
%! x0 = A \ b;
%! [x, flag, relres, iter, resvec] = spk_pcg (A, b, 1e-6, 10, [], [], x0);
%! assert (th.bits (x), th.bits (x0));
%! assert ({flag, iter, numel(resvec)}, {0, 0, 1});
%! [x, flag, relres, iter, resvec] = spk_pcg (A, b, 1e-12, 3);
%! assert ({flag, iter, numel(resvec)}, {1, 3, 4});
%! assert (relres > 1e-12);
%! [x, flag, relres, iter] = spk_pcg (sparse ([0 1; 1 0]), [1; 0]);
%! assert ({x, flag, relres, iter}, {[0; 0], 4, 1, 0});
%! [x, flag, relres, iter, resvec] = spk_pcg (sparse (2, 2), zeros (2, 1));   # b = 0
%! assert ({x, flag, relres, iter, resvec}, {[0; 0], 0, 0, 0, 0});
%! assert (size (spk_pcg (sparse (0, 0), zeros (0, 1))), [0 1]);

%!warning <not converged within maxit = 2 iterations> spk_pcg (A, b, 1e-12, 2);
%!warning <broke down \(SPK_SOLVER_BREAKDOWN_PIVOT\) after 0 iterations> spk_pcg (sparse ([0 1; 1 0]), [1; 0]);

%!error <Invalid call> spk_pcg (speye (2))

%!test
%! U = sparse ([2 1; 0 2]);
%! th.expect_errors ("spk_pcg", {
%!   "badArgument", "A must be square, not 2-by-3", @() spk_pcg (sparse (2, 3), [1; 2])
%!   "badArgument", "A must be a sparse double matrix, not a 2-by-2 double", @() spk_pcg (eye (2), [1; 2])
%!   "badArgument", "A must be real", @() spk_pcg (speye (2) * 1i, [1; 2])
%!   "badArgument", "b must be 2-by-1, not 1-by-2", @() spk_pcg (speye (2), [1 2])
%!   "badArgument", "x0 must be 2-by-1, not 3-by-1", @() spk_pcg (speye (2), [1; 2], [], [], [], [], [1; 2; 3])
%!   "badArgument", "tol must be at least 0, not -1", @() spk_pcg (speye (2), [1; 2], -1)
%!   "badArgument", "tol must be a real double scalar, not a 1-by-6 char", @() spk_pcg (speye (2), [1; 2], "jacobi")
%!   "badArgument", "maxit must be a whole number from 1 to", @() spk_pcg (speye (2), [1; 2], 1e-6, 0)
%!   "badArgument", "maxit must be a whole number from 1 to .*, not 2.5", @() spk_pcg (speye (2), [1; 2], 1e-6, 2.5)
%!   "badArgument", "a preconditioner given by name is \"jacobi\", with M2 empty", @() spk_pcg (speye (2), [1; 2], [], [], "ilu")
%!   "badArgument", "a preconditioner given by name is \"jacobi\", with M2 empty", @() spk_pcg (speye (2), [1; 2], [], [], "jacobi", U)
%!   "badArgument", "M1 given alone must be triangular", @() spk_pcg (speye (2), [1; 2], [], [], sparse ([1 1; 1 1]))
%!   "badArgument", "M2 must be a sparse double matrix, not a 2-by-2 double", @() spk_pcg (speye (2), [1; 2], [], [], U.', full (U))
%!   "badArgument", "M1 must be square, not 2-by-3", @() spk_pcg (speye (2), [1; 2], [], [], sparse (2, 3), U)
%!   "badArgument", "6 arguments after b, at most 5 \\(tol, maxit, M1, M2, x0\\)", @() spk_pcg (speye (2), [1; 2], [], [], [], [], [], 1)
%!   "badArgument", "A must be a sparse double matrix; the solvers make plans of their own", @() spk_pcg (spk_plan (speye (2)), [1; 2])
%!   "badArgument", "unknown option 'exact'", @() spk_pcg (speye (2), [1; 2], "fused", "exact")
%!   "badArgument", "'threads' must be followed by a whole number, at least 1", @() spk_pcg (speye (2), [1; 2], "threads", 0)
%!   "badOperand", "L \\(held by columns.*Aind.*SPK_ERR_STRUCTURE.*L is M1 and U is M2", @() spk_pcg (speye (2), [1; 2], [], [], U, U)
%!   "badOperand", "U \\(held by columns.*SPK_ERR_STRUCTURE", @() spk_pcg (speye (2), [1; 2], [], [], U.', sparse ([1 1; 0 0]))
%!   "badOperand", "A's diagonal is zero in column 1.*SPK_ERR_ZERO_DIVISOR", @() spk_pcg (sparse ([1 1; 1 0]), [1; 2], [], [], "jacobi")
%! });
