# The Krylov solvers' library until the exact dot's library takes their sources.
find_package(OpenMP COMPONENTS CXX)
if(NOT OpenMP_CXX_FOUND OR NOT TARGET spkernels_parallel)
  return()
endif()
add_library(spkernels_krylov SHARED
  ${CMAKE_CURRENT_LIST_DIR}/api.cpp ${CMAKE_CURRENT_LIST_DIR}/operands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/precond.cpp ${CMAKE_CURRENT_LIST_DIR}/cg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bicgstab.cpp ${CMAKE_CURRENT_LIST_DIR}/gmres.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reduce_standin.cpp)
target_include_directories(spkernels_krylov PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(spkernels_krylov PUBLIC spkernels_parallel spkernels_check
                      PRIVATE spk_numerics OpenMP::OpenMP_CXX)
target_compile_options(spkernels_krylov PRIVATE -fvisibility=hidden -Wall -Wextra)
set_target_properties(spkernels_krylov PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  VISIBILITY_INLINES_HIDDEN ON INSTALL_RPATH "$ORIGIN"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
