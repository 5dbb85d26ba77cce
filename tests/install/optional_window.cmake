# Configures the sources with Qt's translation tools hidden (TAMSEL_HIDE_QT_TOOLS): the window is
# left out with a one-line reason and the command line is still configured; asking for the window
# (TAMSEL_BUILD_GUI=ON) fails and names what is missing.
# cmake -DSOURCE_DIR=<sources> -DWORK=<folder to fill> -P optional_window.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}/auto"
                        -DTAMSEL_HIDE_QT_TOOLS=ON -DTAMSEL_BUILD_TESTS=OFF
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure without Qt's tools failed:\n${out}")
endif()
if(NOT out MATCHES "The window is not built, missing: Qt 6 translation tools lupdate and lrelease")
    message(FATAL_ERROR "configure without Qt's tools did not say why the window is left out:\n${out}")
endif()
if(EXISTS "${WORK}/auto/src/gui" OR NOT EXISTS "${WORK}/auto/src/cli/Makefile")
    message(FATAL_ERROR
            "configure without Qt's tools: the window is configured, or the command line is not")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}/on"
                        -DTAMSEL_HIDE_QT_TOOLS=ON -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_GUI=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0 OR
   NOT out MATCHES "TAMSEL_BUILD_GUI=ON, but the window needs:[ \n]+Qt 6 translation[ \n]+tools")
    message(FATAL_ERROR "asking for the window without Qt's tools did not fail naming them:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
