# Unit tests: every tests/unit/*.cpp goes into one GoogleTest binary.
file(GLOB VK_UNIT_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
if(VK_UNIT_SRC)
  add_executable(unit_tests ${VK_UNIT_SRC} ${CMAKE_SOURCE_DIR}/src/app/variant_test.cpp)
  target_link_libraries(unit_tests PRIVATE vk_app vk_shell_internals vk_assets_test
                        GTest::gtest_main GTest::gmock PkgConfig::BROTLIENC)
  target_compile_definitions(unit_tests PRIVATE
    VK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME unit COMMAND unit_tests)
endif()

# Benchmarks are built with everything else and run by scripts/bench.
file(GLOB VK_BENCH_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${VK_BENCH_SRC})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src} ${CMAKE_SOURCE_DIR}/src/app/variant_test.cpp)
  target_link_libraries(bench_${name} PRIVATE vk_app vk_assets_release benchmark::benchmark)
endforeach()

# Browser and program suites run with Node's test runner, one file at a time: the program
# suites start real windows under Xvfb and share the machine's two cores.
foreach(suite page app)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${suite})
    file(GLOB has_tests ${CMAKE_SOURCE_DIR}/tests/${suite}/*.test.mjs)
    if(has_tests)
      add_test(NAME ${suite}
               COMMAND node --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/${suite}/
               WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(${suite} PROPERTIES ENVIRONMENT "VK_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()
endforeach()

# A short run of every libFuzzer target.
if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/smoke)
  add_test(NAME fuzz COMMAND ${CMAKE_SOURCE_DIR}/fuzz/smoke ${CMAKE_BINARY_DIR}/fuzz
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()
include(${CMAKE_SOURCE_DIR}/tests/layering/layering.cmake)
