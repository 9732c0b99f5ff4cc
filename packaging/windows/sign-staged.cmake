# Run by cpack (CPACK_PRE_BUILD_SCRIPTS, given by scripts/build-windows when
# KALVI_SIGN_COMMAND is set) after it has staged the stripped programs and
# before it packs them: stripping after signing would break the signature.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
if(NOT programs)
  message(FATAL_ERROR "no programs to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/sign" ${programs} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "signing the programs failed")
endif()
