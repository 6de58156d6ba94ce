# Build helpers shared by every folder.

include(GoogleTest)

# Precompiled headers. Parsing Qt's headers is half of a file's compile, so the headers nearly
# every file includes (cmake/pch/) are precompiled once per kind of target and reused by every
# target of that kind. GCC takes a precompiled header only where -fPIC/-fPIE agree and every
# macro defined when it was made is defined alike, so each kind has a host target of its own
# that is built as its users are (a library or a program) and links no more Qt than all of them
# do. Other compilers (the fuzz build's clang) would refuse rather than fall back: off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VARROWBY_FUZZ)
    set(VARROWBY_PCH_DEFAULT ON)
else()
    set(VARROWBY_PCH_DEFAULT OFF)
endif()
option(VARROWBY_PCH "Precompile the headers most files include (GCC)" ${VARROWBY_PCH_DEFAULT})

# Test code is compiled far more often than it runs hot (the work it drives is in the optimised
# libraries), so it is compiled without optimisation: about half the time, full debug info.
set(VARROWBY_TEST_COMPILE_OPTIONS -O0)

# Defines the host targets; called once Qt and GoogleTest are found.
function(varrowby_add_precompiled_headers)
    if(NOT VARROWBY_PCH)
        return()
    endif()
    set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
    add_library(varrowby_pch_lib STATIC ${dir}/Host.cpp)
    target_link_libraries(varrowby_pch_lib PRIVATE Qt6::Core)
    target_precompile_headers(varrowby_pch_lib PRIVATE ${dir}/Core.h)

    add_library(varrowby_pch_lib_widgets STATIC ${dir}/Host.cpp)
    target_link_libraries(varrowby_pch_lib_widgets PRIVATE Qt6::Widgets)
    target_precompile_headers(varrowby_pch_lib_widgets PRIVATE ${dir}/Widgets.h)

    add_executable(varrowby_pch_test ${dir}/HostMain.cpp)
    target_include_directories(varrowby_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(varrowby_pch_test PRIVATE Qt6::Core GTest::gtest)
    target_compile_options(varrowby_pch_test PRIVATE ${VARROWBY_TEST_COMPILE_OPTIONS})
    target_precompile_headers(varrowby_pch_test PRIVATE ${dir}/Test.h)

    add_executable(varrowby_pch_test_gui ${dir}/HostMain.cpp)
    target_include_directories(varrowby_pch_test_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(varrowby_pch_test_gui PRIVATE Qt6::Widgets GTest::gtest)
    target_compile_options(varrowby_pch_test_gui PRIVATE ${VARROWBY_TEST_COMPILE_OPTIONS})
    target_precompile_headers(varrowby_pch_test_gui PRIVATE ${dir}/TestGui.h)
endfunction()

# varrowby_use_precompiled_headers(<target> <kind>): lib, lib_widgets, test or test_gui.
function(varrowby_use_precompiled_headers target kind)
    if(VARROWBY_PCH)
        target_precompile_headers(${target} REUSE_FROM varrowby_pch_${kind})
    endif()
endfunction()

# varrowby_moc_where_needed(<target> <sources>...)
# Runs moc for a target only when one of its sources, or the header beside one, declares a
# QObject class: an empty moc unit still costs a compile.
function(varrowby_moc_where_needed target)
    foreach(source ${ARGN})
        get_filename_component(path ${source} ABSOLUTE)
        string(REGEX REPLACE "\\.cpp$" ".h" header ${path})
        foreach(file ${path} ${header})
            if(EXISTS ${file})
                file(STRINGS ${file} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
                if(declares)
                    set_target_properties(${target} PROPERTIES AUTOMOC ON)
                    return()
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()

# varrowby_add_library(<folder-name> SOURCES ... [DEPENDS ...])
# One static library per src/ folder, named varrowby_<folder-name>. Headers are included
# relative to src/ ("platform/runtime/Exception.h", "dbframework/QvUniqueID.h").
function(varrowby_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(varrowby_${name} STATIC ${ARG_SOURCES})
    target_include_directories(varrowby_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(varrowby_${name} PUBLIC ${ARG_DEPENDS})
    varrowby_moc_where_needed(varrowby_${name} ${ARG_SOURCES})
    # A folder's sources compile together, a few to one unit (see varrowby_add_test).
    set_target_properties(varrowby_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(Qt6::Widgets IN_LIST ARG_DEPENDS)
        varrowby_use_precompiled_headers(varrowby_${name} lib_widgets)
    else()
        varrowby_use_precompiled_headers(varrowby_${name} lib)
    endif()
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
    # It includes one small header; loading a precompiled one would take longer.
    set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES
        SKIP_PRECOMPILE_HEADERS ON)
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
    # The precompiled test header holds the printers; without it they are included by hand.
    if(VARROWBY_PCH)
        if(ARG_GUI)
            varrowby_use_precompiled_headers(${name} test_gui)
        else()
            varrowby_use_precompiled_headers(${name} test)
        endif()
    else()
        target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
    endif()
    # A test program's sources compile together, a few to one unit: each unit pays once for
    # loading the precompiled header and for the templates its tests share.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    varrowby_moc_where_needed(${name} ${ARG_SOURCES})
    varrowby_version_block(${name} PRODUCT "Varrowby" DESCRIPTION "Varrowby test ${name}")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ARG_TIMEOUT})
endfunction()
