# What `make install`, `cmake --install` and the Debian package put where (GNUInstallDirs names).
#
# KORVANE_INSTALL_LAYOUT "system" (the default) puts everything under the prefix: the plug-ins in
# lib/vst3 and lib/lv2 (where hosts look under /usr and /usr/local; plug-in folders carry no
# multiarch triplet), the VST3 presets in share/vst3/presets, the programs in bin, the manual pages,
# the desktop entry, icon and bash completion under share. "user" takes the home folder as the
# prefix: the plug-ins in ~/.vst3 and ~/.lv2, the presets in ~/.vst3/presets and everything else
# under ~/.local. Every destination is relative, so DESTDIR staging and the package work alike.
include(GNUInstallDirs)

set(KORVANE_INSTALL_LAYOUT system CACHE STRING "system: everything under the prefix; user: the prefix is the home folder")
set_property(CACHE KORVANE_INSTALL_LAYOUT PROPERTY STRINGS system user)

if(KORVANE_INSTALL_LAYOUT STREQUAL "user")
    set(korvane_vst3_dir .vst3)
    set(korvane_lv2_dir .lv2)
    set(korvane_vst3_presets_dir .vst3/presets)
    set(korvane_local .local/)
    # A launcher started before ~/.local/bin was on the session's PATH still finds the app.
    set(KORVANE_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/.local/${CMAKE_INSTALL_BINDIR}/korvane")
elseif(KORVANE_INSTALL_LAYOUT STREQUAL "system")
    set(korvane_vst3_dir lib/vst3)
    set(korvane_lv2_dir lib/lv2)
    set(korvane_vst3_presets_dir ${CMAKE_INSTALL_DATADIR}/vst3/presets)
    set(korvane_local "")
    set(KORVANE_DESKTOP_EXEC korvane)
else()
    message(FATAL_ERROR "KORVANE_INSTALL_LAYOUT must be system or user, not '${KORVANE_INSTALL_LAYOUT}'")
endif()
set(korvane_bin_dir ${korvane_local}${CMAKE_INSTALL_BINDIR})
set(korvane_data_dir ${korvane_local}${CMAKE_INSTALL_DATADIR})
set(korvane_man_dir ${korvane_local}${CMAKE_INSTALL_MANDIR}/man1)

set(korvane_artefact_genex "$<TARGET_GENEX_EVAL:%1,$<TARGET_PROPERTY:%1,JUCE_PLUGIN_ARTEFACT_FILE>>")
string(REPLACE "%1" korvane_processor_VST3 korvane_vst3_bundle "${korvane_artefact_genex}")
string(REPLACE "%1" korvane_processor_LV2 korvane_lv2_bundle "${korvane_artefact_genex}")
string(REPLACE "%1" korvane_processor_Standalone korvane_standalone_app "${korvane_artefact_genex}")

# The bundles as built: the LV2 bundle holds the factory presets written after the framework's
# manifest.
install(DIRECTORY "${korvane_vst3_bundle}" DESTINATION ${korvane_vst3_dir} USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${korvane_lv2_bundle}" DESTINATION ${korvane_lv2_dir} USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${KORVANE_VST3_PRESETS_DIR}/" DESTINATION ${korvane_vst3_presets_dir})

install(PROGRAMS "${korvane_standalone_app}" DESTINATION ${korvane_bin_dir} RENAME korvane)

# A stripping install (`cmake --install --strip`, the package) strips the targets it installs itself;
# the bundles' modules and the app are copied as files, so they are stripped here.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(file \"${korvane_vst3_dir}/Korvane.vst3/Contents/x86_64-linux/Korvane.so\"
                     \"${korvane_lv2_dir}/Korvane.lv2/libKorvane.so\" \"${korvane_bin_dir}/korvane\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")
install(TARGETS korvane-render korvane-snapshot RUNTIME DESTINATION ${korvane_bin_dir})
install(FILES ${KORVANE_MAN_PAGES} DESTINATION ${korvane_man_dir})

configure_file(${PROJECT_SOURCE_DIR}/resources/korvane.desktop.in ${PROJECT_BINARY_DIR}/korvane.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvane.desktop DESTINATION ${korvane_data_dir}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icon.png DESTINATION ${korvane_data_dir}/icons/hicolor/256x256/apps
        RENAME korvane.png)
# bash-completion loads a command's completion from a file named after the command.
foreach(tool korvane-render korvane-snapshot)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/korvane.bash
            DESTINATION ${korvane_data_dir}/bash-completion/completions RENAME ${tool})
endforeach()
