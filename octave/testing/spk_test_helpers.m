## -*- texinfo -*-
## @deftypefn {} {@var{th} =} spk_test_helpers ()
## The helpers the %!test blocks of the spk_* functions share, as function handles:
##
## @table @code
## @item th.bits (@var{v})
## The bits of a real or complex array, real parts first: compare with these for equal bits,
## not a tolerance.
## @item th.expect_errors (@var{name}, @var{cases})
## Each row of @var{cases}: the identifier after "spkernels:", a pattern the message must
## start with (after the function's name @var{name} and a colon), and the call.
## @item th.random_sparse (@var{m}, @var{n}, @var{density}, @var{complex_values})
## A random sparse matrix, complex with random imaginary parts where asked.
## @item th.close_to (@var{y}, @var{ref}, @var{A}, @var{x})
## Whether @var{y} lies within the bound of a sum of k rounded terms of @var{ref}: k * eps
## times the sum of magnitudes, by element, k the longest row of @var{A} plus one.
## @item th.random_lower (@var{n})
## A random lower triangular sparse matrix with a dominant diagonal.
## @item th.laplace2d (@var{k})
## The 5-point Laplacian of a @var{k}-by-@var{k} grid: order @var{k}^2, symmetric positive
## definite.
## @end table
##
## It lives in the folder testing/ beside the functions, off Octave's path; each file's
## %!shared block puts it there.
## @end deftypefn

function th = spk_test_helpers ()
  th = struct ("bits", @bits, "expect_errors", @expect_errors,
              "random_sparse", @random_sparse, "close_to", @close_to,
              "random_lower", @random_lower, "laplace2d", @laplace2d);
endfunction

function b = bits (v)
  b = typecast ([real(v(:)); imag(v(:))], "uint64");
endfunction

function expect_errors (name, cases)
  for i = 1:rows (cases)
    try
      cases{i, 3} ();
      error ("case %d (%s) raised no error", i, cases{i, 2});
    catch err
      assert (err.identifier, ["spkernels:" cases{i, 1}]);
      assert (! isempty (regexp (err.message, ["^" name ": " cases{i, 2}], "once")),
              sprintf ("case %d: %s", i, err.message));
    end_try_catch
  endfor
endfunction

function A = random_sparse (m, n, density, complex_values)
  A = sprandn (m, n, density);
  if (complex_values)
    A = A + 1i * spfun (@(v) randn (size (v)), A);
  endif
endfunction

function ok = close_to (y, ref, A, x)
  k = max ([full(sum (A != 0, 2)); 1]) + 1;
  bound = k * eps * (abs (A) * abs (x));
  ok = all (abs (y - ref) <= bound);
endfunction

function L = random_lower (n)
  L = tril (sprandn (n, n, 0.2), -1) + spdiags (2 + rand (n, 1), 0, n, n);
endfunction

function A = laplace2d (k)
  e = ones (k, 1);
  T = spdiags ([-e 2*e -e], -1:1, k, k);
  A = kron (speye (k), T) + kron (T, speye (k));
endfunction
