## -*- texinfo -*-
## @deftypefn  {} {@var{P} =} spk_plan (@var{A})
## @deftypefnx {} {@var{P} =} spk_plan (@var{U}, "symmetric")
## @deftypefnx {} {@var{P} =} spk_plan (@dots{}, "threads", @var{n})
## @deftypefnx {} {@var{P} =} spk_plan (@dots{}, "compressed", @var{tf})
## @deftypefnx {} {@var{P} =} spk_plan (@dots{}, @var{scheme})
## @deftypefnx {} {} spk_plan ("free", @var{P})
## @deftypefnx {} {@var{s} =} spk_plan ("paths", @var{P})
## A plan of the sparse matrix @var{A} for many calls of the spk_* functions.
##
## The plan keeps a copy of @var{A} with its indices narrowed to the kernels' 32 bits once, and
## checks it once with the operand checker. Pass @var{P} where a function takes the matrix:
## @code{spk_mtimes (@var{P}, @var{x})}, @code{spk_mtimes_add (@var{P}, @dots{})},
## @code{spk_matmat (@var{P}, @var{B})}, @code{spk_solve (@var{P}, @var{b}, @dots{})}; a plan
## made with "symmetric" serves @code{spk_symm (@var{P}, @var{x})}. Each kernel a plan is
## used with is checked at its first call on it; later calls skip the narrowing and the check
## (a solve still looks at its divisors' values). @code{P.A} is the matrix the plan was made
## for; the plan computes with its copy, so a changed matrix needs a new plan.
##
## "threads", @var{n} and @var{scheme} are the plan's: every call on it runs on @var{n}
## threads (default: what OpenMP would use) under @var{scheme} ("fused", the default, or
## "separate"); a call may repeat them but not change them. Results have the bits of the
## one-thread call.
##
## "compressed", @var{tf} (default true): the products' plans hold the plan's copy of the
## structure compressed where that pays, a large operand streamed from memory (indices as
## short distances, a row that repeats the one before as a count: on a stencil a third fewer
## bytes per call), on one thread too; the values and the bits stay the same. false keeps the
## plain layout.
##
## @code{spk_plan ("paths", @var{P})} says how each kernel goes through the plan (on one
## thread every kernel checked on it, on more those it has run): a struct array, one element
## per kernel and dimensions (by kernel name), with fields @code{kernel},
## @code{path} ("parallel" or "sequential"), @code{reason} (the parallel layer's one line on
## why), @code{gain} (the speed-up over one thread its split allows at best; 1 on the
## sequential path) and @code{layout} (the structure its calls read, and why:
## "compressed: index bytes 4.80 -> 0.01 per entry @dots{}" or "plain: @dots{}").
##
## The structure lives in the gateway until @code{spk_plan ("free", @var{P})} or until the
## gateway is cleared (@code{clear functions}); a freed plan is refused.
##
## Example:
## @example
## A = sparse ([4 1 0; 1 4 1; 0 1 4]);
## P = spk_plan (A, "threads", 2);
## y = spk_mtimes (P, [1; 2; 3])            # [6; 12; 14]
## spk_plan ("free", P);
## @end example
## @seealso{spk_mtimes, spk_mtimes_add, spk_symm, spk_matmat, spk_solve}
## @end deftypefn

function P = spk_plan (A, varargin)
  if (nargin < 1)
    print_usage ();
  endif
  if (ischar (A) && strcmp (A, "free"))
    if (numel (varargin) != 1)
      print_usage ();
    endif
    spk_call ("free", "", 0, varargin{1});
    P = [];
    return;
  endif
  if (ischar (A) && strcmp (A, "paths"))
    if (numel (varargin) != 1)
      print_usage ();
    endif
    P = spk_call ("paths", "", 0, varargin{1});
    return;
  endif
  [compressed, varargin] = compressed_option (varargin);
  symmetric = cellfun (@(o) ischar (o) && strcmpi (o, "symmetric"), varargin);
  [scheme, ~, threads] = spk_options ("spk_plan", {"symmetric", "compressed"},
                                      varargin(! symmetric));
  symmetric = any (symmetric);
  if (symmetric && issparse (A))
    A = A.';  # spk_symm's kernel reads U by rows: the columns of U.'
  endif
  id = spk_call ("plan", scheme, threads, A, compressed);
  P = struct ("spk_plan", id, "symmetric", symmetric);
  P.A = A;
endfunction

## Takes "compressed", tf out of the options: tf (true when not given), and the rest.
function [compressed, options] = compressed_option (options)
  compressed = true;
  at = find (cellfun (@(o) ischar (o) && strcmpi (o, "compressed"), options));
  if (numel (at) > 1)
    error ("spkernels:badArgument", "spk_plan: 'compressed' is given twice");
  elseif (! isempty (at))
    if (at == numel (options) || ! isscalar (options{at+1})
        || ! (islogical (options{at+1}) || isnumeric (options{at+1}))
        || ! any (options{at+1} == [0 1]))
      error ("spkernels:badArgument", "spk_plan: 'compressed' must be followed by true or false");
    endif
    compressed = logical (options{at+1});
    options(at:at+1) = [];
  endif
