# wyv_add_library(<target> DEPS <libs...>)
# Builds every .cpp below the current source folder into one static library.
function(wyv_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(WYV_BUILD_FUZZ)
    # Coverage feedback for the fuzz targets (WYV_FUZZ_COVERAGE).
    separate_arguments(_coverage UNIX_COMMAND "${WYV_FUZZ_COVERAGE}")
    target_compile_options(${target} PRIVATE ${_coverage})
  endif()
endfunction()

# wyv_use_test_compiler()
# Compiles the C++ targets made after it in the calling folder and below it
# with WYV_TEST_CXX_COMPILER, when set (through cmake/testcxx.sh).
macro(wyv_use_test_compiler)
  if(WYV_TEST_CXX_COMPILER)
    if(CCACHE_PROGRAM)
      set(CMAKE_CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/testcxx.sh ${CCACHE_PROGRAM} ${WYV_TEST_CXX_COMPILER})
    else()
      set(CMAKE_CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/testcxx.sh - ${WYV_TEST_CXX_COMPILER})
    endif()
  endif()
endmacro()

# wyv_add_tests(<target> DEPS <libs...> [EXCLUDE <subfolders...>] [THREADED <files...>])
# One GoogleTest executable from every .cpp below the current folder, except
# those below the EXCLUDE subfolders (support libraries built on their own).
# THREADED names the test files (paths below the folder) whose tests start threads, themselves or
# through a fixture (a server, a remote session's ping timer, a thread with
# a small stack): the ThreadSanitizer build (WYV_TSAN) compiles only those
# test files and the folder's support sources, and makes no program for a
# folder without any.
# The tests are registered with CTest one by one, or, with WYV_TEST_SHARDS
# set to N, as N shards of the program (GoogleTest's own sharding: every
# test runs in exactly one shard), which saves a process start per test.
function(wyv_add_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;THREADED" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_dir ${ARG_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/")
  endforeach()
  foreach(_file ${ARG_THREADED})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_file})
      message(FATAL_ERROR "${target}: THREADED names ${_file}, which does not exist")
    endif()
  endforeach()
  if(WYV_TSAN)
    if(NOT ARG_THREADED)
      return()
    endif()
    set(_kept)
    foreach(_src ${_srcs})
      get_filename_component(_name ${_src} NAME)
      file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${_src})
      if(NOT _name MATCHES "^test_" OR _rel IN_LIST ARG_THREADED)
        list(APPEND _kept ${_src})
      endif()
    endforeach()
    set(_srcs ${_kept})
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  separate_arguments(_flags UNIX_COMMAND "${WYV_TEST_CXX_FLAGS}")
  # gcc 12 reports std::variant members of test tables as maybe uninitialized
  # once a batch inlines their moves (a known false report).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WYV_TEST_CXX_COMPILER)
    list(PREPEND _flags -Wno-maybe-uninitialized)
  endif()
  target_compile_options(${target} PRIVATE ${_flags})
  # Committed test data is read from the source tree.
  target_compile_definitions(${target} PRIVATE WYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(WYV_TEST_SHARDS GREATER 0)
    math(EXPR _last "${WYV_TEST_SHARDS} - 1")
    foreach(_shard RANGE ${_last})
      add_test(NAME ${target}/${_shard} COMMAND ${target})
      set_tests_properties(${target}/${_shard} PROPERTIES ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${WYV_TEST_SHARDS};GTEST_SHARD_INDEX=${_shard}")
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
