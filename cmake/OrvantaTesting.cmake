# Test programs check behaviour, not speed. The dev preset compiles them with -Og, which builds
# them about a third faster than the release level; what they test keeps its own flags. Targets
# sharing a precompiled header must share this flag too (orvanta_shared_pch OPTIONS).
set(ORVANTA_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag of test programs (empty: the build type's)")

# orvanta_test_target(TARGET): TARGET is test code, compiled with ORVANTA_TEST_OPTIMIZE.
function(orvanta_test_target target)
  if(ORVANTA_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${ORVANTA_TEST_OPTIMIZE})
  endif()
endfunction()

# orvanta_add_qtest(NAME SOURCES a.cpp ... [LIBS ...] [LABELS ...])
# A QtTest executable registered with CTest. Tests run with an isolated XDG
# tree under the build directory so they never touch the user's own files.
# ORVANTA_TEST_DATA is the test's source folder; ORVANTA_FIXTURES holds the
# real-world configurations shared by several suites.
function(orvanta_add_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  orvanta_test_target(${name})
  if("App" IN_LIST T_LIBS)
    # Qt defines QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR per test folder, which would fit
    # a shared precompiled header to one folder only; QFINDTESTDATA still finds files beside the
    # test's source, and the tests find their data through ORVANTA_TEST_DATA.
    target_compile_options(${name} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    orvanta_shared_pch(app_tests ${name} qt_tests.h LIBS App Qt6::Test
                       OPTIONS -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR
                               ${ORVANTA_TEST_OPTIMIZE})
  endif()
  # A test's moc output is included by its own source, which leaves the generated
  # mocs_compilation.cpp empty: without the precompiled header it costs nothing to compile.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  add_test(NAME ${name} COMMAND ${name})
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_DATA_HOME=${home}/data;XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache;XDG_DOCUMENTS_DIR=${home}/Documents;ORVANTA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};ORVANTA_FIXTURES=${PROJECT_SOURCE_DIR}/tests/data/clash-configs")
endfunction()
