# Included from tests/CMakeLists.txt.
#
# The normal build gets one test that makes the sanitized build and the fuzz build beside it
# and runs their tests (so CI, which runs the normal build's tests, runs them too). The
# sanitized build (-DTUNER_SANITIZE=ON) marks the C++ tests it runs and gives every test the
# sanitizers' options; the fuzz build (-DTUNER_FUZZ=ON) adds the fuzz target.

if(NOT TUNER_SANITIZE AND NOT TUNER_FUZZ)
  add_test(NAME sanitized_tests
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-sanitized-tests.sh
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/sanitized)
  # A clean run took under 4 minutes on two cores; see run-sanitized-tests.sh.
  set_tests_properties(sanitized_tests PROPERTIES TIMEOUT 1800)
elseif(TUNER_SANITIZE)
  # Stop at the first fault of either kind, report leaks (but not those the suppressions file
  # proves to be third-party libraries'), and print whole stacks.
  set(TUNER_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=set:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
    "UBSAN_OPTIONS=set:halt_on_error=1:print_stacktrace=1:report_error_type=1"
    "LSAN_OPTIONS=set:suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=1"
    # Everything runs 2-4 times slower: bounds that tell a frozen window from a busy one
    # stretch by this much.
    "TUNER_TEST_TIME_SCALE=set:4"
  )
  # At the end of tests/CMakeLists.txt, so that tests added after the include are seen too.
  function(tuner_mark_sanitized_tests)
    get_directory_property(all_tests TESTS)
    foreach(test IN LISTS all_tests)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                   ${TUNER_SANITIZER_ENVIRONMENT})
      # The C++ tests (each named after the program built for it: unit, widget and player
      # tests) are what the sanitizers look at; Python tests drive the binary from outside.
      if(TARGET ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS sanitized)
      endif()
      # The hostile run replays every case that ever found something, then tries new ones for
      # its budget: the release build's run tries three minutes of them, and here a minute is
      # enough for the sanitizers to look at the same code paths (CI keeps to an hour).
      if(test STREQUAL "test_hostile_server")
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                     "HOSTILE_BUDGET_S=set:60")
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL tuner_mark_sanitized_tests)
endif()

if(TUNER_FUZZ)
  add_subdirectory(fuzz)
endif()
