halvest_add_test(test_signin SOURCES test_signin.cpp LIBS halvest_app)
halvest_add_test(test_app_parts SOURCES test_app_parts.cpp LIBS halvest_app)

add_executable(instance_peer support/instance_peer.cpp)
target_link_libraries(instance_peer PRIVATE halvest_app)
halvest_add_test(test_single_instance SOURCES test_single_instance.cpp LIBS halvest_app)
add_dependencies(test_single_instance instance_peer)

add_executable(screen_grab support/screen_grab.cpp)
target_link_libraries(screen_grab PRIVATE Qt6::Gui)

halvest_add_test(test_delegate SOURCES test_delegate.cpp LIBS halvest_app)

# Each screen is saved under build/screens for a person to look at.
halvest_add_test(test_views SOURCES test_views.cpp support/ViewProbe.cpp LIBS halvest_app)
target_compile_definitions(test_views PRIVATE HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")
