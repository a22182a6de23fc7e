target_sources(halvest_test_support PRIVATE support/FakeService.cpp)

halvest_add_test(test_service SOURCES test_service.cpp)
