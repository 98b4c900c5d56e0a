# cmake -DLIST=... -DTEMPLATE=... -DOUTPUT=... [-DEXECUTABLE=1] -P fill.cmake
# Fills a template with the names kpathsea starts fontsmith under (from the
# list makers.cmake keeps): @PK_MAKER@ and @TFM_MAKER@, and the variables that
# switch those programs on, @PK_MAKER_SWITCH@ and @TFM_MAKER_SWITCH@.
cmake_policy(VERSION 3.25)
file(STRINGS ${LIST} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^(pk|tfm)_maker (.+)$")
    string(TOUPPER ${CMAKE_MATCH_1} kind)
    set(${kind}_MAKER ${CMAKE_MATCH_2})
    string(TOUPPER ${CMAKE_MATCH_2} ${kind}_MAKER_SWITCH)
  endif()
endforeach()
if(NOT PK_MAKER OR NOT TFM_MAKER)
  message(FATAL_ERROR "${LIST} names no pk or no tfm maker")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
if(EXECUTABLE)
  file(CHMOD ${OUTPUT} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
