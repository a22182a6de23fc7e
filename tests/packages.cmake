# The Debian packages, built from this build, unpacked and checked; the app
# and the service are started from the unpacked files. Not in the sanitizer
# build: packages are made from the normal one, and this one would only
# repeat the same checks at twice the cost.
if(NOT HALVEST_SANITIZE)
  add_test(NAME test_packages
           COMMAND ${HALVEST_ISOLATE} --keyring ${CMAKE_CURRENT_SOURCE_DIR}/support/check-packages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(test_packages PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
