# Installs the build into a fresh temporary prefix and uses it as a customer would:
#   1. the C and C++ examples (the README's among them) configured, built and run through
#      find_package(spkernels);
#   2. the C example compiled and run through pkg-config;
#   3. the Python example run from the installed Python package;
#   4. where the Octave gateway was built, the installed Octave functions called from Octave
#      with nothing but addpath on their folder;
#   5. where the MPI layer was built, its C examples (a product, a solve) built through
#      find_package(spkernels COMPONENTS mpi) and through pkg-config with the MPI compiler
#      wrapper, each run with 2 ranks;
#   6. the exact dot product's C example built through find_package and through pkg-config;
# (docs.every_example_tested checks that the README and docs/ show each example as it is here.)
# Inputs (-D): BUILD_DIR WORK_DIR SOURCE_DIR GENERATOR C_COMPILER CXX_COMPILER
#              PKG_CONFIG PYTHON PYTHON_DIR LIBDIR SANITIZE OCTAVE_CLI (empty: no Octave)
#              OCTAVE_DIR MPIEXEC MPI_C_COMPILER MPI_EXAMPLES_DIR (MPIEXEC empty: no MPI)
#              KRYLOV_EXAMPLES_DIR
set(examples ${SOURCE_DIR}/examples)
set(prefix ${WORK_DIR}/prefix)

function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${R_COMMAND}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what} printed\n${actual}\nnot\n${expected}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file IN ITEMS include/spkernels/spkernels.h include/spkernels/check.h
                      ${LIBDIR}/libspkernels.so.0 ${LIBDIR}/libspkernels_check.so.0
                      ${LIBDIR}/pkgconfig/spkernels.pc ${LIBDIR}/cmake/spkernels/spkernelsConfig.cmake
                      ${LIBDIR}/spkernels/spkernels_powerpc.so ${LIBDIR}/spkernels/spkernels_separate.so)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install put no ${file} under ${prefix}")
  endif()
endforeach()

# An instrumented checker (SPK_SANITIZE) needs instrumented programs around it.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

set(c_expected "MATLAB R13 native: y = [3, 3]\n")
set(cpp_expected "x = [1, 1, 2]\nSPK_ERR_ZERO_DIVISOR\n")

# 1. find_package
run("configure the find_package consumer" COMMAND ${CMAKE_COMMAND} -G ${GENERATOR}
    -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLES_DIR=${examples}
    "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}")
