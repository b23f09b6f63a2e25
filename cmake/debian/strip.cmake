# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): strips the programs
# in the staging folder as Debian's own packaging tools do, the debugging
# information and the compilers' .comment and .note sections with it.
if(NOT CPACK_WAVEBOX_STRIP)
  message(FATAL_ERROR "strip.cmake: no strip program was found at configure time")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/usr/bin/[^/]+$")
    execute_process(
      COMMAND ${CPACK_WAVEBOX_STRIP} --remove-section=.comment --remove-section=.note ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
