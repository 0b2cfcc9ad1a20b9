# A layer's shared library, and how it is installed: the library, its C headers, and its
# pkg-config file. Every pkg-config file names its folders relative to its own (${pcfiledir}),
# so that the prefix given to `cmake --install` is the one it points into, wherever that is.
include(GNUInstallDirs)

# spk_add_layer(<name> <source>...): libspkernels_<name> (target spkernels_<name>, alias
# spkernels::<name>) in the build's lib folder beside the others, exporting only what its
# header marks (hidden visibility otherwise), versioned, and finding the layers it needs in
# its own folder once installed.
function(spk_add_layer name)
  set(target spkernels_${name})
  add_library(${target} SHARED ${ARGN})
  add_library(spkernels::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -Wall -Wextra)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "$ORIGIN"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()

set(SPK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# out = the folder `dir` (a CMAKE_INSTALL_<dir>) as a pkg-config file in SPK_PC_DIR names it.
function(spk_pc_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH rel /prefix/${SPK_PC_DIR} /prefix/${dir})
    set(${out} "\${pcfiledir}/${rel}" PARENT_SCOPE)
  endif()
endfunction()

# Configures <name>.pc.in of the calling folder (@SPK_PC_LIBDIR@, @SPK_PC_INCLUDEDIR@,
# @PROJECT_VERSION@) and installs it.
function(spk_install_pc name)
  spk_pc_path(SPK_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  spk_pc_path(SPK_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${SPK_PC_DIR})
endfunction()

# spk_install_layer(<target> HEADERS <header>...): the library into the library folder, the
# headers (names in include/spkernels/) into include/spkernels, and <target>.pc.
function(spk_install_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(TRANSFORM arg_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/spkernels/)
  install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/spkernels)
  spk_install_pc(${target})
endfunction()
