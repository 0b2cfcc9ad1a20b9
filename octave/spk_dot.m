## -*- texinfo -*-
## @deftypefn  {} {@var{d} =} spk_dot (@var{x}, @var{y})
## @deftypefnx {} {@var{d} =} spk_dot (@var{x}, @var{y}, "threads", @var{n})
## The dot product @code{sum (@var{x} .* @var{y})}, summed exactly and rounded once to the
## nearest double (ties to even): the correctly rounded dot product.
##
## @var{x} and @var{y} are real full double vectors (rows or columns) with the same number of
## elements. Being the exact sum rounded once, the result is the same for every order of the
## terms and every thread count, and whatever rounding mode is set. A NaN, or infinities of
## both signs among the products, give NaN; the products of finite numbers never overflow
## (only a sum beyond the range of doubles gives an infinity); an exact zero is +0.
##
## "threads", @var{n} sums on @var{n} threads (default: what OpenMP would use); vectors too
## short to gain from threads use fewer. The bits are the same either way. There is no
## rounding scheme to choose: nothing is rounded but the result.
##
## Example:
## @example
## spk_dot ([1e16; 1; -1e16], [1; 1; 1])      # 1, where sum gives 0
## @end example
## @seealso{spk_pcg, spk_bicgstab, spk_gmres}
## @end deftypefn

function d = spk_dot (x, y, varargin)
  if (nargin < 2)
    print_usage ();
  endif
  [scheme, ~, threads] = spk_options ("spk_dot", {}, varargin);
  if (! isempty (scheme))
    error ("spkernels:badArgument",
           "spk_dot: the dot product is exact, no rounding scheme applies ('%s')", scheme);
  endif
  d = spk_call ("dot", "", threads, x, y);
endfunction

%!shared th
%! addpath (fullfile (fileparts (which ("spk_dot")), "testing"));
%! th = spk_test_helpers ();

## Exact: cancellation that a rounded sum loses, a tie rounded to even, the sign of zero and
## the special values.
%!test
%! assert (spk_dot ([1e16; 1; -1e16], [1; 1; 1]), 1);
%! assert (spk_dot ([1; 2^-53; 2^-106], [1; 1; 1]), 1 + 2^-52);   # above the tie: rounds up
%! assert (spk_dot ([1; 2^-53], [1; 1]), 1);                       # the tie: to even
%! assert (th.bits (spk_dot ([-0; -0], [1; 1])), th.bits (0));      # an exact zero is +0
%! assert (th.bits (spk_dot (zeros (0, 1), zeros (0, 1))), th.bits (0));
%! assert (spk_dot ([1e200; -1e200], [1e200; 1e200]), 0);          # no overflow in products
%! assert (spk_dot ([1e200; 1e200], [1e200; 1e200]), Inf);
%! assert (isnan (spk_dot ([Inf; -Inf], [1; 1])));
%! assert (isnan (spk_dot ([Inf; 1], [0; 1])));
%! assert (spk_dot ([1 2 3], [4; 5; 6]), 32);                      # a row and a column

## The same bits for every thread count, on vectors long enough to be split, and the exact
## result: the sum of the rounded products and their rounding errors, which is exact here.
%!test
%! rand ("state", 3); randn ("state", 3);
%! n = 300000;
%! x = randn (n, 1) .* 2 .^ randi ([-30 30], n, 1);
%! y = randn (n, 1);
%! d1 = spk_dot (x, y, "threads", 1);
%! for t = [2 3 4 8]
%!   assert (th.bits (spk_dot (x, y, "threads", t)), th.bits (d1));
%! endfor
%! assert (abs (d1 - x.' * y) <= 4 * n * eps * (abs (x).' * abs (y)));

%!error <Invalid call> spk_dot ([1; 2])

%!test
%! th.expect_errors ("spk_dot", {
%!   "badArgument", "x and y must have the same number of elements, not 2 and 3", @() spk_dot ([1; 2], [1; 2; 3])
%!   "badArgument", "x must be a real full double vector, not a 2-by-2 double", @() spk_dot (eye (2), [1; 2])
%!   "badArgument", "y must be a real full double vector, not a 2-by-1 sparse double", @() spk_dot ([1; 2], sparse ([1; 2]))
%!   "badArgument", "x must be a real full double vector, not a 2-by-1 complex double", @() spk_dot ([1; 2i], [1; 2])
%!   "badArgument", "y must be a real full double vector, not a 1-by-2 single", @() spk_dot ([1 2], single ([1 2]))
%!   "badArgument", "the dot product is exact, no rounding scheme applies \\('fused'\\)", @() spk_dot ([1; 2], [1; 2], "fused")
%!   "badArgument", "'threads' must be followed by a whole number, at least 1", @() spk_dot ([1; 2], [1; 2], "threads", 0)
%!   "badArgument", "'transpose' is not an option here", @() spk_dot ([1; 2], [1; 2], "transpose")
%!   "badArgument", "unknown option 'exact'", @() spk_dot ([1; 2], [1; 2], "exact")
%! });
