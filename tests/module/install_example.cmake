# Installs the build tree into a fresh prefix, builds examples/host against it the way a user would
# (find_package(Quorvel)), registers the installed module into a temporary store and runs the example.
# Arguments: BUILD_DIR SOURCE_DIR WORK_DIR E2E_HOST MEDIA_FILE CXX_COMPILER CXX_FLAGS LINKER_FLAGS GENERATOR
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(installed bin/quorvel lib/quorvel/Quorvel.ax include/quorvel/mpeg_source_control.h
    lib/cmake/Quorvel/QuorvelConfig.cmake)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/host" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")

set(ENV{QUORVEL_REGISTRY} "${WORK_DIR}/registry")
# The installed command finds the module in lib/quorvel/, not beside itself.
run("${prefix}/bin/quorvel" register)
string(FIND "${last_output}" "${prefix}/lib/quorvel/Quorvel.ax" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed quorvel registered another module: ${last_output}")
endif()
run("${WORK_DIR}/build/host_example" "${MEDIA_FILE}")
message(STATUS "host_example:\n${last_output}")
foreach(expected "duration: 5." "media type: audio" "format: tag 0x0055, 2 channel(s), 44100 Hz" "high priority: off")
  string(FIND "${last_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "host_example did not print \"${expected}\"")
  endif()
endforeach()
run("${prefix}/bin/quorvel" unregister)
