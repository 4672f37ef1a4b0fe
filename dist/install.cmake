# Installation helpers: man pages (gzipped at build time), bash completions,
# links, and the files whose place depends on the prefix at install time:
# with the prefix /usr (a package) the configuration goes to /etc, the unit
# to /lib/systemd/system and udev rules to /lib/udev/rules.d, as Debian has
# them; with any other prefix they stay under it (PREFIX/etc,
# PREFIX/lib/systemd/system, PREFIX/lib/udev/rules.d).

include(GNUInstallDirs)

set(CW_COMPLETIONS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

#  cw_install_man(SOURCE [LINK NAME]) - SOURCE (roff, e.g. dist/zelka.1) as
#  man1/zelka.1.gz; LINK adds man1/NAME.1.gz pointing to it
function(cw_install_man source)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "LINK" "")
  get_filename_component(name ${source} NAME)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${gz}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  add_custom_target(man_${name} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(M_LINK)
    cw_install_link(${name}.gz ${CMAKE_INSTALL_MANDIR}/man1/${M_LINK}.1.gz)
  endif()
endfunction()

#  cw_install_link(TARGET LINK) - a symbolic link LINK (relative to the prefix) to TARGET
function(cw_install_link target link)
  install(CODE "
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    message(STATUS \"Installing: \${_link} -> ${target}\")
    file(REMOVE \"\${_link}\")
    file(CREATE_LINK \"${target}\" \"\${_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")")
endfunction()

#  cw_install_system(KIND SOURCE [RENAME NAME] [SUBDIR DIR] [CONFIGURE]) - KIND etc,
#  unit or udev (a udev rule); CONFIGURE fills @BINDIR@ and @SYSCONFDIR@ in SOURCE for the prefix
#  installed to. (file(INSTALL) puts DESTDIR in front of the absolute places itself.)
function(cw_install_system kind source)
  cmake_parse_arguments(PARSE_ARGV 2 S "CONFIGURE" "RENAME;SUBDIR" "")
  get_filename_component(name ${source} NAME)
  if(S_RENAME)
    set(name ${S_RENAME})
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_etc /etc)
      set(_unit /lib/systemd/system)
      set(_udev /lib/udev/rules.d)
    else()
      set(_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
      set(_unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
      set(_udev \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\")
    endif()
    set(_dir \"\${_${kind}}\")
    if(NOT \"${S_SUBDIR}\" STREQUAL \"\")
      set(_dir \"\${_dir}/${S_SUBDIR}\")
    endif()
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(SYSCONFDIR \"\${_etc}\")
    set(_src \"${CMAKE_CURRENT_SOURCE_DIR}/${source}\")
    set(_configure ${S_CONFIGURE})
    if(_configure)
      configure_file(\"\${_src}\" \"${CMAKE_CURRENT_BINARY_DIR}/install/${name}\" @ONLY)
      set(_src \"${CMAKE_CURRENT_BINARY_DIR}/install/${name}\")
    endif()
    file(INSTALL DESTINATION \"\${_dir}\" TYPE FILE RENAME \"${name}\" FILES \"\${_src}\")")
endfunction()

#  cw_add_man_test(PROGRAM SOURCE [OPTION...]) - the man page formats without
#  warnings and names every option of PROGRAM --help (and the OPTIONs given)
function(cw_add_man_test prog source)
  add_test(NAME ManPage.${prog}
    COMMAND sh ${PROJECT_SOURCE_DIR}/platform/testing/check_man.sh $<TARGET_FILE:${prog}>
      ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${ARGN})
endfunction()
