# Every installed program refuses an option it does not know: exit code 2, the usage on standard
# error, nothing on standard output, and nothing started (-h too: only --help asks for the usage).
# A program that started anyway (a
# server, a window) opens its store below the scratch VELUMO_HOME, or runs until the time-out.
# Every program, the tools among them, refuses a value it does not take the same way, with a
# first line that names the option ("<program>: --wait ..."): a number is all digits and in its
# range. A velumo-send that went on would fail to reach the bus and exit 3.
#   cmake -DPROGRAMS=<path;...> -DTOOLS=<path;...> -DSCRATCH=<folder> -P UnknownOptions.cmake
set(command_lines "--no-such-option" "-z x" "-h")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/home)
# <program>|<command line>|<what the first line names>
set(bad_values
    "velumo-send|--wait abc 447700900123 x|--wait"
    "velumo-send|--wait -1 447700900123 x|--wait"
    "velumo-send|--type 3 447700900123 x|--type"
    "velumo-send|--handset 1x 447700900123 x|--handset"
    "velumo-send|--handset 9 447700900123 x|--handset"
    "velumo-install|--timeout 5s install /usr/bin|--timeout"
    "velumo-modemsim|--csq 17,x|--csq"
    "velumo-transport-settings|+1|the slot"
    "velumo-testserver|--poll-ms 20ms|--poll-ms"
    "velumo-testemail|--mail-ms x|--mail-ms")

# Runs <program> with the command line; sets `refused` to the first line of standard error when
# the run was refused as above, else reports the failure.
function(expect_refused program line)
  get_filename_component(name ${program} NAME)
  separate_arguments(arguments UNIX_COMMAND "${line}")
  # No bus to reach and no display: whatever starts fails or waits, visibly. The time-out ends
  # only a program that started (a GUI's loading alone took over 20 s beside busy loops).
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VELUMO_HOME=${SCRATCH}/home QT_QPA_PLATFORM=offscreen
            DBUS_SYSTEM_BUS_ADDRESS=unix:path=${SCRATCH}/no-bus ${program} ${arguments}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT code EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "^([^\n]*\n)?[Uu]sage: ${name}")
    message(SEND_ERROR "${name} ${line}: exit ${code}, output \"${out}\", errors \"${err}\"")
  endif()
  file(GLOB_RECURSE made ${SCRATCH}/home/*)
  if(made)
    message(SEND_ERROR "${name} ${line} started: it made ${made}")
    file(REMOVE_RECURSE ${SCRATCH}/home)
    file(MAKE_DIRECTORY ${SCRATCH}/home)
  endif()
  string(FIND "${err}" "\n" end)
  string(SUBSTRING "${err}" 0 ${end} first)
  set(refused "${first}" PARENT_SCOPE)
endfunction()

foreach(program IN LISTS PROGRAMS)
  foreach(line IN LISTS command_lines)
    expect_refused(${program} "${line}")
  endforeach()
endforeach()

foreach(case IN LISTS bad_values)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 option)
  set(program "")
  foreach(candidate IN LISTS PROGRAMS TOOLS)
    get_filename_component(candidate_name ${candidate} NAME)
    if(candidate_name STREQUAL name)
      set(program ${candidate})
    endif()
  endforeach()
  if(NOT program)
    message(SEND_ERROR "${name} is not among the programs and tools given")
    continue()
  endif()
  expect_refused(${program} "${line}")
  string(FIND "${refused}" "${name}: ${option} " at)
  if(NOT at EQUAL 0)
    message(SEND_ERROR "${name} ${line}: the refusal does not name ${option}: \"${refused}\"")
  endif()
endforeach()