endfunction

%!shared th
%! addpath (fullfile (fileparts (which ("spk_mtimes")), "testing"));
%! th = spk_test_helpers ();

## Every kernel through a plan and on 1 to 4 threads, both schemes: the bits of the one-thread
## call on the matrix itself. Large enough for the parallel layer to split.
%!test
%! rand ("state", 3); randn ("state", 3);
%! n = 12000;
%! A = th.random_sparse (n, n, 2e-4, false) + speye (n);
%! Ac = th.random_sparse (n, n, 2e-4, true) + speye (n);
%! L = th.random_lower (n);
%! U = triu (A); Uc = triu (Ac); R = L.';
%! x = randn (n, 1); y = randn (n, 1); B = randn (n, 2); xc = x + 1i * y;
%! ## (function, operand, arguments after it): the thirteen kernels
%! calls = {@spk_mtimes, A, {x}; @spk_mtimes, A, {x, "transpose"};
%!          @spk_mtimes, Ac, {xc}; @spk_mtimes, Ac, {xc, "transpose"};
%!          @spk_mtimes_add, A, {x, y, 0.5}; @spk_mtimes_add, A, {x, y, 0.5, "transpose"};
%!          @spk_matmat, A, {B};
%!          @spk_solve, L, {x, "lower"}; @spk_solve, L, {x, "lower", "transpose"};
%!          @spk_solve, R, {x, "upper"}; @spk_solve, R, {x, "upper", "transpose"};
%!          @spk_symm, U, {x}; @spk_symm, Uc, {xc}};
%! for s = {"fused", "separate"}
%!   for c = 1:rows (calls)
%!     [f, M, args] = calls{c, :};
%!     ref = f (M, args{:}, s{1}, "threads", 1);
%!     symmetric = {};
%!     if (strcmp (func2str (f), "spk_symm"))
%!       symmetric = {"symmetric"};
%!     endif
%!     for t = 1:4
%!       assert (th.bits (f (M, args{:}, s{1}, "threads", t)), th.bits (ref));
%!       P = spk_plan (M, symmetric{:}, "threads", t, s{1});
%!       for k = 1:2  # a plan's second call skips the checks
%!         assert (th.bits (f (P, args{:})), th.bits (ref));
%!       endfor
%!       spk_plan ("free", P);
%!     endfor
%!   endfor
%! endfor

## A plan computes with the matrix it was made for; it refuses operands of another size, and
## a freed plan is refused.
%!test
%! L = sparse ([2 0 0; 1 4 0; 3 -1 5]);
%! P = spk_plan (L);
%! assert (spk_solve (P, [2; 5; 7], "lower"), L \ [2; 5; 7]);
%! th.expect_errors ("spk_solve", {
%!   "badArgument", "the plan was made with 'symmetric'", @() spk_solve (spk_plan (L, "symmetric"), [1; 1; 1], "lower")
%!   "badArgument", "b must be 3-by-1, not 2-by-1", @() spk_solve (P, [1; 1], "lower")
%! });
%! th.expect_errors ("spk_mtimes", {
%!   "badArgument", "x must be 3-by-1, not 2-by-1", @() spk_mtimes (P, [1; 1])
%!   "badArgument", "the plan was made for the 'fused' scheme, not 'separate'", @() spk_mtimes (P, [1; 1; 1], "separate")
%! });
%! spk_plan ("free", P);
%! th.expect_errors ("spk_mtimes", {
%!   "badArgument", "the plan is no longer valid", @() spk_mtimes (P, [1; 1; 1])
%! });
%! th.expect_errors ("spk_plan", {
%!   "badArgument", "\"free\" takes a plan made by spk_plan", @() spk_plan ("free", 5)
%!   "badArgument", "\"free\" takes a plan made by spk_plan", @() spk_plan ("free", struct ("a", 1))
%! });

## The plan says how each kernel runs through it, and why.
%!test
%! T = spdiags (repmat ([-1 2 -1], 200, 1), -1:1, 200, 200);
%! A = kron (speye (200), T) + kron (T, speye (200));  # the 2D Laplacian, 40,000 rows
%! P = spk_plan (A, "threads", 2);
%! assert (isempty (spk_plan ("paths", P)));
%! spk_mtimes (P, ones (rows (A), 1));
%! s = spk_plan ("paths", P);
%! assert ({s.kernel, s.path}, {"CSC_VecMult_CAB_double", "parallel"});
%! assert (strncmp (s.reason, "parallel: output rows split by terms", 36));
%! assert (s.gain > 1.8 && s.gain <= 2);
%! spk_plan ("free", P);
%! Q = spk_plan (sparse ([4 1; 1 4]), "threads", 1);
%! s = spk_plan ("paths", Q);
%! assert ({s.kernel, s.path, s.gain}, {"CSC_VecMult_CAB_double", "sequential", 1});
%! spk_plan ("free", Q);

