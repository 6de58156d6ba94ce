# Build helpers shared by every folder.

include(GoogleTest)

# varrowby_add_library(<folder-name> SOURCES ... [DEPENDS ...])
# One static library per src/ folder, named varrowby_<folder-name>. Headers are included
# relative to src/ ("platform/runtime/Exception.h", "dbframework/QvUniqueID.h").
function(varrowby_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(varrowby_${name} STATIC ${ARG_SOURCES})
    target_include_directories(varrowby_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(varrowby_${name} PUBLIC ${ARG_DEPENDS})
    set_target_properties(varrowby_${name} PROPERTIES AUTOMOC ON)
endfunction()

# varrowby_version_block(<target> PRODUCT <text> DESCRIPTION <text> [VERSION <a.b.c.d>])
# Embeds the version block into an executable. It is read back from the file by
# ReadVersionBlock(path), so a window can show the version of any program file.
function(varrowby_version_block target)
    cmake_parse_arguments(ARG "" "PRODUCT;DESCRIPTION;VERSION" "" ${ARGN})
    if(NOT ARG_VERSION)
        set(ARG_VERSION ${PROJECT_VERSION})
    endif()
    set(VARROWBY_VB_PRODUCT "${ARG_PRODUCT}")
    set(VARROWBY_VB_DESCRIPTION "${ARG_DESCRIPTION}")
    set(VARROWBY_VB_VERSION "${ARG_VERSION}")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_VersionBlock.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionBlock.cpp.in ${out} @ONLY)
    target_sources(${target} PRIVATE ${out})
endfunction()

# varrowby_add_test(<name> SOURCES ... [LIBS ...] [GUI])
# One test executable; every GoogleTest case becomes a CTest test. GUI tests get a
# QApplication, the others a QCoreApplication; all run on the offscreen platform.
function(varrowby_add_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE varrowby_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE varrowby_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    varrowby_version_block(${name} PRODUCT "Varrowby" DESCRIPTION "Varrowby test ${name}")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ARG_TIMEOUT})
endfunction()
