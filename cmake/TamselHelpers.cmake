# Helpers shared by the core's subsystem libraries and the tests.

# tamsel_subsystem(NAME dir DEPS ...) builds src/core/<dir>/*.cpp into a static library
# tamsel_<dir>. Every subsystem sees the public headers; none of them can see Qt.
function(tamsel_subsystem dir)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    set(target tamsel_${dir})
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                   PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE tamsel_warnings)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# tamsel_unit_test(dir LIBS ...) builds tests/unit/<dir>/*.cpp into test_<dir> and registers it.
function(tamsel_unit_test dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${dir}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(test_${dir} ${sources})
    target_link_libraries(test_${dir} PRIVATE ${ARG_LIBS} tamsel_testsupport GTest::gtest
                          GTest::gmock nlohmann_json::nlohmann_json tamsel_warnings)
    # Tests may reach a subsystem's private headers ("util/textnumber.h").
    target_include_directories(test_${dir} PRIVATE ${PROJECT_SOURCE_DIR}/src/core)
    gtest_discover_tests(test_${dir} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TAMSEL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()