run("build the find_package consumer" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("readme.c (find_package)" COMMAND ${WORK_DIR}/consumer/app OUTPUT out)
expect("readme.c (find_package)" "${out}" "${c_expected}")
run("example_c (find_package)" COMMAND ${WORK_DIR}/consumer/example_c OUTPUT out)
expect("example_c (find_package)" "${out}" "${c_expected}")
run("example_cpp (find_package)" COMMAND ${WORK_DIR}/consumer/example_cpp OUTPUT out)
expect("example_cpp (find_package)" "${out}" "${cpp_expected}")

# 2. pkg-config
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found when the build was configured (apt-get install pkg-config)")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs spkernels spkernels_check OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("compile example.c (pkg-config)" COMMAND ${C_COMPILER} ${sanitize_flags} ${examples}/example.c ${flags}
    -o ${WORK_DIR}/example_c_pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run("example_c (pkg-config)" COMMAND ${WORK_DIR}/example_c_pc OUTPUT out)
expect("example_c (pkg-config)" "${out}" "${c_expected}")
run("readelf" COMMAND readelf -d ${WORK_DIR}/example_c_pc OUTPUT dynamic)
foreach(library IN ITEMS libspkernels libspkernels_check)
  if(NOT dynamic MATCHES "\\[${library}\\.so\\.0\\]")
    message(FATAL_ERROR "example_c_pc does not record ${library}.so.0:\n${dynamic}")
  endif()
endforeach()
unset(ENV{LD_LIBRARY_PATH})

# 3. Python, from the installed package alone.
execute_process(COMMAND ${PYTHON} -c "import numpy, scipy" RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(SANITIZE)
  message(STATUS "example.py skipped: the checker is instrumented (SPK_SANITIZE)")
elseif(rc EQUAL 0)
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
  unset(ENV{SPKERNELS_LIB_DIR})
  run("example.py (installed)" COMMAND ${PYTHON} ${examples}/example.py OUTPUT out)
  if(NOT out MATCHES "^MATLAB R13 native True\nrefused: spkernels.matvec: x has dtype float32")
    message(FATAL_ERROR "example.py printed\n${out}")
  endif()
  message(STATUS "example.py (installed): ok")
else()
  message(STATUS "example.py skipped: ${PYTHON} has no numpy and scipy")
endif()

# 4. Octave, from the installed folder alone: the gateway finds the bundles beside it and the
# checker and the Krylov library (spk_dot) through its rpath.
if(OCTAVE_CLI)
  foreach(file IN ITEMS spk_mtimes.m private/spkernels_gateway.mex private/spkernels_powerpc.so
                        private/libspkernels_check.so.0 private/libspkernels_krylov.so.0
                        testing/spk_test_helpers.m)
    if(NOT EXISTS ${prefix}/${OCTAVE_DIR}/${file})
      message(FATAL_ERROR "the install put no ${OCTAVE_DIR}/${file} under ${prefix}")
    endif()
  endforeach()
  run("Octave (installed)" COMMAND ${OCTAVE_CLI} --norc --no-history --quiet --eval
      "addpath('${prefix}/${OCTAVE_DIR}'); printf('%s %g %g %g\\n', spk_version(), spk_mtimes(sparse([1 0; 2 3]), [1; 1]), spk_dot([1e16; 1; -1e16], [1; 1; 1]));"
      OUTPUT out)
  expect("Octave (installed)" "${out}" "MATLAB R13 native 1 5 1\n")
else()
  message(STATUS "Octave skipped: the gateway is not part of this build")
endif()

# 5. MPI, where the layer was built: mpirun's --timeout fails a run whose ranks wait forever.
if(MPIEXEC)
  foreach(file IN ITEMS include/spkernels/mpi.h ${LIBDIR}/libspkernels_mpi.so.0
                        ${LIBDIR}/pkgconfig/spkernels_mpi.pc)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the install put no ${file} under ${prefix}")
    endif()
  endforeach()
  set(ENV{OMPI_ALLOW_RUN_AS_ROOT} 1)
  set(ENV{OMPI_ALLOW_RUN_AS_ROOT_CONFIRM} 1)
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
  set(mpi_expected "2 ranks: y\\[0\\] = [^,]*, same bits as one rank: yes")
  run("configure the MPI consumer" COMMAND ${CMAKE_COMMAND} -G ${GENERATOR}
      -S ${SOURCE_DIR}/consumer_mpi -B ${WORK_DIR}/consumer_mpi
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      -DEXAMPLES_DIR=${MPI_EXAMPLES_DIR} "-DCMAKE_C_FLAGS=${sanitize_flags}")
  run("build the MPI consumer" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer_mpi)
  run("mpi_matvec (find_package)" COMMAND ${MPIEXEC} --oversubscribe --timeout 60 -np 2
      ${WORK_DIR}/consumer_mpi/mpi_matvec OUTPUT out)
  if(NOT out MATCHES "${mpi_expected}")
    message(FATAL_ERROR "mpi_matvec (find_package) printed\n${out}")
  endif()
  message(STATUS "mpi_matvec (find_package): ok")
  set(cg_expected "^2 ranks: info 0 after [0-9]+ iterations; spk_cg on one process: the same bits\n$")
  run("mpi_cg (find_package)" COMMAND ${MPIEXEC} --oversubscribe --timeout 60 -np 2
      ${WORK_DIR}/consumer_mpi/mpi_cg OUTPUT out)
  if(NOT out MATCHES "${cg_expected}")
    message(FATAL_ERROR "mpi_cg (find_package) printed\n${out}")
  endif()
  message(STATUS "mpi_cg (find_package): ok")

  run("pkg-config spkernels_mpi" COMMAND ${PKG_CONFIG} --cflags --libs spkernels_mpi OUTPUT flags)
  string(STRIP "${flags}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("compile mpi_matvec.c (pkg-config)" COMMAND ${MPI_C_COMPILER} ${sanitize_flags}
      ${MPI_EXAMPLES_DIR}/mpi_matvec.c ${flags} -o ${WORK_DIR}/mpi_matvec_pc)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run("mpi_matvec (pkg-config)" COMMAND ${MPIEXEC} --oversubscribe --timeout 60 -np 2
      ${WORK_DIR}/mpi_matvec_pc OUTPUT out)
  unset(ENV{LD_LIBRARY_PATH})
  if(NOT out MATCHES "${mpi_expected}")
    message(FATAL_ERROR "mpi_matvec (pkg-config) printed\n${out}")
  endif()
  message(STATUS "mpi_matvec (pkg-config): ok")
  run("compile mpi_cg.c (pkg-config)" COMMAND ${MPI_C_COMPILER} ${sanitize_flags}
      ${MPI_EXAMPLES_DIR}/mpi_cg.c ${flags} -o ${WORK_DIR}/mpi_cg_pc)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run("mpi_cg (pkg-config)" COMMAND ${MPIEXEC} --oversubscribe --timeout 60 -np 2
      ${WORK_DIR}/mpi_cg_pc OUTPUT out)
  unset(ENV{LD_LIBRARY_PATH})
  if(NOT out MATCHES "${cg_expected}")
    message(FATAL_ERROR "mpi_cg (pkg-config) printed\n${out}")
  endif()
  message(STATUS "mpi_cg (pkg-config): ok")
else()
  message(STATUS "MPI skipped: the MPI layer is not part of this build")
endif()

# 6. The exact dot products.
foreach(file IN ITEMS include/spkernels/krylov.h ${LIBDIR}/libspkernels_krylov.so.0
                      ${LIBDIR}/pkgconfig/spkernels_krylov.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install put no ${file} under ${prefix}")
  endif()
endforeach()
set(dot_expected "^naive 0x1.8p-51, exact 0x1.0000000000003p\\+0, threads the same\nmerged 0x1.0000000000003p\\+0\n")
run("configure the dot consumer" COMMAND ${CMAKE_COMMAND} -G ${GENERATOR}
    -S ${SOURCE_DIR}/consumer_krylov -B ${WORK_DIR}/consumer_krylov
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DEXAMPLES_DIR=${KRYLOV_EXAMPLES_DIR} "-DCMAKE_C_FLAGS=${sanitize_flags}")
run("build the dot consumer" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer_krylov)
run("dot (find_package)" COMMAND ${WORK_DIR}/consumer_krylov/dot OUTPUT out)
if(NOT out MATCHES "${dot_expected}")
  message(FATAL_ERROR "dot (find_package) printed\n${out}")
endif()
message(STATUS "dot (find_package): ok")
run("pkg-config spkernels_krylov" COMMAND ${PKG_CONFIG} --cflags --libs spkernels_krylov OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("compile dot.c (pkg-config)" COMMAND ${C_COMPILER} ${sanitize_flags} ${KRYLOV_EXAMPLES_DIR}/dot.c
    ${flags} -o ${WORK_DIR}/dot_pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run("dot (pkg-config)" COMMAND ${WORK_DIR}/dot_pc OUTPUT out)
unset(ENV{LD_LIBRARY_PATH})
if(NOT out MATCHES "${dot_expected}")
  message(FATAL_ERROR "dot (pkg-config) printed\n${out}")
endif()
message(STATUS "dot (pkg-config): ok")
