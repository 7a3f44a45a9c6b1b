# What `cmake --install` puts under the prefix, in the components the Debian packages are made
# of (debian_packages.cmake):
#   programs     the six programs and the recorder, their manual pages, README.md
#   library      libkodrun_voka.so.1
#   development  kodrun_voka.h, the static library, the .so link, pkg-config and CMake files,
#                the manual page of the C interface
#   python       the kodrun_voka module, kodrun_voka_plot and kodrun_voka_view with their manual pages
# Files that only the packages need (copyright, changelog, lintian overrides) are left out of a
# plain `cmake --install` (EXCLUDE_FROM_ALL) and installed by cpack, one component at a time.

# Debian's loader and pkg-config search lib/<multiarch> under /usr/local as under /usr, and the
# packages, made for /usr from the same tree, need it there: one libdir for every prefix. (A tree
# configured before the library existed holds GNUInstallDirs' plain "lib".)
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Named after the programs' package, where Debian keeps a package's documents.
set(VOKA_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kodrun-voka)
set(VOKA_PYTHON_DIR "" CACHE PATH
    "Where the Python module goes (default: where /usr/bin/python3 looks under the prefix)")
# Directories made by the installation are 0755 whatever the umask, as dpkg wants them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual pages and the changelog go in compressed as Debian has them (gzip -9n: no name, no
# time stamp, so the same bytes every build); man reads them so from any prefix.
function(voka_compressed source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY VOKA_COMPRESSED ${output})
endfunction()

set(man_directory ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_directory})
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka.1 ${man_directory}/kodrun_voka.1.gz)
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka.3 ${man_directory}/kodrun_voka.3.gz)
voka_compressed(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/changelog.Debian.gz)

# Every program, and every call of the C interface, has its name in the manual: a link to the
# one page (a link rather than a .so page, as Debian's tools want it).
foreach(deliverable IN LISTS VOKA_DELIVERABLES)
  string(REGEX REPLACE ":.*" "" number "${deliverable}")
  install(TARGETS kodrun_voka${number} kodrun_voka${number}_sim
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  foreach(program kodrun_voka${number} kodrun_voka${number}_sim)
    file(CREATE_LINK kodrun_voka.1.gz ${man_directory}/${program}.1.gz SYMBOLIC)
    install(FILES ${man_directory}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endforeach()
endforeach()
install(FILES ${man_directory}/kodrun_voka.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
# The recorder, with the programs.
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka_record.1 ${man_directory}/kodrun_voka_record.1.gz)
install(TARGETS kodrun_voka_record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${man_directory}/kodrun_voka_record.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
# The calibration maker and the calibration file's page, with the programs too.
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka_calibrate.1 ${man_directory}/kodrun_voka_calibrate.1.gz)
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka_calibration.5 ${man_directory}/kodrun_voka_calibration.5.gz)
if(TARGET kodrun_voka_calibrate)
  install(TARGETS kodrun_voka_calibrate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${man_directory}/kodrun_voka_calibrate.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()
install(FILES ${man_directory}/kodrun_voka_calibration.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT programs)
# The controller and its rules file.
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka_control.1 ${man_directory}/kodrun_voka_control.1.gz)
install(TARGETS kodrun_voka_control RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${man_directory}/kodrun_voka_control.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
# Its systemd unit, an instance a rules file, naming the programs where they are installed.
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/kodrun_voka_control@.service.in
               ${CMAKE_BINARY_DIR}/systemd/kodrun_voka_control@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/kodrun_voka_control@.service DESTINATION lib/systemd/system COMPONENT programs)
voka_compressed(${PROJECT_SOURCE_DIR}/docs/kodrun_voka_control_rules.5 ${man_directory}/kodrun_voka_control_rules.5.gz)
install(FILES ${man_directory}/kodrun_voka_control_rules.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT programs)
install(FILES README.md DESTINATION ${VOKA_DOCDIR} COMPONENT programs)

# The plot and view programs are written at installation with the module (install_with_prefix.cmake).
foreach(program kodrun_voka_plot kodrun_voka_view)
  voka_compressed(${PROJECT_SOURCE_DIR}/docs/${program}.1 ${man_directory}/${program}.1.gz)
  install(FILES ${man_directory}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT python)
endforeach()

# The library: the shared one with its SONAME link for users, the rest for building with it.
install(TARGETS kodrun_voka EXPORT kodrun_voka
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(TARGETS kodrun_voka_static EXPORT kodrun_voka
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES src/library/include/kodrun_voka.h ${CMAKE_BINARY_DIR}/include/kodrun_voka_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${man_directory}/kodrun_voka.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
# A manual page name for every call the library exports: the symbol map lists them.
file(STRINGS src/library/exported_symbols.map exported_calls REGEX "^ *voka_[a-z_]+;")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS src/library/exported_symbols.map)
list(TRANSFORM exported_calls REPLACE "^ *(voka_[a-z_]+);.*$" "\\1")
foreach(call IN LISTS exported_calls)
  file(CREATE_LINK kodrun_voka.3.gz ${man_directory}/${call}.3.gz SYMBOLIC)
  install(FILES ${man_directory}/${call}.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endforeach()

set(cmake_package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/kodrun_voka)
install(EXPORT kodrun_voka NAMESPACE kodrun_voka:: FILE kodrun_voka-targets.cmake
        DESTINATION ${cmake_package_directory} COMPONENT development)
configure_package_config_file(cmake/kodrun_voka-config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/kodrun_voka-config.cmake
  INSTALL_DESTINATION ${cmake_package_directory})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/kodrun_voka-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/kodrun_voka-config.cmake
              ${CMAKE_BINARY_DIR}/cmake/kodrun_voka-config-version.cmake
        DESTINATION ${cmake_package_directory} COMPONENT development)

# The pkg-config file and the Python module name the prefix: written at installation.
execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(file_and_component pkg-config:development python:python)
  string(REPLACE ":" ";" file_and_component ${file_and_component})
  list(GET file_and_component 0 file)
  list(GET file_and_component 1 component)
  install(CODE "
    set(VOKA_FILE ${file})
    set(VOKA_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(VOKA_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
    set(VOKA_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(VOKA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(VOKA_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(VOKA_VERSION \"${PROJECT_VERSION}\")
    set(VOKA_PYTHON_DIR \"${VOKA_PYTHON_DIR}\")
    set(VOKA_PYTHON_VERSION \"${python_version}\")
    set(VOKA_PYTHON_PACKAGE_SOURCES \"${VOKA_PYTHON_PACKAGE_SOURCES}\")
    set(VOKA_VIEW_SOURCES \"${VOKA_VIEW_SOURCES}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_with_prefix.cmake\")"
    COMPONENT ${component})
endforeach()

# Each package's copyright, changelog and lintian overrides.
foreach(component_and_package programs:kodrun-voka library:libkodrun-voka1
        development:libkodrun-voka-dev python:python3-kodrun-voka)
  string(REPLACE ":" ";" component_and_package ${component_and_package})
  list(GET component_and_package 0 component)
  list(GET component_and_package 1 package)
  install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  # Overrides only where a package has a finding to explain.
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/debian/${package}.lintian-overrides)
    install(FILES packaging/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

get_property(compressed GLOBAL PROPERTY VOKA_COMPRESSED)
add_custom_target(voka_compressed_documents ALL DEPENDS ${compressed})
