# Builds the Debian package apart from `make package` and lets Debian's
# package checker judge it: no error and no warning may remain.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUTPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB package ${OUTPUT}/testsocket_*.deb)
list(LENGTH package count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages (${result}):\n${log}")
endif()
execute_process(COMMAND lintian --fail-on error,warning ${package}
                RESULT_VARIABLE result OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict)
message("${verdict}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lintian rejects ${package}")
endif()
