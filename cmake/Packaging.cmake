# `cpack` in the build folder writes two Debian packages: halvest (the tray
# app) and halvest-server (the archive service with its systemd units).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvest)
set(CPACK_PACKAGE_VENDOR Halvest)
set(CPACK_PACKAGE_CONTACT "Halvest developers <dev@halvest.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No package-wide summary: CPack would put it above each package's own
# description, and both packages would then say the same in their synopsis.
# Installed files name their own paths (ExecStart=): the package is staged
# with DESTDIR under the prefix it will have on the target machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(HALVEST_BUILD_SERVER)
  set(CPACK_COMPONENTS_ALL app server)
else()
  set(CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own static libraries need no shlibs entry; dpkg-shlibdeps must not
# go looking for them among the installed packages.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Each package carries what Debian asks of every package: its copyright and
# its changelog (compressed, without a timestamp, so a rebuild is the same).
function(halvest_package_docs component package)
  set(HALVEST_PACKAGE ${package})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -9n -c ${changelog} > ${changelog}.gz
    DEPENDS ${changelog})
  add_custom_target(halvest_${component}_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

include(GNUInstallDirs)
halvest_package_docs(app halvest)
if(HALVEST_BUILD_SERVER)
  halvest_package_docs(server halvest-server)
endif()

set(CPACK_DEBIAN_APP_PACKAGE_NAME halvest)
set(CPACK_COMPONENT_APP_DESCRIPTION "Tray app that archives your screenshots and browsing history
Halvest sends each new screenshot, with an analysis of it, and the history of
the browser profiles you choose to an archive service, and shows the
archive's size, the sync status and the latest uploads in a small panel.")
# What the app loads at run time and dpkg-shlibdeps cannot see: QML modules,
# the platform plugins, the SVG image plugin, the opener of links.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml, qml6-module-qtqml-workerscript, qt6-qpa-plugins, libqt6svg6, xdg-utils")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "halvest-server, gnome-keyring | kwalletmanager")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME halvest-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Self-hosted archive service for Halvest
halvest-server stores screenshots (read with text recognition) and browser
history sent by Halvest in an SQLite archive, and serves a dashboard with
search. systemd user units start it on the first connection to
127.0.0.1:8750; system units, disabled until enabled, serve every user of a
shared computer from one service with an account for each.")
# Text recognition needs its English model at run time; the postinst makes
# the system user with systemd-sysusers (the alternatives debhelper names).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
  "tesseract-ocr-eng, systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/halvest-server/postinst;${PROJECT_SOURCE_DIR}/packaging/halvest-server/prerm;${PROJECT_SOURCE_DIR}/packaging/halvest-server/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd")

include(CPack)
