# `cpack` makes the Debian packages, one per component (installation.cmake), the usual split:
#   kodrun-voka          the six programs, the recorder, the calibration maker, their manual pages, README.md
#   libkodrun-voka1      the shared library under its SONAME
#   libkodrun-voka-dev   what building with the library takes
#   python3-kodrun-voka  the Python module, kodrun_voka_plot and kodrun_voka_view
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kodrun-voka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "kodrun_voka developers <kodrun-voka@example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE kodrun-voka)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The install scripts see the packages' prefix itself (the Python module and the pkg-config
# file name it), with the staging directory as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
# Dependencies found by dpkg-shlibdeps, and on the library of the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the library package (the only one with a shared object).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)

set(debian ${PROJECT_SOURCE_DIR}/packaging/debian)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kodrun-voka)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"driver for the VOKA data-acquisition box on a parallel port
VOKA is a small data-acquisition box on a PC parallel port: two 10-bit
analog inputs and four relays. Each run of a program performs one operation
named by its first word (read an input, switch a relay), prints one line and
exits, so that acquisition programs can call it thousands of times.

kodrun_voka1, kodrun_voka2 and kodrun_voka3 drive the box on LPT1:, LPT2:
and LPT3:; the _sim programs do the same over a simulated box kept in a
state file, for trying and testing without hardware. kodrun_voka_record
records both inputs on a steady schedule, in counts, volts or the units of
a calibration that kodrun_voka_calibrate makes.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkodrun-voka1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
"VOKA data-acquisition box library (parallel port)
VOKA is a small data-acquisition box on a PC parallel port: two 10-bit
analog inputs and four relays. This library drives it from programs in C
and any language that calls C: open the box by port name, read both inputs,
switch and read the relays, each call taking its turn on the port.

This package holds the shared library.")
# The loader's cache through dpkg's trigger, and the symbols for the packages built against it.
# CPack adds a postinst and a postrm that call ldconfig themselves, with no setting to leave them
# out: the package is packed again without them once built.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian}/libkodrun-voka1/triggers ${debian}/libkodrun-voka1/symbols)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_without_ldconfig_scripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkodrun-voka-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"VOKA data-acquisition box library (development files)
VOKA is a small data-acquisition box on a PC parallel port: two 10-bit
analog inputs and four relays. libkodrun_voka drives it from programs in C
and any language that calls C.

This package holds what building with the library takes: the header
kodrun_voka.h, the static library, the pkg-config file kodrun_voka.pc, the
CMake package kodrun_voka and the manual page kodrun_voka(3).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kodrun-voka)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# aiohttp: the browser view's server.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, python3-matplotlib, python3-aiohttp")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"VOKA data-acquisition box from Python 3
VOKA is a small data-acquisition box on a PC parallel port: two 10-bit
analog inputs and four relays. The module kodrun_voka drives it through
libkodrun_voka with ctypes, so nothing is compiled on installation: open
the box by port name, read both inputs, switch and read the relays; every
failure raises kodrun_voka.VokaError with the library's code and advice;
record both inputs on a steady schedule into numpy arrays.

kodrun_voka_plot draws a recording of kodrun_voka_record into a PNG or SVG
picture. kodrun_voka_view shows the box live in a web browser.")

include(CPack)
