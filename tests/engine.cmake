# The sync engine: screenshot library and clients, the runs, scheduling.
target_sources(halvest_test_support PRIVATE
  support/EngineFixture.cpp
  support/FixedAccessProbe.h
  support/InMemoryLoginItem.h
  support/InMemoryScreenshotLibrary.cpp
)

halvest_add_test(test_engine_screenshots SOURCES test_engine_screenshots.cpp)
halvest_add_test(test_engine_history SOURCES test_engine_history.cpp)
# What the panel says, driven by real failures; the missing keyring is a
# D-Bus session without a Secret Service.
halvest_add_test(test_sync_status SOURCES test_sync_status.cpp LIBS halvest_app halvest_platform BARE_DBUS)
halvest_add_test(test_screenshot_clients SOURCES test_screenshot_clients.cpp)
halvest_add_test(test_screenshot_library SOURCES test_screenshot_library.cpp LIBS halvest_platform)
halvest_add_test(test_login_item SOURCES test_login_item.cpp LIBS halvest_platform)
halvest_add_test(test_desktop_identity SOURCES test_desktop_identity.cpp LIBS halvest_platform)

# End to end with the archive service running in this process.
halvest_add_test(test_engine_e2e SOURCES test_engine_e2e.cpp LIBS halvest_server_test_support halvest_platform)
# Deleted and excluded memories stay away, through a proxy that records what
# the service is sent.
halvest_add_test(test_engine_forget_e2e SOURCES test_engine_forget_e2e.cpp support/FaultProxy.cpp
                 LIBS halvest_server_test_support halvest_platform)
halvest_add_test(test_shared_engine SOURCES test_shared_engine.cpp LIBS halvest_platform)
