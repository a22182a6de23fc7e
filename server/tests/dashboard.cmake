# Analysis, search and dashboard tests.

# Screens with known text, shared by the tests below and by server_bench.
add_library(halvest_server_test_images STATIC ${CMAKE_CURRENT_LIST_DIR}/test_analysis_images.cpp)
target_include_directories(halvest_server_test_images PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(halvest_server_test_images PUBLIC halvest_server_core Qt6::Gui)

halvest_add_test(test_analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analysis.cpp
  LIBS halvest_server_core halvest_server_test_images)
target_compile_definitions(test_analysis PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>"
  HALVEST_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
add_dependencies(test_analysis halvest-server)
halvest_add_test(test_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_search.cpp LIBS halvest_server_test_support)
halvest_add_test(test_search_forgiving SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_search_forgiving.cpp
  LIBS halvest_server_test_support)

# Needs Debian's chromium; leaves dashboard.png in this build folder for a person to look at.
halvest_add_test(test_dashboard_browser SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dashboard_browser.cpp
  LIBS halvest_server_test_support halvest_server_test_images)
target_compile_definitions(test_dashboard_browser PRIVATE HALVEST_BROWSER_ARTIFACTS="${CMAKE_CURRENT_BINARY_DIR}")

# The day view, the calendar and the detail view by page, on both databases.
halvest_add_test(test_dashboard_day SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dashboard_day.cpp
  LIBS halvest_server_test_support)
