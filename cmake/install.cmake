# Installing the release program as a Linux desktop program, and its Debian package.
# The desktop entry, the AppStream data, the changelog and CPack's settings are filled in
# from the built-in configuration by tools/package-files; the hicolor icons are drawn from
# art/app-icon.svg. Only the release program is installed, never the test program.
include(GNUInstallDirs)

set(VK_APP_ID example.halvoren.vessikcompressor)
set(VK_PACKAGE vessik-compressor)
set(vk_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${vk_pkg})

add_executable(package-files tools/package-files/main.cpp src/app/app_config.cpp)
# Like exe-resources it reads the program's configuration; cmake/resources.cmake sets
# VK_APP_OWN_ROOT.
target_include_directories(package-files PRIVATE ${VK_APP_OWN_ROOT} ${VK_SHELL_OWN_ROOT})
target_link_libraries(package-files PRIVATE nlohmann_json::nlohmann_json)

# Each template in packaging/ and the file it becomes.
set(vk_template_in ${CMAKE_SOURCE_DIR}/packaging/desktop.in
    ${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in ${CMAKE_SOURCE_DIR}/packaging/changelog.in
    ${CMAKE_SOURCE_DIR}/packaging/cpack.cmake.in)
set(vk_template_out ${vk_pkg}/${VK_APP_ID}.desktop ${vk_pkg}/${VK_APP_ID}.metainfo.xml
    ${vk_pkg}/changelog ${vk_pkg}/cpack-settings.cmake)
set(vk_templates)
foreach(in out IN ZIP_LISTS vk_template_in vk_template_out)
  list(APPEND vk_templates ${in} ${out})
endforeach()
find_program(VK_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${vk_template_out} ${vk_pkg}/changelog.gz ${vk_pkg}/vessik-compressor.1.gz
  COMMAND package-files ${vk_templates}
  # Debian wants these compressed at the highest level and without a time stamp.
  COMMAND ${VK_GZIP} -9nkf ${vk_pkg}/changelog
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/vessik-compressor.1 ${vk_pkg}
  COMMAND ${VK_GZIP} -9nf ${vk_pkg}/vessik-compressor.1
  DEPENDS package-files ${vk_template_in} ${CMAKE_SOURCE_DIR}/packaging/vessik-compressor.1
  COMMENT "Filling in the desktop entry, AppStream data and package settings"
  VERBATIM)

# The icon theme's sizes, drawn as tools/draw-images draws the page's images.
find_program(VK_RSVG_CONVERT rsvg-convert REQUIRED)
set(VK_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(vk_icons)
foreach(size IN LISTS VK_ICON_SIZES)
  set(png ${vk_pkg}/icons/${size}/${VK_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vk_pkg}/icons/${size}
    COMMAND ${VK_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
            ${CMAKE_SOURCE_DIR}/art/app-icon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/art/app-icon.svg
    VERBATIM)
  list(APPEND vk_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(desktop_files ALL DEPENDS ${vk_template_out} ${vk_pkg}/changelog.gz
                  ${vk_pkg}/vessik-compressor.1.gz ${vk_icons})

install(TARGETS vessik-compressor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vk_pkg}/${VK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vk_pkg}/${VK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/art/app-icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VK_APP_ID}.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${vk_pkg}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VK_PACKAGE})
install(FILES ${vk_pkg}/vessik-compressor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package installs what "all" holds only in part; scripts/package builds the program
# and the desktop files itself, so that packaging never waits on the tests' targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VK_PACKAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's long description, in lines that fit an 80-column terminal.
set(CPACK_PACKAGE_DESCRIPTION "\
Makes video files smaller in a window of its own. It reads each dropped or
chosen video with FFmpeg compiled to WebAssembly, shows its format, and
compresses the files one after another with a chosen resolution limit, level
and codec (H.264 or H.265), with progress, the time remaining and a stop
button. The videos never leave the computer.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${vk_pkg}/cpack-settings.cmake)
include(CPack)
