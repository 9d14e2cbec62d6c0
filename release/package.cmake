# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where beside tvr's own rules (tools/: tvr,
# its manual page and bash completion, TVR_EXE.EXE where tvr finds it), and
# the Debian package of it all (CPack DEB): the other four DOS programs
# beside TVR_EXE.EXE in share/tavrolin/dos/, the manual and the package's
# copyright and changelog in share/doc/tavrolin/.
include(GNUInstallDirs)

if(TVR_DOS)
    set(tvr_dos_files)
    foreach(p TVR_CAP.EXE TVR_CMP.EXE TVR_SND.EXE TVR_VIEW.EXE)
        list(APPEND tvr_dos_files ${CMAKE_BINARY_DIR}/dos/${p})
    endforeach()
    install(FILES ${tvr_dos_files} DESTINATION ${TVR_STUB_INSTALL_DIR})
endif()

# The package's maintainer is whoever makes the release: Debian's
# DEBFULLNAME and DEBEMAIL when set (scripts/release.sh passes them on),
# otherwise the committer of the commit it is built from, as git records
# them.  The project publishes no address of its own, and an address made up
# for the field would be one nobody reads.
if(NOT TVR_MAINTAINER)
    execute_process(COMMAND git log -1 "--format=%cn <%ce>"
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE TVR_MAINTAINER OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE tvr_git_failed ERROR_QUIET)
    if(tvr_git_failed OR NOT TVR_MAINTAINER MATCHES "<.+@.+>$")
        message(WARNING "No maintainer for the Debian package: set TVR_MAINTAINER to \"Name <address>\"")
        set(TVR_MAINTAINER "the Tavrolin developers")
    endif()
endif()

# Debian wants the changelog compressed with gzip -9n (no name, no time);
# its trailer names the maintainer.
set(tvr_changelog ${CMAKE_BINARY_DIR}/release/changelog.gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/release/changelog @ONLY)
add_custom_command(OUTPUT ${tvr_changelog}
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/release/changelog > ${tvr_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/release/changelog VERBATIM)
add_custom_target(release_docs ALL DEPENDS ${tvr_changelog})
install(FILES ${tvr_changelog} ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/TAVROLIN.TXT RENAME manual.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrolin)
set(CPACK_PACKAGE_VERSION ${TVR_VERSION})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-man.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${TVR_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries tvr links (libpng, giflib, libwebp and libwebpdemux,
# libtiff, libimagequant, libexif, libsndfile, zlib), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tvr's completion (share/bash-completion/completions/tvr) works where bash's
# completion is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The first line is the synopsis; CPack indents the rest and turns the empty
# line into the paragraph mark " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"title screens and intros for DOS from modern pictures
tvr turns PNG, JPEG, BMP, GIF, TGA, TIFF and WebP pictures into VGA
mode-13h screen files (320 x 200, 256 colours) and stand-alone DOS intro
programs that fade the picture in and out with optional PC speaker tones,
byte for byte what the DOS compiler TVR_CMP writes.  It also shows a screen
file's figures, exports screen files as PNG, and previews an intro as an
animated PNG or GIF with its tones as a WAV file.

The five DOS programs of the suite (the resident capture utility, the
viewer, the compiler, the player stub and the sound-code tester) are
installed in /usr/share/tavrolin/dos for use in DOSBox or on a DOS PC,
beside the stub of the packed intros tvr makes.")
include(CPack)
