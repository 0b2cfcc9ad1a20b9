## -*- texinfo -*-
## @deftypefn {} {@var{status} =} package_test (@var{tarball}, @var{examples})
## Install the Octave package @var{tarball} by the @code{pkg install} line the files of the
## cell array @var{examples} give (every such line must carry @code{-local}; the first one
## is run, with @var{tarball} for the package file it names), load it and use it as a user
## would, with no @code{addpath}: the package must lie under HOME, every spk_* function must
## come from it, @code{pkg test spkernels} must pass every %!test block, and the Octave
## examples of each file must run (see @code{doc_examples}). Meant for a fresh Octave with an
## empty home folder (HOME), so that nothing installed before takes part. Returns 0 when all
## holds, 1 otherwise.
## @end deftypefn

function status = package_test (tarball, examples)
  status = 1;
  if (! isempty (pkg ("list")))
    printf ("the Octave home is not clean: packages are installed already\n");
    return;
  endif
  install = documented_install (examples, tarball);
  if (isempty (install))
    return;
  endif
  printf ("%s\n", install);
  eval (install);
  pkg ("load", "spkernels");
  list = pkg ("list", "spkernels");
  installed = list{1}.dir;
  printf ("spkernels %s installed in %s\n", list{1}.version, installed);
  home = [getenv("HOME") filesep];
  if (! strncmp (installed, home, numel (home)))
    printf ("the package went to %s, outside HOME (%s)\n", installed, home);
    return;
  endif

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

## The install line the docs give (a pkg install of a .tar.gz), with tarball in place of the package file it names; "" when
## they give none or one without -local, which as root would install into Octave's system
## tree whatever HOME is: such a line is never run here.
function install = documented_install (files, tarball)
  install = "";
  lines = {};
  for i = 1:numel (files)
    found = regexp (fileread (files{i}), 'pkg install[^`''\n]*\.tar\.gz', "match");
    for j = 1:numel (found)
      if (! any (strcmp ("-local", strsplit (found{j}, " "))))
        printf ("%s: '%s' installs for every user when run as root; say pkg install -local\n",
                files{i}, found{j});
        return;
      endif
    endfor
    lines = [lines, found];
  endfor
  if (isempty (lines))
    printf ("no pkg install line in the docs\n");
    return;
  endif
  install = regexprep (lines{1}, '\S+$', tarball);
endfunction
