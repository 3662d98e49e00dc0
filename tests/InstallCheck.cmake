# Installs the build into an empty prefix and checks that every expected file is there, that the
# installed manual pages name the documentation where it was installed, that every program
# answers --help, and that the installed sample BBS makes a node the door would run.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
string(REPLACE "," ";" expected "${EXPECTED}")
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

file(GLOB pages ${PREFIX}/share/man/man1/*.1)
foreach(page IN LISTS pages)
  file(READ ${page} text)
  string(REGEX MATCHALL "[^ \n]*[A-Za-z0-9_-]+\\.md" named "${text}")
  foreach(doc IN LISTS named)
    if(NOT EXISTS ${doc})
      message(FATAL_ERROR "${page} names ${doc}, which is not installed there")
    endif()
  endforeach()
endforeach()

foreach(program trevolan trevolan-hostfile trevolan-preview trevolan-watch)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    continue()
  endif()
  execute_process(COMMAND ${PREFIX}/bin/${program} --help RESULT_VARIABLE ran
                  OUTPUT_VARIABLE help ERROR_QUIET)
  if(NOT ran EQUAL 0 OR NOT help MATCHES "^usage: ${program} ")
    message(FATAL_ERROR "the installed ${program} --help gives ${ran}: ${help}")
  endif()
endforeach()

# A short path: CONFIG.RA holds at most 60 characters of the node's text-files directory.
string(RANDOM LENGTH 8 suffix)
set(node /tmp/trevolan-node-${suffix})
execute_process(COMMAND ${PREFIX}/share/doc/trevolan/examples/make-node
                        ${PREFIX}/bin/trevolan-hostfile ${node}
                RESULT_VARIABLE made OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env RA=${node} ${PREFIX}/bin/trevolan --diagnose
                        --link=none --local=none
                WORKING_DIRECTORY ${node} RESULT_VARIABLE diagnosed OUTPUT_VARIABLE report)
file(REMOVE_RECURSE ${node})
if(NOT made EQUAL 0 OR NOT diagnosed EQUAL 0 OR NOT report MATCHES "verdict: the door would run")
  message(FATAL_ERROR "the installed sample BBS makes no node that runs (${made}, ${diagnosed}):\n"
                      "${report}")
endif()
file(REMOVE_RECURSE ${PREFIX})
