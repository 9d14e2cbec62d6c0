# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack between staging the installed files and making the package:
# Debian wants manual pages compressed with gzip -9n (no name, no time).
file(GLOB_RECURSE tvr_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
foreach(page IN LISTS tvr_pages)
    if(NOT page MATCHES "\\.gz$")
        execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
        if(rc)
            message(FATAL_ERROR "gzip of ${page} failed")
        endif()
    endif()
endforeach()
