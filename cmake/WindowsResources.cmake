# The resources of vexnorcron.exe, compiled by MinGW's windres: the version
# (file and product version from the project's, product name, description,
# copyright) and the application manifest.

set(VEXNOR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VEXNOR_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(VEXNOR_MANIFEST ${PROJECT_BINARY_DIR}/vexnorcron.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/platform/win/vexnorcron.exe.manifest ${VEXNOR_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/platform/win/VexnorCron.rc.in ${PROJECT_BINARY_DIR}/VexnorCron.rc @ONLY)
target_sources(vexnorcron PRIVATE ${PROJECT_BINARY_DIR}/VexnorCron.rc)
# windres reads the manifest when the .rc is compiled: a change to it rebuilds.
set_source_files_properties(${PROJECT_BINARY_DIR}/VexnorCron.rc PROPERTIES OBJECT_DEPENDS ${VEXNOR_MANIFEST})
