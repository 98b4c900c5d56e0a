# Checks that STUB_FILE is a stub image launchers can be made of: 2048
# bytes, "MZ" first and the stub magic at offset 512. Included by the build
# for FMTBAKER_STUB_FILE; cmake -DSTUB_FILE=path -P check_stub.cmake runs it alone.
if(NOT EXISTS "${STUB_FILE}")
  message(FATAL_ERROR "FMTBAKER_STUB_FILE: ${STUB_FILE} does not exist")
endif()
file(SIZE "${STUB_FILE}" stub_size)
if(NOT stub_size EQUAL 2048)
  message(FATAL_ERROR "FMTBAKER_STUB_FILE: ${STUB_FILE} has ${stub_size} bytes, not 2048")
endif()
file(READ "${STUB_FILE}" stub_mz LIMIT 2 HEX)
if(NOT stub_mz STREQUAL "4d5a")
  message(FATAL_ERROR "FMTBAKER_STUB_FILE: ${STUB_FILE} does not begin with \"MZ\"")
endif()
file(READ "${STUB_FILE}" stub_magic OFFSET 512 LIMIT 16 HEX)
string(HEX "go32stub, v 2.00" wanted_magic)
if(NOT stub_magic STREQUAL wanted_magic)
  message(FATAL_ERROR "FMTBAKER_STUB_FILE: ${STUB_FILE} has no \"go32stub, v 2.00\" at offset 512")
endif()
