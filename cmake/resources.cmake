# The executables' resource section: icon, version block and manifest, generated from
# icons/icon.ico and the built-in configuration, and linked in through src/app/resources.S.
add_executable(exe-resources tools/exe-resources/main.cpp src/app/app_config.cpp
               src/app/package_info_version.cpp src/shell/win32_resources.cpp)
# A build tool that reads the program's configuration and writes the shell's resource tree,
# so it borrows from both rooms.
vessik_own_root(app VK_APP_OWN_ROOT)
target_include_directories(exe-resources PRIVATE ${VK_APP_OWN_ROOT} ${VK_SHELL_OWN_ROOT})
target_link_libraries(exe-resources PRIVATE nlohmann_json::nlohmann_json)

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
set(VK_RESOURCES_BIN ${CMAKE_BINARY_DIR}/generated/exe_resources.bin)
add_custom_command(
  OUTPUT ${VK_RESOURCES_BIN}
  COMMAND exe-resources ${CMAKE_SOURCE_DIR}/icons/icon.ico ${VK_RESOURCES_BIN}
  DEPENDS exe-resources ${CMAKE_SOURCE_DIR}/icons/icon.ico
  COMMENT "Generating the executable's resource section")
add_custom_target(exe_resources DEPENDS ${VK_RESOURCES_BIN})

set_source_files_properties(src/app/resources.S PROPERTIES OBJECT_DEPENDS ${VK_RESOURCES_BIN})
foreach(program vessik-compressor vessik-compressor-test)
  target_sources(${program} PRIVATE src/app/resources.S)
  target_include_directories(${program} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  add_dependencies(${program} exe_resources)
endforeach()

# The folder of the build manifest, kept in the built-in context.
set_property(SOURCE src/app/build_context.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VK_MANIFEST_DIR="${CMAKE_SOURCE_DIR}")
