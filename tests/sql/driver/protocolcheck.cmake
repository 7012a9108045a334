# Runs the driver on protocolcheck.in and compares its output byte for byte
# with protocolcheck.out, the answers written by hand from the protocol.
# cmake -DDRIVER=... -DDIR=... -P protocolcheck.cmake
execute_process(COMMAND ${DRIVER} INPUT_FILE ${DIR}/protocolcheck.in OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
file(READ ${DIR}/protocolcheck.out _expected)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the driver ended with ${_rc}")
endif()
if(NOT _out STREQUAL _expected)
  message(FATAL_ERROR "the driver answered:\n${_out}\nexpected:\n${_expected}")
endif()
