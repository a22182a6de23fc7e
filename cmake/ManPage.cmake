# halvest_install_manpage(PAGE COMPONENT): installs the roff page PAGE (a
# path relative to the calling folder, named NAME.SECTION) gzipped, as
# Debian keeps manual pages, without a timestamp so a rebuild is the same.
function(halvest_install_manpage page component)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${page} VERBATIM)
  string(MAKE_C_IDENTIFIER "halvest_manpage_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
