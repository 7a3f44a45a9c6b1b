# The Python module as the tests run it and the installation copies it: build/python/kodrun_voka
# holds links to the sources (an edit shows at once) and _constants.py, written here from
# kodrun_voka.h and the project's version, so that the module never keeps its own copy of a
# code, a bound or the version. Written again whenever the header changes (a reconfigure).
set(VOKA_PYTHON_PACKAGE_SOURCES __init__.py _binding.py _box.py _calibration.py _errors.py _recording.py _sampling.py plot.py py.typed)
set(VOKA_PYTHON_BUILD_PACKAGE ${CMAKE_BINARY_DIR}/python/kodrun_voka)
# The browser view, kodrun_voka.view: its modules and its page/ linked like the rest, and uPlot's
# files (fetched by scripts/fetch-uplot.sh, not kept in the repository) copied into view/uplot/.
set(VOKA_VIEW_SOURCES __init__.py __main__.py connections.py recording_file.py sampler.py server.py)
set(VOKA_UPLOT_DIR ${PROJECT_SOURCE_DIR}/third_party/uplot-1.6.32)
set(VOKA_UPLOT_FILES uPlot.iife.min.js uPlot.min.css LICENSE)

set(header ${PROJECT_SOURCE_DIR}/src/library/include/kodrun_voka.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
file(READ ${header} header_text)

set(names "")
set(lines "")
# The enumerators with a value written out: the error codes and the access kinds.
string(REGEX MATCHALL "VOKA_[A-Z0-9_]+ *= *-?[0-9]+" enumerators "${header_text}")
foreach(enumerator IN LISTS enumerators)
  string(REGEX REPLACE " *= *" ";" enumerator "${enumerator}")
  list(GET enumerator 0 name)
  list(GET enumerator 1 value)
  list(APPEND names ${name})
  string(APPEND lines "${name} = ${value}\n")
endforeach()
# The macros that are numbers: an integer (its C suffix dropped), or an expression of decimal
# fractions only, which Python computes as C does (no integer division to differ). Others, such
# as the signal number, are not Python's business.
string(REGEX MATCHALL "#define VOKA_[A-Z0-9_]+ [^\n]+" definitions "${header_text}")
foreach(definition IN LISTS definitions)
  string(REGEX REPLACE "^#define (VOKA_[A-Z0-9_]+) +(.*[^ ]) *$" "\\1;\\2" definition "${definition}")
  list(GET definition 0 name)
  list(GET definition 1 value)
  if(value MATCHES "^(-?[0-9]+)[uUlL]*$")
    set(value "${CMAKE_MATCH_1}")
  elseif(NOT value MATCHES "^[-+*/() ]*([0-9]+\\.[0-9]+[-+*/() ]*)+$")
    continue()
  endif()
  list(APPEND names ${name})
  string(APPEND lines "${name} = ${value}\n")
endforeach()
foreach(required VOKA_OK VOKA_E_ARGUMENT VOKA_DEFAULT_WAIT_MILLISECONDS VOKA_VOLTS_PER_COUNT)
  if(NOT required IN_LIST names)
    message(FATAL_ERROR "python_package.cmake: ${required} not found in ${header}")
  endif()
endforeach()
list(JOIN names "\", \"" names)

file(CONFIGURE OUTPUT ${VOKA_PYTHON_BUILD_PACKAGE}/_constants.py CONTENT
"# Written by the build from kodrun_voka.h and the project's version: not to be edited.
__version__ = \"${PROJECT_VERSION}\"

${lines}
__all__ = [\"${names}\"]
" @ONLY)
# The recorder's header lines, from its own table, for the readers of recordings (the plot, load()):
# the line, its separator and its unit.
set(sample_format ${PROJECT_SOURCE_DIR}/src/programs/recorder/sample_format.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sample_format})
file(STRINGS ${sample_format} header_entries REGEX "^ *{OutputFormat::[a-z]+, (true|false), \"[^\"]*\\\\n\"},$")
set(header_lines "")
foreach(entry IN LISTS header_entries)
  string(REGEX REPLACE "^ *{OutputFormat::([a-z]+), (true|false), \"([^\"]*)\\\\n\"},$" "\\1;\\2;\\3" entry "${entry}")
  list(GET entry 0 format)
  list(GET entry 1 volts)
  list(GET entry 2 line)
  set(separator ",")
  if(format STREQUAL "tsv")
    set(separator "\\t")
  endif()
  set(unit counts)
  if(volts STREQUAL "true")
    set(unit volts)
  endif()
  string(APPEND header_lines "    \"${line}\": (\"${separator}\", \"${unit}\"),\n")
endforeach()
list(LENGTH header_entries header_count)
if(NOT header_count EQUAL 4)
  message(FATAL_ERROR "python_package.cmake: ${header_count} header lines found in ${sample_format}, not 4")
endif()
file(CONFIGURE OUTPUT ${VOKA_PYTHON_BUILD_PACKAGE}/_sample_format.py CONTENT
"# Written by the build from the recorder's sample_format.cpp: not to be edited.
HEADERS = {
@header_lines@}
" @ONLY)

foreach(file IN LISTS VOKA_PYTHON_PACKAGE_SOURCES)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/python/kodrun_voka/${file} ${VOKA_PYTHON_BUILD_PACKAGE}/${file} SYMBOLIC)
endforeach()

# view/ is a real directory (uplot/ is copied into it), the rest of it links.
file(REMOVE ${VOKA_PYTHON_BUILD_PACKAGE}/view)
file(MAKE_DIRECTORY ${VOKA_PYTHON_BUILD_PACKAGE}/view)
foreach(file IN LISTS VOKA_VIEW_SOURCES ITEMS page)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/python/kodrun_voka/view/${file} ${VOKA_PYTHON_BUILD_PACKAGE}/view/${file} SYMBOLIC)
endforeach()
foreach(file IN LISTS VOKA_UPLOT_FILES)
  if(NOT EXISTS ${VOKA_UPLOT_DIR}/${file})
    message(FATAL_ERROR "python_package.cmake: ${VOKA_UPLOT_DIR}/${file} is missing: run scripts/fetch-uplot.sh "
                        "(scripts/install-dependencies.sh runs it) to fetch uPlot for the browser view")
  endif()
  # A copy, made again whenever the fetched file changes (configure_file reconfigures then).
  configure_file(${VOKA_UPLOT_DIR}/${file} ${VOKA_PYTHON_BUILD_PACKAGE}/view/uplot/${file} COPYONLY)
endforeach()

# The build tree ready to run as it is: its module loads this build's library (the installation
# writes a _library.py of its own, naming the installed one), and build/bin has the plot and view
# programs beside the others, naming the build's module. (Windows: the package's layout instead.)
if(NOT WIN32)
  file(GENERATE OUTPUT ${VOKA_PYTHON_BUILD_PACKAGE}/_library.py CONTENT
"# Written by the build: this build tree's library, not to be edited.
PATH = \"$<TARGET_SONAME_FILE:kodrun_voka>\"
")
  set(VOKA_PYTHON_MODULE_DIRECTORY ${CMAKE_BINARY_DIR}/python)
  foreach(program kodrun_voka_plot kodrun_voka_view)
    configure_file(${PROJECT_SOURCE_DIR}/python/bin/${program}.in ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
  endforeach()
endif()
