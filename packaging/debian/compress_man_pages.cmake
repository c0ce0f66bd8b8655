# Run by CPack on the staged tree before packing: compresses the manual pages as Debian keeps
# them, with gzip -9n (no name, no time stamp, so the same page gives the same bytes).
file(GLOB_RECURSE pages ${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*.[1-9])
foreach(page ${pages})
    execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip failed on ${page}")
    endif()
endforeach()
