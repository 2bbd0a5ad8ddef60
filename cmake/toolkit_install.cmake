# What `make install PREFIX=...` puts where, and the manual pages made
# from each program's help text.
include(GNUInstallDirs)

# The install prefix as pkg-config files see it from their own folder.
file(RELATIVE_PATH TOOLKIT_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(TOOLKIT_PC_PREFIX "\${pcfiledir}/${TOOLKIT_PC_PREFIX}")

# toolkit_program(TARGET NAME SUMMARY HELP_OPTION [EXTRA_ROFF]): installs the
# program and a manual page generated from `NAME HELP_OPTION`, with the
# sections of EXTRA_ROFF appended.
function(toolkit_program target name summary help_option)
  set(extra ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-man $<TARGET_FILE:${target}> ${name}
            ${PROJECT_VERSION} ${summary} ${help_option} ${page} ${extra}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/scripts/make-man ${extra}
    COMMENT "Manual page ${name}.1"
    VERBATIM)
  add_custom_target(${name}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# toolkit_pkg_config(NAME DESCRIPTION LIBS): a pkg-config file that finds
# the library and headers relative to itself, so that the installed tree
# can move.
function(toolkit_pkg_config name description libs)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  set(PC_LIBS ${libs})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/library.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
