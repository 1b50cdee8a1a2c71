# One-line helpers so that adding a library or a test stays one line.

# simdriver_library(name [EXCLUDE file ...] [DEPS ...]): every .cc in the folder except
# *_test.cc, *_fuzz.cc and the files named after EXCLUDE becomes the folder's library.
function(simdriver_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cc$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cc$")
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# simdriver_unit_tests(lib): every *_test.cc in the folder becomes one test
# executable linked with the folder's library, registered with CTest.
function(simdriver_unit_tests lib)
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  foreach(src ${tests})
    get_filename_component(test_name ${src} NAME_WE)
    add_executable(${test_name} ${src})
    target_link_libraries(${test_name} PRIVATE ${lib} ${ARGN} test_support GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# simdriver_program(target): one of the installed programs, linked with the C++ runtime in
# (see SIMDRIVER_STATIC_RUNTIME) and without the shared libraries it does not use.
function(simdriver_program target)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  if(SIMDRIVER_STATIC_RUNTIME AND NOT SIMDRIVER_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
