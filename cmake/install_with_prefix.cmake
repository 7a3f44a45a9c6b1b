# Run by `cmake --install` and cpack: the files that name the prefix they are installed under,
# which only the installation knows (`--prefix`, or /usr for the packages).
#   VOKA_FILE: pkg-config (kodrun_voka.pc) or python (the module, the library's path, and the
#   plot and view programs with the module's).
if(VOKA_FILE STREQUAL "pkg-config")
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  set(output "${VOKA_BINARY_DIR}/installed/${VOKA_FILE}")
  string(MD5 scratch "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  configure_file("${VOKA_SOURCE_DIR}/cmake/kodrun_voka.pc.in" "${output}/${scratch}/kodrun_voka.pc" @ONLY)
  file(INSTALL "${output}/${scratch}/kodrun_voka.pc"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/${VOKA_LIBDIR}/pkgconfig")
elseif(VOKA_FILE STREQUAL "python")
  # Where Debian's /usr/bin/python3 looks under the prefix: lib/python3/dist-packages for /usr,
  # lib/python3.X/dist-packages under /usr/local and any other prefix.
  if(VOKA_PYTHON_DIR)
    set(directory "${VOKA_PYTHON_DIR}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$" OR NOT VOKA_PYTHON_VERSION)
    set(directory lib/python3/dist-packages)
  else()
    set(directory lib/python${VOKA_PYTHON_VERSION}/dist-packages)
  endif()
  if(NOT IS_ABSOLUTE "${directory}")
    set(directory "${CMAKE_INSTALL_PREFIX}/${directory}")
  endif()
  set(VOKA_INSTALLED_LIBRARY "${CMAKE_INSTALL_PREFIX}/${VOKA_LIBDIR}/libkodrun_voka.so.1")
  string(MD5 scratch "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(output "${VOKA_BINARY_DIR}/installed/${VOKA_FILE}/${scratch}")
  configure_file("${VOKA_SOURCE_DIR}/python/kodrun_voka/_library.py.in" "${output}/_library.py" @ONLY)
  # With the constants and header lines the build wrote (python_package.cmake).
  list(TRANSFORM VOKA_PYTHON_PACKAGE_SOURCES PREPEND "${VOKA_SOURCE_DIR}/python/kodrun_voka/" OUTPUT_VARIABLE sources)
  file(INSTALL ${sources} "${VOKA_BINARY_DIR}/python/kodrun_voka/_constants.py"
       "${VOKA_BINARY_DIR}/python/kodrun_voka/_sample_format.py" "${output}/_library.py"
       DESTINATION "${directory}/kodrun_voka")
  # The browser view: its modules, its page and uPlot with its licence (as the build tree has them).
  foreach(file IN LISTS VOKA_VIEW_SOURCES)
    file(INSTALL "${VOKA_SOURCE_DIR}/python/kodrun_voka/view/${file}" DESTINATION "${directory}/kodrun_voka/view")
  endforeach()
  file(INSTALL "${VOKA_SOURCE_DIR}/python/kodrun_voka/view/page" "${VOKA_BINARY_DIR}/python/kodrun_voka/view/uplot"
       DESTINATION "${directory}/kodrun_voka/view")
  # The plot and view programs, naming the module's directory where python3 would not look.
  set(VOKA_PYTHON_MODULE_DIRECTORY "${directory}")
  foreach(program kodrun_voka_plot kodrun_voka_view)
    configure_file("${VOKA_SOURCE_DIR}/python/bin/${program}.in" "${output}/${program}" @ONLY)
    file(INSTALL "${output}/${program}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${VOKA_BINDIR}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
else()
  message(FATAL_ERROR "install_with_prefix.cmake: unknown VOKA_FILE '${VOKA_FILE}'")
endif()
