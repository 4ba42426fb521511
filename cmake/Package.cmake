# `make package`: a Debian package of the system layout (prefix /usr), by CPack's DEB generator.
# Its dependencies are read from the binaries by dpkg-shlibdeps; the package carries the copyright
# and changelog Debian asks for.
set(KORVANE_PACKAGE_MAINTAINER "DRAVELLO SOUND <korvane@dravello.sound>" CACHE STRING "The package's Maintainer field")

if(KORVANE_INSTALL_LAYOUT STREQUAL "system")
    set(korvane_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/korvane)
    # Debian wants the changelog compressed, without a time stamp inside (gzip -9n).
    configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
    execute_process(
        COMMAND "${KORVANE_SKIN_PYTHON}" -c
                "import gzip, sys; open(sys.argv[2], 'wb').write(gzip.compress(open(sys.argv[1], 'rb').read(), 9, mtime=0))"
                ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${korvane_doc_dir})
    # What lintian reports and why it stays (see packaging/lintian-overrides).
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME korvane)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "DRAVELLO SOUND")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo FET compressor plug-in (VST3, LV2, standalone)")
# The synopsis comes from the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvane models the gain cell of a field-effect-transistor compressor, with
four ratios and an ALL mode, oversampled between linear-phase or
minimum-phase filters. It comes as VST3 and LV2 plug-ins with 56 factory
presets in the hosts' preset lists, as a standalone app for JACK or ALSA, and
as korvane-render, which runs audio files through the same processor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # korvane_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries at run time, where dpkg-shlibdeps cannot see them: the
# editor and the app need X11 and its shape extension, and use the rest when present.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1")
# The standalone app joins a JACK graph when a server runs; it loads libjack itself.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
