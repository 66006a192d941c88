# cmake -DBINARY_DIR=... -DNINJA=... -DSOURCE_DIR=... -P CheckDemoTarget.cmake
# The demo's build target, as scripts/demo.sh builds it, depends on the
# programs the demo runs and on nothing else (no test, no benchmark).
execute_process(COMMAND ${NINJA} -C ${BINARY_DIR} -t query demo/vexnor-demo RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the build has no target vexnor-demo:\n${out}")
endif()
string(REGEX MATCH "input: phony\n(.*)\n  outputs:" inputs "${out}")
string(REGEX REPLACE " +" "" inputs "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" inputs "${inputs}")
list(SORT inputs)
set(expected demo/vexnor-demo-site tools/vexnor-eventlog/vexnor-eventlog tools/vexnor-reg/vexnor-reg
             tools/vexnor-sc/vexnor-sc tools/vexnor-scm/vexnor-scm vexnorcron)
if(NOT inputs STREQUAL expected)
  message(FATAL_ERROR "vexnor-demo builds:\n${inputs}\nexpected:\n${expected}")
endif()
file(READ ${SOURCE_DIR}/scripts/demo.sh script)
string(FIND "${script}" "cmake --build --preset default --target vexnor-demo" at)
if(at LESS 0)
  message(FATAL_ERROR "scripts/demo.sh does not build the target vexnor-demo")
endif()
