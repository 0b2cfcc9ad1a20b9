# Runs spk_host solve once per thread count and requires the same report from each: every
# line but the first (which names the thread count), the residuals and the digest of x.
#   HOST      the program
#   ARGS      its arguments, separated by '|' (without --threads)
#   THREADS   the thread counts, separated by '|'
#   STATUS    the exit status expected of every run
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" counts "${THREADS}")
set(first "")
foreach(threads IN LISTS counts)
  execute_process(COMMAND ${HOST} ${args} --threads ${threads} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL STATUS)
    message(FATAL_ERROR "--threads ${threads}: exit status ${status}, expected ${STATUS}\n${out}${err}")
  endif()
  if(NOT out MATCHES "\nsha256 [0-9a-f]+ of x's [0-9]+ doubles, little-endian\n$")
    message(FATAL_ERROR "--threads ${threads}: no digest line at the end\n${out}")
  endif()
  string(FIND "${out}" "\n" end_of_first)  # (REGEX REPLACE would take "^" again after each cut)
  math(EXPR end_of_first "${end_of_first} + 1")
  string(SUBSTRING "${out}" ${end_of_first} -1 report)
  if(first STREQUAL "")
    set(first "${report}")
    set(first_threads ${threads})
  elseif(NOT report STREQUAL first)
    message(FATAL_ERROR "--threads ${threads} reports otherwise than --threads ${first_threads}:\n"
            "--- ${first_threads} threads\n${first}--- ${threads} threads\n${report}")
  endif()
endforeach()
string(REGEX MATCH "sha256 [0-9a-f]+" digest "${first}")
message("the same report on threads ${THREADS}: ${digest}")
