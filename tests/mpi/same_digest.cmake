# Runs PROGRAM ARGS under mpirun with 1, 2, 3 and 4 ranks: each run must converge and print the
# same outcome and one "sha256 <64 hex digits> of x's <n> doubles, little-endian" line, the
# same in every run.
# NEEDS: a file the run reads; where it is absent (the real matrices), the test is skipped.
if(NEEDS AND NOT EXISTS "${NEEDS}")
  message("SKIPPED: ${NEEDS} is absent")
  return()
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
set(first "")
foreach(ranks 1 2 3 4)
  execute_process(
    COMMAND ${MPIEXEC} --oversubscribe --timeout 60 -np ${ranks} ${PROGRAM} ${args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
  message(STATUS "${ranks} ranks:\n${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ranks} ranks: exit ${rc}\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "ranks?: (info 0 [^\n]*)\n(sha256 [0-9a-f]+ of x's [0-9]+ doubles, little-endian)\n$")
    message(FATAL_ERROR "${ranks} ranks: expected the outcome, then the digest line\n${out}")
  endif()
  set(seen "${CMAKE_MATCH_1}\n${CMAKE_MATCH_2}")
  string(REGEX MATCH "^sha256 ([0-9a-f]+) " digest "${CMAKE_MATCH_2}")
  string(LENGTH "${CMAKE_MATCH_1}" digits)
  if(NOT digits EQUAL 64)
    message(FATAL_ERROR "${ranks} ranks: the digest has ${digits} hex digits, not 64\n${out}")
  endif()
  if(first STREQUAL "")
    set(first "${seen}")
  elseif(NOT seen STREQUAL first)
    message(FATAL_ERROR "${ranks} ranks:\n${seen}\n1 rank:\n${first}")
  endif()
endforeach()
