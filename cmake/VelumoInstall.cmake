# Install rules of the Debian packages (packaging/). Each folder calls these for its own targets
# and names the package component (server, client, clientqt, dev, gui; unnamed rules go to
# server). The private libraries (the foundation, the client core, the window library) lie in
# <libdir>/velumo, outside the linker's search path: programs and plug-ins find them through
# their run path relative to themselves, which also lets an unpacked tree run below another root.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME server)
set(VELUMO_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/velumo)
set(VELUMO_INSTALL_PLUGINDIR ${VELUMO_INSTALL_PRIVATEDIR}/plugins)
# The private folder, then the public one (libvelumo-client.so.1, which the system's loader also
# finds once installed).
set(VELUMO_PROGRAM_RPATH "$ORIGIN/../${VELUMO_INSTALL_PRIVATEDIR}:$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

# A program for the package's bin folder: velumo_install_program(<target> [COMPONENT <c>]).
function(velumo_install_program target)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT server)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VELUMO_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT})
endfunction()

# A service program (run with -RegServer/-Service, unregistered by velumo-install): installed
# like any program of the server package and listed, with its systemd unit (which
# tools/unitfiles writes into the package), for its maintainer scripts, so that a new service
# joins by calling this in its own folder: velumo_install_service(<target> UNIT <name.service>).
function(velumo_install_service target)
  cmake_parse_arguments(ARG "" "UNIT" "" ${ARGN})
  if(NOT ARG_UNIT)
    message(FATAL_ERROR "velumo_install_service(${target}): name the UNIT")
  endif()
  velumo_install_program(${target} COMPONENT server)
  set_property(GLOBAL APPEND PROPERTY VELUMO_SERVICE_PROGRAMS ${target})
  set_property(GLOBAL APPEND PROPERTY VELUMO_SERVICE_UNITS ${ARG_UNIT})
endfunction()

# A private shared library, into <libdir>/velumo: velumo_install_library(<target> COMPONENT <c>).
function(velumo_install_library target)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    message(FATAL_ERROR "velumo_install_library(${target}): name the COMPONENT")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${VELUMO_INSTALL_PRIVATEDIR}
          COMPONENT ${ARG_COMPONENT} NAMELINK_SKIP)
endfunction()

# A transport plug-in module of the server package: into <libdir>/velumo/plugins, root-owned and
# writable by nobody else (the loader refuses anything else), registered by the postinst.
function(velumo_install_plugin target)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT server)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${VELUMO_INSTALL_PLUGINDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${ARG_COMPONENT})
endfunction()

# A plug-in's window library (Qt): beside the modules (the same trust checks), never registered;
# in the GUI package, so that a server without windows needs no Qt.
function(velumo_install_plugin_ui target)
  velumo_install_plugin(${target} COMPONENT gui)
endfunction()