## Plans hold the structure compressed by default where that pays (a Laplacian past 2^20 stored
## entries; not for the matrix and the symmetric products): every product through them, on 1 and 3 threads and both schemes, has the bits of
## the one-thread call on the matrix; "compressed", false keeps the plain layout; "paths" says
## which.
%!test
%! n = 600;
%! T = spdiags (ones (n, 1) * [-1 2 -1], -1:1, n, n);
%! [i, j] = find (kron (speye (n), T) + kron (T, speye (n)));
%! randn ("state", 9);
%! A = sparse (i, j, randn (numel (i), 1));
%! Ac = sparse (i, j, randn (numel (i), 1) + 1i * randn (numel (i), 1));
%! x = randn (rows (A), 1); y = randn (rows (A), 1); B = randn (rows (A), 3); xc = x + 1i * y;
%! calls = {@spk_mtimes, A, {x}; @spk_mtimes, A, {x, "transpose"};
%!          @spk_mtimes_add, A, {x, y, 0.5}; @spk_mtimes_add, A, {x, y, 0.5, "transpose"};
%!          @spk_mtimes, Ac, {xc}; @spk_matmat, A, {B}; @spk_symm, triu(A), {x}};
%! for s = {"fused", "separate"}
%!   for c = 1:rows (calls)
%!     [f, M, args] = calls{c, :};
%!     ref = f (M, args{:}, s{1}, "threads", 1);
%!     symmetric = {};
%!     if (strcmp (func2str (f), "spk_symm"))
%!       symmetric = {"symmetric"};
%!     endif
%!     for t = [1 3]
%!       for compressed = [true false]
%!         P = spk_plan (M, symmetric{:}, "threads", t, s{1}, "compressed", compressed);
%!         assert (th.bits (f (P, args{:})), th.bits (ref));
%!         paths = spk_plan ("paths", P);
%!         layouts = {paths.layout};
%!         if (compressed && ! any (strcmp (func2str (f), {"spk_matmat", "spk_symm"})))
%!           assert (any (strncmp (layouts, "compressed: index bytes", 23)));
%!         else
%!           assert (all (strncmp (layouts, "plain: ", 7)));
%!         endif
%!         spk_plan ("free", P);
%!       endfor
%!     endfor
%!   endfor
%! endfor

%!test
%! th.expect_errors ("spk_plan", {
%!   "badArgument", "'threads' must be followed by a whole number, at least 1", @() spk_plan (speye (2), "threads", 0)
%!   "badArgument", "'threads' must be followed by a whole number, at least 1", @() spk_plan (speye (2), "threads")
%!   "badArgument", "A must be a sparse double matrix", @() spk_plan (eye (2))
%!   "badArgument", "unknown option 'bogus' \\(expected 'fused', 'separate', 'threads', 'symmetric', 'compressed'\\)$", @() spk_plan (speye (2), "bogus")
%!   "badArgument", "option 1 must be a string \\('fused', 'separate', 'threads', 'symmetric', 'compressed'\\), not a double$", @() spk_plan (speye (2), 3)
%!   "badArgument", "'compressed' must be followed by true or false", @() spk_plan (speye (2), "compressed", "yes")
%!   "badArgument", "'compressed' must be followed by true or false", @() spk_plan (speye (2), "compressed")
%!   "badArgument", "'compressed' is given twice", @() spk_plan (speye (2), "compressed", true, "compressed", false)
%!   "badArgument", "P must be a plan made by spk_plan, not a 1-by-1 struct$", @() spk_plan ("paths", struct ("a", 1))
%!   "badArgument", "P must be a plan made by spk_plan, not a 1-by-1 double$", @() spk_plan ("paths", 5)
%!   "badArgument", "P must be a plan made by spk_plan, not a 1-by-2 struct$", @() spk_plan ("paths", struct ("spk_plan", {1, 2}))
%! });

## Every function that takes a plan says so in its help, and how its "threads" option works.
%!test
%! for f = {"spk_mtimes", "spk_mtimes_add", "spk_matmat", "spk_solve", "spk_symm"}
%!   text = get_help_text (f{1});
%!   assert (! isempty (strfind (text, '"threads", @var{n}')), "%s: no threads", f{1});
%!   assert (! isempty (regexp (text, '@var\{P\} made by @code\{spk_plan \(')), "%s: no plan", f{1});
%! endfor

## On several threads a plain call keeps the plan of the structures it saw last and reuses one
## only for the same narrowed indices: new values and other structures of the same size get
## their own bits.
%!test
%! rand ("state", 5); randn ("state", 5);
%! n = 12000;
%! A = th.random_sparse (n, n, 2e-4, false) + speye (n);
%! x = randn (n, 1);
%! for M = {A, 2 * A, A(randperm (n), :), A.', A}
%!   assert (th.bits (spk_mtimes (M{1}, x, "threads", 2)), th.bits (spk_mtimes (M{1}, x, "threads", 1)));
%!   assert (th.bits (spk_mtimes (M{1}, x, "transpose", "threads", 3)),
%!           th.bits (spk_mtimes (M{1}, x, "transpose", "threads", 1)));
%! endfor
