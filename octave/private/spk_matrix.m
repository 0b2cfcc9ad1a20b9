## -*- texinfo -*-
## @deftypefn {} {@var{M} =} spk_matrix (@var{where}, @var{A}, @var{symmetric})
## The matrix behind the operand @var{A} of an spk_* function: @var{A} itself, or for a plan
## (spk_plan) the matrix it was made for.
##
## A plan made with "symmetric" serves spk_symm alone, and spk_symm takes no other plan:
## @var{symmetric} says which the caller needs; a plan of the other kind raises
## spkernels:badArgument naming @var{where}.
## @end deftypefn

function M = spk_matrix (where, A, symmetric)
  M = A;
  if (! isstruct (A) || ! isscalar (A) || ! isfield (A, "spk_plan"))
    return;
  endif
  if (A.symmetric && ! symmetric)
    error ("spkernels:badArgument",
           "%s: the plan was made with 'symmetric' for spk_symm; make one without it", where);
  elseif (! A.symmetric && symmetric)
    error ("spkernels:badArgument",
           "%s: the plan was made without 'symmetric'; make one with spk_plan (U, 'symmetric')",
           where);
  endif
  M = A.A;
endfunction
