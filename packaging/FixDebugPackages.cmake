# CPack post-build script: mends the debug-symbol packages (fix-debug-packages.sh).
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/fix-debug-packages.sh ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fix-debug-packages.sh failed: ${result}")
endif()
