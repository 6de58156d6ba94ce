# Run by CPack over the staged files before it packs them: drops the debugging information of
# the programs and the library but keeps their symbol tables, which the crash reporter uses to
# name the functions of a call stack.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/*")
foreach(file IN LISTS candidates)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${CPACK_VARROWBY_STRIP}" --strip-debug "${file}"
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Could not strip ${file}")
        endif()
    endif()
endforeach()
