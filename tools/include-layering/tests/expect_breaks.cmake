# cmake -DCHECK=<check_includes.cmake> -DROOT=<tree> -DCOUNT=<n> -DEXPECT=<line;line;...> -P expect_breaks.cmake
# Runs the check on a tree that breaks it and passes only when the check fails with exactly
# COUNT breaks and reports each expected line: one test for a table of breaks, whatever order
# the check finds them in.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(report "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the layering:\n${report}")
endif()
set(missing)
foreach(line IN LISTS EXPECT)
  string(FIND "${report}" "${line}" at)
  if(at EQUAL -1)
    list(APPEND missing "${line}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n" shown)
  message(FATAL_ERROR "the check did not report:\n${shown}\nit said:\n${report}")
endif()
string(FIND "${report}" "${COUNT} breaks of the layering" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check did not count ${COUNT} breaks:\n${report}")
endif()
