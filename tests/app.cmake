halvest_add_test(test_signin SOURCES test_signin.cpp LIBS halvest_app)
halvest_add_test(test_app_parts SOURCES test_app_parts.cpp LIBS halvest_app)

add_executable(instance_peer support/instance_peer.cpp)
target_link_libraries(instance_peer PRIVATE halvest_app)
halvest_add_test(test_single_instance SOURCES test_single_instance.cpp LIBS halvest_app)
add_dependencies(test_single_instance instance_peer)

add_executable(screen_grab support/screen_grab.cpp)
target_link_libraries(screen_grab PRIVATE Qt6::Gui)

halvest_add_test(test_delegate SOURCES test_delegate.cpp LIBS halvest_app)

# Looks at rendered views as a person would; each screen a test saves lands
# under build/screens for a person to look at.
add_library(halvest_view_probe STATIC support/ViewProbe.cpp)
target_link_libraries(halvest_view_probe PUBLIC Qt6::Quick Qt6::Test)
target_compile_definitions(halvest_view_probe PRIVATE HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

halvest_add_test(test_views SOURCES test_views.cpp LIBS halvest_app halvest_view_probe)

# Real `halvest` processes on a virtual X display and a private D-Bus session.
add_library(halvest_app_process STATIC support/AppProcess.cpp support/TrayItem.cpp support/OneClickSignIn.cpp)
target_include_directories(halvest_app_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(halvest_app_process PUBLIC Qt6::Core Qt6::Network Qt6::Test Qt6::DBus)
target_compile_definitions(halvest_app_process PRIVATE HALVEST_APP="$<TARGET_FILE:halvest>")

function(halvest_add_display_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE halvest_test_support halvest_app_process ${ARG_LIBS})
  add_dependencies(${name} halvest)
  add_test(NAME ${name} COMMAND ${HALVEST_ISOLATE} --keyring
           xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# A desktop's tray host for tests and the idle benchmark.
add_library(halvest_tray_host STATIC support/StatusNotifierWatcher.h)
target_include_directories(halvest_tray_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(halvest_tray_host PUBLIC Qt6::DBus)
set_target_properties(halvest_tray_host PROPERTIES LINKER_LANGUAGE CXX)

halvest_add_display_test(test_tray SOURCES test_tray.cpp LIBS halvest_tray_host)
add_dependencies(test_tray screen_grab)
target_compile_definitions(test_tray PRIVATE
  HALVEST_SCREEN_GRAB="$<TARGET_FILE:screen_grab>" HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

# Where the panel opens from the host's click, the menu a single click on
# GNOME shows, and the window standing in while the host is gone.
halvest_add_display_test(test_tray_desktop SOURCES test_tray_desktop.cpp LIBS halvest_tray_host)

# scripts/run without a systemd user session: the service it starts ends
# with the run.
halvest_add_display_test(test_run_script SOURCES test_run_script.cpp LIBS halvest_app)
add_dependencies(test_run_script halvest-server)
target_compile_definitions(test_run_script PRIVATE
  HALVEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVEST_SERVER="$<TARGET_FILE:halvest-server>")

# The tray item's tooltip follows the status of a real signed-in Halvest.
halvest_add_display_test(test_tray_status SOURCES test_tray_status.cpp LIBS halvest_tray_host halvest_platform)

halvest_add_display_test(test_e2e SOURCES test_e2e.cpp LIBS halvest_platform Qt6::Network Qt6::Gui)
add_dependencies(test_e2e halvest-server screen_grab)
target_compile_definitions(test_e2e PRIVATE
  HALVEST_SERVER="$<TARGET_FILE:halvest-server>"
  HALVEST_SCREEN_GRAB="$<TARGET_FILE:screen_grab>"
  HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

halvest_add_display_test(test_scheme SOURCES test_scheme.cpp LIBS halvest_app)
target_compile_definitions(test_scheme PRIVATE
  HALVEST_CMAKE="${CMAKE_COMMAND}" HALVEST_BUILD_DIR="${CMAKE_BINARY_DIR}")

halvest_add_test(test_components SOURCES test_components.cpp LIBS halvest_app halvest_view_probe)

# A real tray host: xfce4-panel's system tray, started after Halvest.
halvest_add_display_test(test_tray_host SOURCES test_tray_host.cpp LIBS Qt6::DBus Qt6::Gui)
add_dependencies(test_tray_host screen_grab)
target_compile_definitions(test_tray_host PRIVATE
  HALVEST_SCREEN_GRAB="$<TARGET_FILE:screen_grab>" HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

# Under a Wayland compositor: weston drawing into the virtual X display.
halvest_add_display_test(test_wayland SOURCES test_wayland.cpp LIBS halvest_tray_host halvest_core Qt6::Gui)
add_dependencies(test_wayland screen_grab)
target_compile_definitions(test_wayland PRIVATE
  HALVEST_SCREEN_GRAB="$<TARGET_FILE:screen_grab>" HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")

# Every view checked against the types it binds to (Halvest.App, the views'
# own modules, Qt's): an unknown property, a binding of the wrong type or an
# unqualified name fails the run here instead of showing up as a blank field
# when the screen is first opened. Any warning fails it.
file(GLOB halvest_view_files CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/views/*.qml ${PROJECT_SOURCE_DIR}/src/views/onboarding/*.qml)
add_test(NAME qmllint_views
  COMMAND Qt6::qmllint --bare
    -I ${PROJECT_BINARY_DIR}/src/app -I ${PROJECT_BINARY_DIR}/src/views -I ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}
    --resource ${PROJECT_BINARY_DIR}/src/views/.rcc/qmake_Halvest_Views.qrc
    --resource ${PROJECT_BINARY_DIR}/src/views/.rcc/halvest_views_raw_qml_0.qrc
    --resource ${PROJECT_BINARY_DIR}/src/views/onboarding/.rcc/qmake_Halvest_Views_Onboarding.qrc
    --resource ${PROJECT_BINARY_DIR}/src/views/onboarding/.rcc/halvest_onboarding_views_raw_qml_0.qrc
    ${halvest_view_files})

# A real GNOME Shell (headless, Wayland and Xwayland) with the AppIndicator
# extension as the tray host, in a session, system bus and settings of its own.
halvest_add_test(test_gnome_shell SOURCES test_gnome_shell.cpp LIBS halvest_app_process Qt6::Gui KEYRING)
add_dependencies(test_gnome_shell halvest)
target_compile_definitions(test_gnome_shell PRIVATE
  HALVEST_DESKTOP_ENTRY="${PROJECT_SOURCE_DIR}/src/app/app.halvest.Halvest.desktop"
  HALVEST_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens")
