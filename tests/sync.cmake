halvest_add_test(test_tracker SOURCES test_tracker.cpp)
