# Install rules of the Debian package (packaging/). Each folder calls these for its own targets.
# Programs find libvelumo_foundation.so beside the system's libraries, or, when the package is
# unpacked below another root, through their run path relative to themselves.
include(GNUInstallDirs)
set(VELUMO_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/velumo/plugins)
set(VELUMO_PROGRAM_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

# A program for the package's bin folder.
function(velumo_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VELUMO_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# A service program (run with -RegServer/-Service, unregistered by velumo-install): installed
# like any program and listed for the package's maintainer scripts, so that a new service
# joins by calling this in its own folder.
function(velumo_install_service target)
  velumo_install_program(${target})
  set_property(GLOBAL APPEND PROPERTY VELUMO_SERVICE_PROGRAMS ${target})
endfunction()

# A shared library for the system's library folder.
function(velumo_install_library target)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# A transport plug-in module: into <libdir>/velumo/plugins, root-owned and writable by nobody
# else (the loader refuses anything else), and registered by the package's postinst.
function(velumo_install_plugin target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS ${target} LIBRARY DESTINATION ${VELUMO_INSTALL_PLUGINDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# A plug-in's window library: beside the modules (the same trust checks), never registered.
function(velumo_install_plugin_ui target)
  velumo_install_plugin(${target})
endfunction()
