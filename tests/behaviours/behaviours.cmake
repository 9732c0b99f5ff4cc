# The window behaviours' table, built into each host's test program:
# kalvi_add_window_behaviours(TARGET) adds the runner and the table's text.
set(KALVI_BEHAVIOURS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(kalvi_add_window_behaviours target)
  set(table ${KALVI_BEHAVIOURS_DIR}/window_behaviours.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(READ ${table} KALVI_BEHAVIOURS_TEXT)
  configure_file(${KALVI_BEHAVIOURS_DIR}/table_text.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/window_behaviours_text.cpp @ONLY)
  target_sources(${target} PRIVATE ${KALVI_BEHAVIOURS_DIR}/behaviour_table.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/window_behaviours_text.cpp)
endfunction()
