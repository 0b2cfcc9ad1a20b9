# spk_add_bundle(<name> TAG <tag> EXPORTS host|all ROUNDING separate|fused)
#
# Builds one bundle: an ELF shared object <name>.so in ${CMAKE_BINARY_DIR}/bundles from the
# same kernel sources as every other bundle. The three settings are independent:
#   TAG       the string mexVersion returns
#   EXPORTS   host: mexVersion alone, the kernels kept as local symbols;
#             all:  mexVersion and the thirteen kernels
#   ROUNDING  separate: every operation rounded alone; fused: multiply-add pairs rounded once
#
# The bundle imports nothing and runs no code at load time: it is linked without the C
# runtime's start files and libraries (no constructors, no recorded dependencies), and
# every undefined symbol is a link error.
set(SPK_BUNDLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../host/mex_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../products/products.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../solvers/solvers.cpp)

# The kernels' exported names, read from the table of the kernels, and the export set of
# the builds that export them all, made from them.
function(spk_kernel_symbols out)
  set(table ${PROJECT_SOURCE_DIR}/include/spkernels/kernels.def)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} rows REGEX "^SPK_KERNEL\\(")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^SPK_KERNEL\\(([A-Za-z0-9_]+),.*" "\\1_double" name "${row}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

spk_kernel_symbols(SPK_KERNEL_SYMBOLS)
set(SPK_KERNEL_EXPORTS "")
foreach(symbol IN LISTS SPK_KERNEL_SYMBOLS)
  string(APPEND SPK_KERNEL_EXPORTS "    ${symbol};\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/../host/exports_all.map.in
               ${CMAKE_BINARY_DIR}/host/exports_all.map @ONLY)

# spk_compile_as_bundle(<target>)
#
# The code generation and linking every bundle gets, whatever its sources: the kernels'
# floating-point settings, hidden visibility, no exceptions or RTTI, no calls into the C
# library, no C runtime and nothing undefined at link time, no load-time code. Also used for
# the benchmark's literal-loop modules, which are compiled and reached as the kernels are.
function(spk_compile_as_bundle target)
  # Without the standard libraries a bundle still takes the compiler's static helper library:
  # on 32-bit targets the compiler may call a helper where it does not inline the work (on
  # PowerPC the out-of-line register save and restore of -Os, 64-bit shifts; on i386 64-bit
  # division). Taken from the static archive, a helper becomes local code of the bundle:
  # nothing imported or recorded.
  target_link_libraries(${target} PRIVATE spk_kernels $<$<CXX_COMPILER_ID:GNU>:gcc>)
  target_compile_options(${target} PRIVATE
    -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions -fno-rtti
    -fno-stack-protector -fno-builtin
    # keep clearing and copying loops as loops, not calls to memset and memcpy
    $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
  target_link_options(${target} PRIVATE -nostdlib -Wl,--no-undefined -Wl,-z,relro -Wl,-z,now)
  # No sanitizer runtime can be linked in without the C runtime: a module built where the
  # sanitizers are on stays plain, as the bundles do.
  if(SPK_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# spk_link_as_bundle(<target> TAG <tag> EXPORTS host|all ROUNDING separate|fused)
#
# Compiles and links an existing library target from the bundle sources the way every bundle
# is built: the tag and rounding scheme, hidden visibility with the export set's version script,
# no C runtime, nothing undefined, no load-time code. Shared by the bundles and the installable
# library.
function(spk_link_as_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 B "" "TAG;EXPORTS;ROUNDING" "")
  if(NOT B_EXPORTS MATCHES "^(host|all)$")
    message(FATAL_ERROR "${target}: EXPORTS must be host or all, not '${B_EXPORTS}'")
  endif()
  if(NOT B_ROUNDING MATCHES "^(separate|fused)$")
    message(FATAL_ERROR "${target}: ROUNDING must be separate or fused, not '${B_ROUNDING}'")
  endif()
  if(B_EXPORTS STREQUAL "all")
    set(map ${CMAKE_BINARY_DIR}/host/exports_all.map)
  else()
    set(map ${PROJECT_SOURCE_DIR}/host/exports_host.map)
  endif()
  string(TOUPPER ${B_ROUNDING} rounding)
  target_sources(${target} PRIVATE ${SPK_BUNDLE_SOURCES})
  spk_compile_as_bundle(${target})
  target_compile_definitions(${target} PRIVATE "SPK_VERSION_TAG=\"${B_TAG}\"" SPK_ROUNDING_${rounding})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${map} SPK_EXPORTS ${B_EXPORTS} SPK_ROUNDING ${B_ROUNDING})
endfunction()

function(spk_add_bundle name)
  add_library(${name} MODULE)
  spk_link_as_bundle(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bundles)
  set_property(GLOBAL APPEND PROPERTY SPK_BUNDLES ${name})
endfunction()
