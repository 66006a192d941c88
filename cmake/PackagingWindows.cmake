# The Windows package: a zip with vexnorcron.exe and vexnor-check.exe (the
# console tool that checks the sites now), the licence texts of what
# it links (LICENSES.txt, the file the installation's licence box names) and
# a README for the administrator, both with CR LF line ends.
#
#   cd build/windows && cpack -G ZIP

set(VEXNOR_LICENCES ${PROJECT_BINARY_DIR}/LICENSES.txt)
add_custom_command(OUTPUT ${VEXNOR_LICENCES}
                   COMMAND ${CMAKE_COMMAND} -DOUTPUT=${VEXNOR_LICENCES} -DCOPYRIGHT=${VEXNOR_COPYRIGHT}
                           -P ${PROJECT_SOURCE_DIR}/cmake/WindowsLicences.cmake
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/WindowsLicences.cmake
                   COMMENT "Collecting the licence texts"
                   VERBATIM)
add_custom_target(vexnor-licences ALL DEPENDS ${VEXNOR_LICENCES})

install(TARGETS vexnorcron vexnor-check RUNTIME DESTINATION .)
install(FILES ${VEXNOR_LICENCES} DESTINATION .)
set(VEXNOR_README ${PROJECT_BINARY_DIR}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${VEXNOR_README} @ONLY NEWLINE_STYLE CRLF)
install(FILES ${VEXNOR_README} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vexnor-cron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vexnor Cron developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
