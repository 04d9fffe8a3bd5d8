# The error message-box queue (unit oLogBox).
add_library(cd_logbox STATIC ${CMAKE_CURRENT_LIST_DIR}/oLogBox.cpp)
target_include_directories(cd_logbox PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cd_logbox PUBLIC cd_runtime user32)

# Shows real message boxes: run under xvfb-run (the test skips itself without DISPLAY).
cd_add_test(logbox_tests ${CMAKE_CURRENT_LIST_DIR}/tests/oLogBoxTest.cpp)
target_link_libraries(logbox_tests PRIVATE cd_logbox)
