# Every installed program answers --help with its usage and --version with its name and the
# product's version, both on standard output with exit code 0 (usage asked for is no error).
#   cmake -DPROGRAMS=<path;...> -DVERSION=<x.y.z> -P StandardOptions.cmake
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${program} --version RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 20)
  if(NOT code EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
    message(SEND_ERROR "${name} --version: exit ${code}, \"${out}\" ${err}")
  endif()
  execute_process(COMMAND ${program} --help RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 20)
  if(NOT code EQUAL 0 OR NOT out MATCHES "^[Uu]sage: ${name}")
    message(SEND_ERROR "${name} --help: exit ${code}, \"${out}\" ${err}")
  endif()
endforeach()
