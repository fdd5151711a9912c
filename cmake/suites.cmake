# How every test suite is built and run, wherever it lives: beside its library
# (`LIB/tests/`) when it needs that library alone, in `tests/` when it needs
# the window.

# Each suite's own runtime and state directories, so that no run reads or
# writes the user's.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
file(CHMOD ${CMAKE_BINARY_DIR}/xdg-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# A suite `name`.cpp, with the headers in ARGN and linked with LIBRARIES.
function(add_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 suite "" "" "LIBRARIES")
  add_executable(${name} ${name}.cpp ${suite_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${suite_LIBRARIES} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    # A crash must end the test at once, not wait on a debugger.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/xdg-state;QTEST_DISABLE_STACK_TRACE=1;QTEST_FUNCTION_TIMEOUT=600000"
    # Only a hang may end a test: on a machine busy with other work, a suite
    # that needs a few seconds of processor time can take minutes.
    TIMEOUT 900)
endfunction()
