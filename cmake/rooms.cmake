# The include roots of the rooms. A room's own sources see their whole folder; the room
# above sees only the room's door: a folder that holds the headers it may include and
# nothing else. Both are folders of symbolic links in the build folder, so a header left
# out of a door is on no include path above it and including it there fails to compile.
# The layering check (tests/layering) keeps it that way.
set(VK_ROOMS_DIR ${CMAKE_BINARY_DIR}/rooms)

# vessik_own_root(<room> <out-var>): the include root that holds all of src/<room>/.
function(vessik_own_root room out)
  set(root ${VK_ROOMS_DIR}/own/${room})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${room} ${root}/${room} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vessik_door(<target> <room> [<header>...]): gives <target> a PUBLIC include root with the
# named headers of src/<room>/, or with the whole folder when none are named.
function(vessik_door target room)
  set(root ${VK_ROOMS_DIR}/door/${room})
  if(ARGN)
    file(MAKE_DIRECTORY ${root}/${room})
    # A header taken out of the door must leave it, not linger from an earlier run.
    file(GLOB present LIST_DIRECTORIES true RELATIVE ${root}/${room} ${root}/${room}/*)
    foreach(name IN LISTS present)
      if(NOT name IN_LIST ARGN)
        file(REMOVE ${root}/${room}/${name})
      endif()
    endforeach()
    foreach(header IN LISTS ARGN)
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${room}/${header})
        message(FATAL_ERROR "Door of src/${room} names ${header}, which does not exist")
      endif()
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${room}/${header} ${root}/${room}/${header}
           SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${room} ${root}/${room} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
