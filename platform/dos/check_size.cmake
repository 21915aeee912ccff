# cmake -DFILE=PATH -DMAX_BYTES=N -P check_size.cmake
# Fails when FILE is larger than MAX_BYTES: the build's guard of a program's
# size budget.
file(SIZE "${FILE}" size)
if(size GREATER MAX_BYTES)
  message(FATAL_ERROR "${FILE} is ${size} bytes, over its budget of ${MAX_BYTES}")
endif()
