# Browser history: reader, discovery, access probe. Fixtures build real SQLite
# files in the browsers' own schemas.
target_sources(halvest_test_support PRIVATE support/BrowserFixtures.cpp)

halvest_add_test(test_history_reader SOURCES test_history_reader.cpp)
halvest_add_test(test_discovery SOURCES test_discovery.cpp)
halvest_add_test(test_permissions SOURCES test_permissions.cpp LIBS halvest_platform)
