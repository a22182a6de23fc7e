# The sync engine: screenshot library and clients, the runs, scheduling.
target_sources(halvest_test_support PRIVATE
  support/EngineFixture.cpp
  support/FixedAccessProbe.h
  support/InMemoryLoginItem.h
  support/InMemoryScreenshotLibrary.cpp
)

# The in-memory credential store is still in the platform library.
target_link_libraries(halvest_test_support PUBLIC halvest_platform)

halvest_add_test(test_engine_screenshots SOURCES test_engine_screenshots.cpp)
