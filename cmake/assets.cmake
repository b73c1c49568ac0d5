# The asset tables: every page file, Brotli-compressed, in a perfect-hash table that is
# linked into the executable. The generator runs at build time and again only when a file
# of a table's folders, an engine file or the generator itself changes.

file(GLOB VK_EMBED_ASSETS_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed-assets/*.cpp)
add_executable(embed-assets ${VK_EMBED_ASSETS_SRC})
target_link_libraries(embed-assets PRIVATE vk_common PkgConfig::BROTLIENC PkgConfig::BROTLIDEC
                      OpenSSL::Crypto)

# Brotli quality of the stored files. 11 compresses the 32 MB engine to about 7.2 MB but takes
# about two minutes; the result is cached by content (see below), so only the first build of a
# given engine pays for it.
set(VESSIK_ASSET_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the embedded files")
# Compressed files are kept across builds and build folders; empty disables the cache. The
# folder is named here only: the generator keeps no default of its own.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(vk_asset_cache_default "$ENV{XDG_CACHE_HOME}/vessik-assets")
else()
  set(vk_asset_cache_default "$ENV{HOME}/.cache/vessik-assets")
endif()
set(VESSIK_ASSET_CACHE "${vk_asset_cache_default}" CACHE PATH
    "Folder that keeps Brotli-compressed files between builds")

# The engine files that the page loads from its folder "ffmpeg/", taken from node_modules.
set(VK_ENGINE_FILES
    /vessik-compressor/ffmpeg/ffmpeg.js=node_modules/@ffmpeg/ffmpeg/dist/umd/ffmpeg.js
    /vessik-compressor/ffmpeg/814.ffmpeg.js=node_modules/@ffmpeg/ffmpeg/dist/umd/814.ffmpeg.js
    /vessik-compressor/ffmpeg/ffmpeg-core.js=node_modules/@ffmpeg/core/dist/umd/ffmpeg-core.js
    /vessik-compressor/ffmpeg/ffmpeg-core.wasm=node_modules/@ffmpeg/core/dist/umd/ffmpeg-core.wasm)

# vessik_add_asset_table(<lib> ROOTS <dir>... [ENGINE] [OVERLAY <prefix> <dir>])
# Defines the static library <lib> with embedded_asset_table() over the files below each
# root (request path = path below the root), the engine files with ENGINE, and the files of
# the overlay folder under "/<prefix>/". The same file set is copied to
# ${CMAKE_BINARY_DIR}/asset-root/<table>/, <table> being <lib> without "vk_assets_".
function(vessik_add_asset_table name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ENGINE" "" "ROOTS;OVERLAY")
  string(REGEX REPLACE "^vk_assets_" "" table "${name}")
  string(MAKE_C_IDENTIFIER "vk_asset_blob_${table}" symbol)
  set(out ${CMAKE_BINARY_DIR}/generated/assets/${table})
  set(stage ${CMAKE_BINARY_DIR}/asset-root/${table})

  set(args --symbol ${symbol} --out ${out} --stage ${stage} --quality ${VESSIK_ASSET_QUALITY}
           --cache "${VESSIK_ASSET_CACHE}")
  set(inputs)
  foreach(root IN LISTS arg_ROOTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${root}/*)
    list(APPEND inputs ${found})
    list(APPEND args --root ${root})
  endforeach()
  if(arg_ENGINE)
    foreach(pair IN LISTS VK_ENGINE_FILES)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 request_path)
      list(GET pair 1 source)
      set(source ${CMAKE_SOURCE_DIR}/${source})
      if(NOT EXISTS ${source})
        message(FATAL_ERROR "Engine file ${source} is missing; run scripts/setup.")
      endif()
      list(APPEND inputs ${source})
      list(APPEND args --file ${request_path} ${source})
    endforeach()
  endif()
  if(arg_OVERLAY)
    list(LENGTH arg_OVERLAY count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "vessik_add_asset_table: OVERLAY takes a prefix and a folder")
    endif()
    list(GET arg_OVERLAY 0 prefix)
    list(GET arg_OVERLAY 1 dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
    list(APPEND inputs ${found})
    list(APPEND args --overlay ${prefix} ${dir})
  endif()

  set(outputs ${out}/${symbol}.blob ${out}/${symbol}_blob.S ${out}/${symbol}_index.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND embed-assets ${args}
    DEPENDS embed-assets ${inputs}
    COMMENT "Embedding the ${table} asset table"
    VERBATIM)
  set_source_files_properties(${out}/${symbol}_blob.S PROPERTIES OBJECT_DEPENDS
                              ${out}/${symbol}.blob)
  add_library(${name} STATIC ${out}/${symbol}_blob.S ${out}/${symbol}_index.cpp)
  target_link_libraries(${name} PUBLIC vk_common)
endfunction()
