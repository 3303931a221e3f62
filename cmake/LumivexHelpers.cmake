# Helpers shared by every folder of the tree.
#
# A folder is a library: its sources and public headers sit in the folder
# itself, its unit tests in tests/, its fuzz targets in fuzz/.  Sources are
# gathered by glob (CONFIGURE_DEPENDS) so that adding a file needs no edit of
# the folder's CMakeLists.txt.

set(LUMIVEX_WARNINGS_CXX -Wall -Wextra -Wpedantic -Wno-unused-parameter)
set(LUMIVEX_WARNINGS_C -Wall -Wextra -Wno-unused-parameter)

# lumivex_add_library(<name>
#     [FOLDER <path relative to the top>]      default: current folder
#     [DEPS <public link items>...]
#     [PRIVATE_DEPS <private link items>...])
# Creates target lumivex_<name>, its alias Lumivex::<name>, installs it and
# its headers under include/lumivex/<folder>/.
function(lumivex_add_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_FOLDER)
    set(folder "${ARG_FOLDER}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.c" "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.cxx")
  file(GLOB headers CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/*.hxx" "${CMAKE_CURRENT_SOURCE_DIR}/*.txx")
  set(target lumivex_${name})
  if(sources)
    add_library(${target} ${sources} ${headers})
    set(scope PUBLIC)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${LUMIVEX_WARNINGS_CXX}>
      $<$<COMPILE_LANGUAGE:C>:${LUMIVEX_WARNINGS_C}>)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A folder whose code has not been written yet is a header-only target.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  add_library(Lumivex::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME lumivex_${name})
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/lumivex>)
  target_compile_features(${target} ${scope} cxx_std_17)
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  install(TARGETS ${target} EXPORT LumivexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(headers)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumivex/${folder})
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMIVEX_LIBRARIES ${target})
endfunction()

# lumivex_add_tests(<name> [LIBS <extra link items>...] [SERIAL <test file names>...])
# One GoogleTest executable per tests/*.cpp file of the current folder, so
# that one file's failure to build never hides the others.  Each test sees
#   LUMIVEX_TEST_DATA_DIR: the folder's tests/data (fixtures kept in git)
#   LUMIVEX_TEST_TMP_DIR:  a scratch folder of its own in the build tree,
#                          also its current folder (tests/support/ScratchFolder.h)
function(lumivex_add_tests name)
  if(NOT LUMIVEX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SERIAL" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  set(tmp "${CMAKE_CURRENT_BINARY_DIR}/test-tmp")
  file(MAKE_DIRECTORY "${tmp}")
  foreach(src IN LISTS tests)
    get_filename_component(base "${src}" NAME_WE)
    set(exe ${name}_${base})
    add_executable(${exe} "${src}")
    target_compile_options(${exe} PRIVATE ${LUMIVEX_WARNINGS_CXX})
    target_link_libraries(${exe} PRIVATE lumivex_${name} ${ARG_LIBS} GTest::gtest_main GTest::gmock)
    # Outside image files are read in the image reader process.
    add_dependencies(${exe} lumivex-image-reader)
    file(MAKE_DIRECTORY "${tmp}/${exe}")
    target_compile_definitions(${exe} PRIVATE
      LUMIVEX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      LUMIVEX_TEST_TMP_BASE="${tmp}/${exe}")
    target_compile_options(${exe} PRIVATE
      -include "${PROJECT_SOURCE_DIR}/tests/support/ScratchFolder.h")
    # Tests that send real input events (XTest) or read the screen run
    # alone: on a display shared with other test programs the keyboard
    # focus is not theirs and other windows may cover theirs.
    set(serial FALSE)
    if(base IN_LIST ARG_SERIAL)
      set(serial TRUE)
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY "${tmp}/${exe}"
      TEST_PREFIX "${name}."
      PROPERTIES LABELS "${name}" RUN_SERIAL ${serial}
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()

# lumivex_add_fuzzers(<name> [LIBS <extra link items>...])
# With LUMIVEX_FUZZ, one libFuzzer executable fuzz_<file> per fuzz/*.cpp, and
# a test fuzz.<file> that runs it for LUMIVEX_FUZZ_SECONDS from its seed
# corpus fuzz/corpus/<file>/ (new inputs go to a scratch folder, never into git).
set(LUMIVEX_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(lumivex_add_fuzzers name)
  if(NOT LUMIVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp")
  foreach(src IN LISTS fuzzers)
    get_filename_component(base "${src}" NAME_WE)
    set(exe fuzz_${base})
    add_executable(${exe} "${src}")
    target_link_libraries(${exe} PRIVATE lumivex_${name} ${ARG_LIBS})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_dependencies(${exe} lumivex-image-reader)
    # test.sh builds only these (and what they link) in the sanitizer build.
    if(NOT TARGET lumivex_fuzzers)
      add_custom_target(lumivex_fuzzers)
    endif()
    add_dependencies(lumivex_fuzzers ${exe})
    set(work "${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${base}")
    file(MAKE_DIRECTORY "${work}")
    add_test(NAME fuzz.${base}
      COMMAND ${exe} -max_total_time=${LUMIVEX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              "${work}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${base}")
    set_tests_properties(fuzz.${base} PROPERTIES LABELS fuzz
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endforeach()
endfunction()

# Writes the CMake package Lumivex: targets Lumivex::<library> and the
# umbrella Lumivex::Lumivex that links every library.
function(lumivex_install_package)
  get_property(libs GLOBAL PROPERTY LUMIVEX_LIBRARIES)
  add_library(lumivex_all INTERFACE)
  add_library(Lumivex::Lumivex ALIAS lumivex_all)
  set_target_properties(lumivex_all PROPERTIES EXPORT_NAME Lumivex)
  target_link_libraries(lumivex_all INTERFACE ${libs})
  install(TARGETS lumivex_all EXPORT LumivexTargets)
  install(EXPORT LumivexTargets NAMESPACE Lumivex::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Lumivex)
  include(CMakePackageConfigHelpers)
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/LumivexConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/LumivexConfig.cmake"
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Lumivex)
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/LumivexConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/LumivexConfig.cmake" "${PROJECT_BINARY_DIR}/LumivexConfigVersion.cmake"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Lumivex)
endfunction()
