# The onboarding window: its pages rendered offscreen on a real engine, and a
# whole onboarding against a real archive service.
add_library(halvest_onboarding_test_support STATIC
  support/OnboardingHarness.cpp
  support/ViewProbe.cpp
)
target_link_libraries(halvest_onboarding_test_support PUBLIC halvest_test_support halvest_app)
# Screens rendered by the tests land here for a person to look at.
target_compile_definitions(halvest_onboarding_test_support PRIVATE HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

halvest_add_test(test_onboarding SOURCES test_onboarding.cpp LIBS halvest_onboarding_test_support)

halvest_add_test(test_onboarding_flow
  SOURCES test_onboarding_flow.cpp ${PROJECT_SOURCE_DIR}/server/tests/test_server_support.cpp
  ${PROJECT_SOURCE_DIR}/server/tests/TestPostgres.cpp
  LIBS halvest_onboarding_test_support halvest_server_core)
target_include_directories(test_onboarding_flow PRIVATE ${PROJECT_SOURCE_DIR}/server/tests)
