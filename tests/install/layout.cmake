# Installs the build as a package build does (prefix /usr, staged with DESTDIR) and compares the
# files installed with the expected layout: nothing missing, nothing extra, nothing outside /usr.
# cmake -DBUILD_DIR=<build> -DSTAGE=<folder to fill> -DWINDOW=ON|OFF -DLISTS=<folder of lists>
#       -P layout.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "DESTDIR=${STAGE} cmake --install failed: ${result}\n${errors}")
endif()

set(expected)
set(lists "${LISTS}/layout-cli.txt")
if(WINDOW)
    list(APPEND lists "${LISTS}/layout-window.txt")
endif()
foreach(list_file ${lists})
    file(STRINGS "${list_file}" lines REGEX "^[^#]")
    foreach(line ${lines})
        list(APPEND expected "usr/${line}")
    endforeach()
endforeach()
list(SORT expected)

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
set(extra ${installed})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
    list(JOIN missing "\n  " missing_text)
    list(JOIN extra "\n  " extra_text)
    message(FATAL_ERROR
            "installed layout differs\nmissing:\n  ${missing_text}\nnot expected:\n  ${extra_text}")
endif()
list(LENGTH installed count)
message(STATUS "${count} files installed where expected")
