# Every installed program refuses an option it does not know: exit code 2, the usage on standard
# error, nothing on standard output, and nothing started (-h too: only --help asks for the usage).
# A program that started anyway (a
# server, a window) opens its store below the scratch VELUMO_HOME, or runs until the time-out.
#   cmake -DPROGRAMS=<path;...> -DSCRATCH=<folder> -P UnknownOptions.cmake
set(command_lines "--no-such-option" "-z x" "-h")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/home)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  foreach(line IN LISTS command_lines)
    separate_arguments(arguments UNIX_COMMAND "${line}")
    # No bus to reach and no display: whatever starts fails or waits, visibly.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env VELUMO_HOME=${SCRATCH}/home QT_QPA_PLATFORM=offscreen
              DBUS_SYSTEM_BUS_ADDRESS=unix:path=${SCRATCH}/no-bus ${program} ${arguments}
      RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
    if(NOT code EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "^([^\n]*\n)?[Uu]sage: ${name}")
      message(SEND_ERROR "${name} ${line}: exit ${code}, output \"${out}\", errors \"${err}\"")
    endif()
    file(GLOB_RECURSE made ${SCRATCH}/home/*)
    if(made)
      message(SEND_ERROR "${name} ${line} started: it made ${made}")
      file(REMOVE_RECURSE ${SCRATCH}/home)
      file(MAKE_DIRECTORY ${SCRATCH}/home)
    endif()
  endforeach()
endforeach()
