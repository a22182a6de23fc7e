halvest_add_test(test_config SOURCES test_config.cpp)
halvest_add_test(test_debuglog SOURCES test_debuglog.cpp)

# The same binary twice: once against a real gnome-keyring in a private
# D-Bus session, once with no Secret Service reachable at all. Separate
# processes, because libsecret and GDBus keep their connection per process.
halvest_add_test(test_credentials SOURCES test_credentials.cpp LIBS halvest_platform KEYRING)
add_test(NAME test_credentials_without_service
         COMMAND ${HALVEST_ISOLATE} $<TARGET_FILE:test_credentials> --without-secret-service)
set_tests_properties(test_credentials_without_service PROPERTIES TIMEOUT 600)
