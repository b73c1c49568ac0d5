# The layering check: small sources that include one header each, compiled with the
# include roots and flags of a room's own files. A forbidden header must fail to compile
# because it is not found; a header of a door must compile. The probes are built only by
# the check (ctest "layering"), never by the normal build.
set(VK_LAYERING_DIR ${CMAKE_BINARY_DIR}/layering)
set(VK_LAYERING_PROBES)

# vessik_layering_probe(<room-target> FORBIDDEN|ALLOWED <header>...)
function(vessik_layering_probe room expect)
  foreach(header IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${room}_${header}" name)
    set(target layering_probe_${name})
    set(src ${VK_LAYERING_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${header}\"\n")
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${src})
    # The room's own compile settings, as its sources get them (including what the rooms
    # below hand up through their link interfaces).
    target_include_directories(${target} PRIVATE
                               $<TARGET_PROPERTY:${room},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
                               $<TARGET_PROPERTY:${room},COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${room},COMPILE_OPTIONS>)
    add_dependencies(${target} ${room})
    set_property(GLOBAL APPEND PROPERTY VK_LAYERING_PROBES "${target}|${room}|${expect}|${header}")
  endforeach()
endfunction()

# The program's own code reaches the platform through the shell's door only.
vessik_layering_probe(vk_app FORBIDDEN gtk/gtk.h webkit2/webkit2.h gio/gio.h glib.h
                      shell/internal.h shell/gobject_ptr.h shell/bridge_message.h
                      shell/win32_testing.h)
vessik_layering_probe(vk_app ALLOWED shell/shell.h shell/acl.h shell/win32.h common/utf8.h)
# The shell knows nothing of the program; the shared helpers know neither room.
vessik_layering_probe(vk_shell FORBIDDEN app/app.h app/relay.h)
vessik_layering_probe(vk_shell ALLOWED shell/internal.h gtk/gtk.h common/z85.h)
vessik_layering_probe(vk_common FORBIDDEN shell/shell.h app/app.h gtk/gtk.h)

get_property(probes GLOBAL PROPERTY VK_LAYERING_PROBES)
string(REPLACE ";" "\n" probes "${probes}")
file(WRITE ${VK_LAYERING_DIR}/probes.txt "${probes}\n")
add_test(NAME layering
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPROBES=${VK_LAYERING_DIR}/probes.txt -P ${CMAKE_CURRENT_LIST_DIR}/check.cmake)
