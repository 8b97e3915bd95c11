# cmake -DIN=file -DOUT=file.gz -P Gzip.cmake: maximum compression, no name or time stamp inside.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
