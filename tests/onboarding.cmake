# The onboarding window: its pages rendered offscreen on a real engine, and a
# whole onboarding against a real archive service.
add_library(halvest_onboarding_test_support STATIC support/OnboardingHarness.cpp)
target_link_libraries(halvest_onboarding_test_support PUBLIC halvest_test_support halvest_view_probe halvest_app)

halvest_add_test(test_onboarding SOURCES test_onboarding.cpp LIBS halvest_onboarding_test_support)

halvest_add_test(test_onboarding_flow SOURCES test_onboarding_flow.cpp
  LIBS halvest_onboarding_test_support halvest_server_test_support)
