# cmake -DPROGRAM=<tandrel_qml_modules> -DOUTPUT=<file> -P QmlPackages.cmake
# Writes to OUTPUT the Debian packages owning the qmldir files PROGRAM names, comma-separated.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE _qmldirs RESULT_VARIABLE _status
                ERROR_VARIABLE _errors)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "The window's views do not load:\n${_errors}")
endif()
string(REPLACE "\n" ";" _qmldirs "${_qmldirs}")
list(FILTER _qmldirs EXCLUDE REGEX "^$")
if(NOT _qmldirs)
  message(FATAL_ERROR "The QML engine named no module the views load:\n${_errors}")
endif()
find_program(DPKG_QUERY dpkg-query REQUIRED)
set(_packages)
foreach(_qmldir ${_qmldirs})
  # The engine's built-in modules and those compiled into Tandrel have no file.
  if(NOT EXISTS ${_qmldir})
    continue()
  endif()
  # A file no Debian package owns (a module built by hand) is no dependency.
  execute_process(COMMAND ${DPKG_QUERY} --search ${_qmldir}
                  OUTPUT_VARIABLE _owner RESULT_VARIABLE _status ERROR_QUIET)
  if(_status EQUAL 0)
    string(REGEX REPLACE "^([^:,]+).*" "\\1" _owner "${_owner}")
    list(APPEND _packages ${_owner})
  endif()
endforeach()
list(REMOVE_DUPLICATES _packages)
list(SORT _packages)
list(JOIN _packages ", " _packages)
file(WRITE ${OUTPUT} "${_packages}")
