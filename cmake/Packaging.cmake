# The Debian package vexnor-cron: the programs in /usr/bin, the service
# control manager's systemd unit and SysV init script, the man pages, the
# bash completion, the copyright file and changelog, and the maintainer
# scripts.
#
#   cmake --build --preset default --target package      (or, in the build
#   folder: cpack -G DEB)
#
# Programs that this tree does not build are left out, so that the file
# configures whatever is built.

set(VEXNOR_PACKAGED_PROGRAMS "")
foreach(program vexnorcron vexnor-scm vexnor-sc vexnor-reg vexnor-eventlog vexnor-check)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
    list(APPEND VEXNOR_PACKAGED_PROGRAMS ${program})
  endif()
endforeach()

# Man pages, compressed at build time.
set(VEXNOR_MAN_PAGES vexnorcron.8 vexnor-scm.8 vexnor-sc.1 vexnor-reg.1 vexnor-eventlog.1 vexnor-check.1)
set(manDir ${PROJECT_SOURCE_DIR}/man)
set(manGzipped "")
foreach(page ${VEXNOR_MAN_PAGES})
  set(input ${manDir}/${page})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
                     DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
                     COMMENT "Compressing man page ${page}"
                     VERBATIM)
  list(APPEND manGzipped ${output})
  install(FILES ${output} DESTINATION share/man/man${section})
endforeach()

# The changelog, compressed as Debian wants it, beside the copyright file.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
                   COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/packaging/debian/changelog -DOUTPUT=${changelog}
                           -P ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake
                   COMMENT "Compressing the package's changelog"
                   VERBATIM)
add_custom_target(vexnor-man-pages ALL DEPENDS ${manGzipped} ${changelog})
install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION share/doc/vexnor-cron)

# bash completion, loaded on demand by bash-completion, one file per command.
foreach(program vexnor-sc vexnor-reg vexnor-eventlog vexnor-check)
  if(TARGET ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/${program}
            DESTINATION share/bash-completion/completions)
  endif()
endforeach()

# The unit goes where Debian 12 keeps packaged units, whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vexnor-scm.service DESTINATION /lib/systemd/system)
# The SysV init script, for machines without systemd; systemd prefers the unit.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/vexnor-scm.init DESTINATION /etc/init.d RENAME vexnor-scm)
# That script's log, rotated by copying and truncating it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate/vexnor-scm DESTINATION /etc/logrotate.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexnor-cron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vexnor Cron developers")
set(CPACK_PACKAGE_CONTACT "Vexnor Cron developers <vexnor-cron@vexnor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service that requests web sites' maintenance pages at a fixed interval")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vexnor Cron requests each configured site's maintenance page (its cron.php\n"
    "page) with an HTTP GET every few minutes, so that the sites' scheduled jobs\n"
    "run without anyone opening a browser. It runs as a service under its own\n"
    "service control manager (vexnor-scm, started by systemd or by its init\n"
    "script), takes its settings from its registry and reports to its event\n"
    "log. Run 'vexnorcron /install' as root to set it up.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# invoke-rc.d --skip-systemd-native in the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_PREDEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Dependencies from the programs' shared libraries when dpkg-shlibdeps (from
# dpkg-dev) is there; otherwise the list it gives on Debian 12.
find_program(VEXNOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
# The boxes open ncurses at run time (libncurses.so.6, which brings
# libtinfo.so.6), out of dpkg-shlibdeps' sight: its packages are named here.
if(VEXNOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncurses6 (>= 6), libtinfo6 (>= 6)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libsqlite3-0 (>= 3.7.15), libncurses6 (>= 6), libtinfo6 (>= 6)")
endif()

include(CPack)
