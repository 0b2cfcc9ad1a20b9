## -*- texinfo -*-
## @deftypefn {} {@var{status} =} doc_examples (@var{file})
## Run the Octave examples of the Markdown @var{file} (every ```octave block, in order, in one
## workspace) as they are written, and check the values their text promises for each
## variable they set: y, yt, z, w, C, x, tag and d. Returns 0 when they hold, 1 otherwise
## (also when @var{file} has no Octave example).
## @end deftypefn

function status = doc_examples (file)
  status = 1;
  blocks = regexp (fileread (file), '```octave\n(.*?)```', "tokens");
  if (isempty (blocks))
    printf ("%s has no octave example\n", file);
    return;
  endif
  values = run_blocks (cellfun (@(b) b{1}, blocks, "uniformoutput", false));
  want = {"y", [1; 5]; "yt", [3; 3]; "z", [12; 30]; "w", [4; 7]; "C", [1 2; 11 16];
          "x", [1; 1]; "tag", "MATLAB R13 native"; "d", 1};
  checked = 0;
  status = 0;
  for i = 1:rows (want)
    if (isfield (values, want{i, 1}))
      checked++;
      got = values.(want{i, 1});
      if (! isequal (got, want{i, 2}))
        printf ("%s: the example's %s is %s, not %s\n", file, want{i, 1}, mat2str (got),
                mat2str (want{i, 2}));
        status = 1;
      endif
    endif
  endfor
  if (checked == 0)
    printf ("%s: the examples set none of the variables whose values are known\n", file);
    status = 1;
  endif
  printf ("%s: %d examples ran, %d values checked\n", file, numel (blocks), checked);
endfunction

## The blocks run in a workspace of their own; every variable they leave is returned.
function values = run_blocks (blocks__)
  for i__ = 1:numel (blocks__)
    eval (blocks__{i__});
  endfor
  values = struct ();
  for name__ = who ()'
    if (! any (strcmp (name__{1}, {"values", "ans"})) && isempty (regexp (name__{1}, '__$', "once")))
      values.(name__{1}) = eval (name__{1});
    endif
  endfor
endfunction
