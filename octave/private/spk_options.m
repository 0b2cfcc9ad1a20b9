## -*- texinfo -*-
## @deftypefn {} {[@var{scheme}, @var{transpose}, @var{threads}] =} spk_options (@var{where}, @var{allowed}, @var{options})
## Parse the trailing options of the spk_* functions.
##
## @var{options} is a cell array of the caller's trailing arguments. Each is one of
## "fused" or "separate" (the rounding scheme; "" when none is given: "fused", or a plan's
## own), "threads" followed by a whole number at least 1 (0 when not given: what OpenMP would
## use, or a plan's own) or, where @var{allowed} contains it, "transpose". Anything else, a
## repeated option or two schemes raise spkernels:badArgument naming @var{where}. The
## messages list every option the caller takes: these and the rest of @var{allowed} (such as
## spk_plan's "symmetric", which it takes out before calling).
## @end deftypefn

function [scheme, transpose, threads] = spk_options (where, allowed, options)
  scheme = "";
  transpose = false;
  threads = 0;
  i = 0;
  while (i < numel (options))
    i += 1;
    opt = options{i};
    if (! ischar (opt) || ! isrow (opt))
      error ("spkernels:badArgument",
             "%s: option %d must be a string (%s), not a %s",
             where, i, allowed_text (allowed), class (opt));
    endif
    switch (lower (opt))
      case {"fused", "separate"}
        if (! isempty (scheme))
          error ("spkernels:badArgument",
                 "%s: the rounding scheme is given twice ('%s' and '%s')",
                 where, scheme, opt);
        endif
        scheme = lower (opt);
      case "threads"
        if (threads != 0)
          error ("spkernels:badArgument", "%s: 'threads' is given twice", where);
        endif
        if (i == numel (options) || ! isnumeric (options{i+1}) || ! isreal (options{i+1})
            || ! isscalar (options{i+1}) || options{i+1} != fix (options{i+1})
            || options{i+1} < 1)
          error ("spkernels:badArgument",
                 "%s: 'threads' must be followed by a whole number, at least 1", where);
        endif
        i += 1;
        threads = double (options{i});
      case "transpose"
        if (! any (strcmp ("transpose", allowed)))
          error ("spkernels:badArgument", "%s: 'transpose' is not an option here", where);
        endif
        if (transpose)
          error ("spkernels:badArgument", "%s: 'transpose' is given twice", where);
        endif
        transpose = true;
      otherwise
        error ("spkernels:badArgument",
               "%s: unknown option '%s' (expected %s)",
               where, opt, allowed_text (allowed));
    endswitch
  endwhile
endfunction

function s = allowed_text (allowed)
  s = sprintf ("'%s', ", "fused", "separate", "threads", allowed{:});
  s = s(1:end-2);
endfunction
