# cmake -DPROGRAM=... -DCNF_DIR=... -DLIST=... -P makers.cmake
# Runs kpathsea_makers with a texmf.cnf of the build's own and keeps the two
# names it prints, as a list for the install step, the manual page and the
# tests. A file whose contents do not change is not touched.
cmake_policy(VERSION 3.25)
file(MAKE_DIRECTORY ${CNF_DIR})
file(TOUCH ${CNF_DIR}/texmf.cnf)
set(ENV{TEXMFCNF} ${CNF_DIR})
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kpathsea_makers failed: ${status}")
endif()
if(NOT printed MATCHES "^pk_maker ([^ \n]+)\ntfm_maker ([^ \n]+)\n$")
  message(FATAL_ERROR "kpathsea_makers printed something unexpected:\n${printed}")
endif()
file(CONFIGURE OUTPUT ${LIST} CONTENT "${printed}")
