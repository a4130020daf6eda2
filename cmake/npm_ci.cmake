# cmake -DNPM=<npm> -DUI_DIR=<ui folder> -DSTAMP=<stamp file> -P npm_ci.cmake
# Runs "npm ci" in the UI folder under a lock: several build folders share one node_modules,
# and two installs at once would delete each other's files. A build that waited for the lock
# finds the stamp fresh and installs nothing.
file(LOCK ${UI_DIR}/.npm-ci.lock GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${UI_DIR}/.npm-ci.lock: ${locked}")
endif()
if(EXISTS ${STAMP} AND NOT ${UI_DIR}/package-lock.json IS_NEWER_THAN ${STAMP}
   AND NOT ${UI_DIR}/package.json IS_NEWER_THAN ${STAMP})
  return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
endif()
file(MAKE_DIRECTORY ${UI_DIR}/node_modules)
file(TOUCH ${STAMP})
