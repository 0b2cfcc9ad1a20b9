## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{flag}, @var{relres}, @var{iter}, @var{resvec}] =} spk_krylov (@var{method}, @var{nout}, @var{A}, @var{b}, @var{args})
## The work of spk_pcg, spk_bicgstab and spk_gmres (@var{method} "pcg", "bicgstab" or
## "gmres"): their arguments after @var{b} in @var{args}, the positional ones with Octave's
## defaults, the factors of the preconditioner, the gateway's solve, and its outcome in the
## outputs of Octave's own functions. @var{nout} is the caller's nargout: with fewer than two
## outputs a solve that did not converge warns, as Octave's functions print.
## @end deftypefn

function [x, flag, relres, iter, resvec] = spk_krylov (method, nout, A, b, args)
  where = ["spk_" method];
  gmres = strcmp (method, "gmres");
  ## The positional arguments end where the options begin (their words are not positional).
  first = numel (args) + 1;
  for i = 1:numel (args)
    if (ischar (args{i}) && any (strcmpi (args{i}, {"threads", "fused", "separate"})))
      first = i;
      break;
    endif
  endfor
  names = {"tol", "maxit", "M1", "M2", "x0"};
  if (gmres)
    names = [{"restart"}, names];
  endif
  if (first - 1 > numel (names))
    error ("spkernels:badArgument",
           "%s: %d arguments after b, at most %d (%s) before the options", where, first - 1,
           numel (names), strjoin (names, ", "));
  endif
  given = [args(1:first-1), cell(1, numel (names) - first + 1)];
  p = cell2struct (given(:), names(:), 1);
  [scheme, ~, threads] = spk_options (where, {}, args(first:end));

  n = rows (A);
  if (isempty (p.tol))
    p.tol = 1e-6;
  endif
  restart = 1;
  if (gmres)
    restart = p.restart;
    if (isempty (restart))
      restart = max (1, min (n, 20));
    endif
  endif
  if (isempty (p.maxit))
    if (gmres)
      p.maxit = max (1, min (10, ceil (n / restart)));
    else
      p.maxit = max (1, min (n, 20));
    endif
  endif
  [M1, M2] = factors (where, n, p.M1, p.M2);

  s = spk_call (method, scheme, threads, A, b, p.x0, p.tol, p.maxit, restart, M1, M2);
  x = s.x;
  resvec = s.resvec;
  flag = flag_of (method, s.info);
  if (s.b_norm == 0 && s.residual_norm == 0)
    relres = 0;
  else
    relres = s.residual_norm / s.b_norm;
  endif
  switch (method)
    case "pcg"
      iter = s.iterations;
    case "bicgstab"
      ## Two tests an iteration: converged at the first, x is half an iteration further.
      iter = (numel (resvec) - 1) / 2;
      if (s.info != 0)
        iter = floor (iter);
      endif
    otherwise
      iter = [s.iterations, s.steps];
  endswitch
  if (nout < 2 && s.info > 0)
    warning ("spkernels:notConverged",
             "%s: not converged within maxit = %d iterations, relative residual %g", where,
             s.iterations, relres);
  elseif (nout < 2 && flag != 0)
    warning ("spkernels:notConverged",
             "%s: the iteration broke down (%s) after %d iterations, relative residual %g",
             where, s.info_name, s.iterations, relres);
  endif
endfunction

## The pair of triangular factors M = M1 * M2, or "jacobi", or none. One factor alone is M
## itself: it must be triangular, and the identity takes the other factor's place (a division
## by 1 changes no bit).
function [M1, M2] = factors (where, n, M1, M2)
  if (ischar (M1))
    M1 = lower (M1);  # "jacobi", in any case, as the options are
    return;
  endif
  if ((isempty (M1) && isempty (M2)) || (! isempty (M1) && ! isempty (M2)))
    return;
  endif
  only = M1;
  name = "M1";
  if (isempty (M1))
    only = M2;
    name = "M2";
  endif
  if (! issparse (only) || ! isreal (only) || ! issquare (only) || rows (only) != n)
    return;  # the gateway names what is wrong with it
  endif
  if (istril (only))
    M1 = only;
    M2 = speye (n);
  elseif (istriu (only))
    M1 = speye (n);
    M2 = only;
  else
    error ("spkernels:badArgument",
           "%s: %s given alone must be triangular: the preconditioner M = M1 * M2 is a pair of triangular factors, or \"jacobi\"",
           where, name);
  endif
endfunction

## Octave's flag: 0 converged, 1 maxit reached; a breakdown or a residual that is not finite is
## pcg's 4 (the matrix is not positive definite as far as the iteration can tell), bicgstab's 4
## (a division by zero) and gmres's 3 (no progress: its rotated Hessenberg matrix is singular).
function flag = flag_of (method, info)
  if (info == 0)
    flag = 0;
  elseif (info > 0)
    flag = 1;
  elseif (strcmp (method, "gmres"))
    flag = 3;
  else
    flag = 4;
  endif
endfunction
