# cmake -DINPUT=file -DOUTPUT=file.gz -P GzipFile.cmake
# Compresses one file the way Debian wants man pages: best compression, no
# name or time stamp in the header, so that the result is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${INPUT}
                OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${INPUT} failed: ${result}")
endif()
