# The log writer: record format, TLDSLogger and the fallback log ErrorsWriter.
add_library(cd_logging STATIC ${CMAKE_CURRENT_SOURCE_DIR}/VEZLogger.cpp)
target_include_directories(cd_logging PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(cd_logging PUBLIC cd_runtime)

# Helper program the tests start as other processes: writers of a record storm and a
# program that holds the log open without sharing.
add_executable(log_test_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/LogTestChild.cpp)
target_link_libraries(log_test_child PRIVATE cd_logging)

cd_add_test(vezlogger_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/LogTestSupport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/RecordFormatTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/LoggerTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/TrimRotateTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/CrossProcessTest.cpp)
target_link_libraries(vezlogger_tests PRIVATE cd_logging)
add_dependencies(vezlogger_tests log_test_child)
