# The Windows package: one zip per build (`cpack` in the build tree), which a user unpacks and
# runs from where it lies. Inside its folder kodrun_voka-<version>-windows-<architecture>:
#   bin/       the six programs, the recorder, the controller, kodrun_voka.dll (the port helper goes here too)
#   lib/       the DLL's import library and the static library
#   include/   kodrun_voka.h and the version header it includes
#   python/    the kodrun_voka module, with a kodrun_voka.dll of its own beside __init__.py
#   examples/  a C program over the library
#   README.txt and LICENSE.txt, with Windows line ends for Notepad
set(VOKA_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VOKA_PACKAGE_BITS 32)
  set(VOKA_PACKAGE_HELPER inpout32.dll)
else()
  set(VOKA_PACKAGE_BITS 64)
  set(VOKA_PACKAGE_HELPER inpoutx64.dll)
endif()

# strip writes the time it runs into a PE file's header: the DLL stripped into bin/ and into
# python/ a second apart would differ. One time for the whole installation (the caller's
# SOURCE_DATE_EPOCH where set, else when the build was configured), first of its steps.
string(TIMESTAMP VOKA_PACKAGE_EPOCH "%s" UTC)
install(CODE "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${VOKA_PACKAGE_EPOCH})
endif()")

foreach(deliverable IN LISTS VOKA_DELIVERABLES)
  string(REGEX REPLACE ":.*" "" number "${deliverable}")
  install(TARGETS kodrun_voka${number} kodrun_voka${number}_sim RUNTIME DESTINATION bin)
endforeach()
install(TARGETS kodrun_voka_record kodrun_voka_control RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/examples/control/bath.rules ${PROJECT_SOURCE_DIR}/examples/control/bath.state
        DESTINATION examples/control)
install(TARGETS kodrun_voka RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS kodrun_voka_static ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/src/library/include/kodrun_voka.h ${CMAKE_BINARY_DIR}/include/kodrun_voka_version.h
        DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/examples/read_inputs.c DESTINATION examples)

# The module from its sources (the build tree holds links to them), the constants the build wrote,
# and the DLL where the module looks for it: beside itself.
list(TRANSFORM VOKA_PYTHON_PACKAGE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/python/kodrun_voka/ OUTPUT_VARIABLE module_sources)
install(FILES ${module_sources} ${VOKA_PYTHON_BUILD_PACKAGE}/_constants.py ${VOKA_PYTHON_BUILD_PACKAGE}/_sample_format.py
        DESTINATION python/kodrun_voka)
# (As a target, so that it is stripped as the one in bin/ is; the import library goes to lib/ again.)
install(TARGETS kodrun_voka RUNTIME DESTINATION python/kodrun_voka ARCHIVE DESTINATION lib)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${CMAKE_BINARY_DIR}/package/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/package/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kodrun_voka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kodrun_voka-${PROJECT_VERSION}-windows-${VOKA_PACKAGE_ARCHITECTURE})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
