## -*- texinfo -*-
## @deftypefn {} {@var{status} =} package_test (@var{tarball}, @var{examples})
## Install the Octave package @var{tarball} with @code{pkg install -local}, load it and use
## it as a user would, with no @code{addpath}: every spk_* function must come from the
## installed package, @code{pkg test spkernels} must pass every %!test block, and the Octave
## examples of each file in the cell array @var{examples} must run (see
## @code{doc_examples}). Meant for a fresh Octave with an empty home folder (HOME), so that
## nothing installed before takes part. Returns 0 when all holds, 1 otherwise.
## @end deftypefn

function status = package_test (tarball, examples)
  status = 1;
  if (! isempty (pkg ("list")))
    printf ("the Octave home is not clean: packages are installed already\n");
    return;
  endif
  pkg ("install", "-local", tarball);
  pkg ("load", "spkernels");
  list = pkg ("list", "spkernels");
  installed = list{1}.dir;
  printf ("spkernels %s installed in %s\n", list{1}.version, installed);

  functions = glob (fullfile (installed, "spk_*.m"));
  if (numel (functions) < 6)
    printf ("the package holds %d spk_* functions\n", numel (functions));
    return;
  endif
  for i = 1:numel (functions)
    [~, name] = fileparts (functions{i});
    if (! strcmp (fileparts (which (name)), installed))
      printf ("%s comes from %s, not from the package\n", name, which (name));
      return;
    endif
  endfor

  ## pkg test runs the %!test blocks of every file in the package and prints its tally.
  report = evalc ('pkg ("test", "spkernels")');
  printf ("%s", report);
  passed = regexp (report, 'PASS\s+(\d+)', "tokens", "once");
  failed = regexp (report, 'FAIL\s+(\d+)', "tokens", "once");
  if (isempty (passed) || str2double (passed{1}) == 0
      || (! isempty (failed) && str2double (failed{1}) != 0))
    printf ("pkg test spkernels did not pass\n");
    return;
  endif

  for i = 1:numel (examples)
    if (doc_examples (examples{i}) != 0)
      return;
    endif
  endfor
  status = 0;
endfunction
