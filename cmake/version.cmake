# Writes OUT (a header with the program's version) from the project version
# and, when the sources are a git checkout, the commit they are at. Run at
# every build, so the commit is never that of an earlier configure; the file
# is rewritten only when it changes, so nothing rebuilds for nothing.
set(commit "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  endif()
  if(commit)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
set(text "${VERSION}")
if(commit)
  string(APPEND text " (commit ${commit})")
endif()
file(WRITE "${OUT}.new" "// Generated at build time; do not edit.\n#pragma once\n#define KALVI_VERSION_TEXT \"${text}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
