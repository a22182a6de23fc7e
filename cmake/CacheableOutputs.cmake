# A fresh clone, or a second work tree, should take its objects from the
# compiler cache. Two things made compiles differ from one checkout to the
# next although nothing in them did:
#
# - The resource compiler stamps each file it embeds with the file's
#   modification time, which a clone sets to the time of the checkout. The
#   stamp is only what QFileInfo::lastModified() reports for a resource; the
#   QML here is compiled ahead of time, and its units are used without it.
#   A fixed time (1 s after the epoch: 0 would mean "no override") makes the
#   output depend on the content alone. Every custom command runs with it;
#   only rcc reads it.
# - Qt Test compiles the test's absolute build and source folders into every
#   test, for QFINDTESTDATA, which no test here uses.
#
# Still different per checkout: the QML compiler's C++ declares its
# temporaries in an order that follows heap addresses (so the length of the
# checkout's path and address randomisation); and the tests that are given
# the path of a binary or folder of the build.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_COMMAND} -E env QT_RCC_SOURCE_DATE_OVERRIDE=1")

if(BUILD_TESTING)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  get_target_property(halvest_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER halvest_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${halvest_qt_test_definitions}")
endif()
