# cmake -DPROGRAM=... -DCNF_DIR=... -DLIST=... -DHEADER=... -P makers.cmake
# Runs kpathsea_makers with a texmf.cnf of the build's own and keeps the two
# names it prints: as a list for the install step and the tests, and as a
# header for fontsmith. A file whose contents do not change is not touched.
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
set(pk_maker ${CMAKE_MATCH_1})
set(tfm_maker ${CMAKE_MATCH_2})
file(CONFIGURE OUTPUT ${LIST} CONTENT "${printed}")
file(CONFIGURE OUTPUT ${HEADER} CONTENT "\
// Made at build time from the installed kpathsea's pk and tfm format records.
#pragma once

#include <string_view>

// The program kpathsea starts to make a missing PK font.
inline constexpr std::string_view kpathsea_pk_maker = \"@pk_maker@\";
// The program kpathsea starts to make a missing TFM file.
inline constexpr std::string_view kpathsea_tfm_maker = \"@tfm_maker@\";
" @ONLY)
