# Shared build rules: one library per folder, programs beside them, one test program per
# tests/*_test.cpp, and Java peer programs compiled at build time so tests can compare
# against the JDK.

# A test that runs longer than this fails instead of stalling CI; tests take seconds at most,
# the margin is for the sanitizer builds.
set(VELMORA_TEST_TIMEOUT 60 CACHE STRING "Seconds before a test is stopped and failed")

function(velmora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # g++ 12 reports std::string appends at -O3 as overlapping copies (GCC bug 105651).
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(VELMORA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# velmora_library(NAME <target> [DEPS <targets...>])
# Sources are every src/**/*.cpp of the calling folder.
function(velmora_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A library whose code has not landed yet: headers only, so dependants still configure.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  set_property(GLOBAL APPEND PROPERTY VELMORA_LIBRARIES ${ARG_NAME})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_warnings(${ARG_NAME})
endfunction()

# velmora_program(NAME <target> SOURCES <files...> [DEPS <targets...>])
# A program of the tree: its entry and whatever serves only it, linked against its libraries.
function(velmora_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  velmora_warnings(${ARG_NAME})
endfunction()

# velmora_unicode_table(TARGET <library> SCRIPT <generator.py> OUTPUT <name.cpp> INPUTS <files...>
#                       COMMENT <text>)
# Runs a table generator over files of the Unicode database at build time and compiles its
# output into the library. The generator takes the inputs in order, then the output path.
function(velmora_unicode_table)
  cmake_parse_arguments(ARG "" "TARGET;SCRIPT;OUTPUT;COMMENT" "INPUTS" ${ARGN})
  foreach(input ${ARG_INPUTS})
    if(NOT EXISTS ${input})
      message(FATAL_ERROR "${input} not found: install unicode-data (scripts/setup) or set "
                          "VELMORA_UNICODE_DATA to a UnicodeData.txt with the database's other files beside it")
    endif()
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_OUTPUT})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND Python3::Interpreter ${ARG_SCRIPT} ${ARG_INPUTS} ${output}
    DEPENDS ${ARG_SCRIPT} ${ARG_INPUTS}
    COMMENT "${ARG_COMMENT}")
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()

# velmora_tests(DEPS <targets...>)
# Each tests/*_test.cpp becomes one test program; Java peers in tests/java/*.java are
# compiled into the build tree and their class folder is passed as VELMORA_JAVA_CLASSES.
function(velmora_tests)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;JAVA_CLASSPATH" ${ARGN})
  get_filename_component(lib ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(java_out ${CMAKE_CURRENT_BINARY_DIR}/java-classes)
  file(GLOB java_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/java/*.java)
  set(java_target "")
  if(java_sources AND Java_JAVAC_EXECUTABLE)
    string(REPLACE ";" ":" cp "${ARG_JAVA_CLASSPATH}")
    set(stamp ${java_out}/.stamp)
    set(cp_args "")
    if(cp)
      set(cp_args -cp ${cp})
    endif()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${java_out}
      COMMAND ${Java_JAVAC_EXECUTABLE} -nowarn -encoding UTF-8 ${cp_args} -d ${java_out} ${java_sources}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${java_sources}
      COMMENT "Compiling Java peers of ${lib}")
    set(java_target ${lib}-java-peers)
    add_custom_target(${java_target} DEPENDS ${stamp})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  add_custom_target(${lib}-tests)  # one folder's test programs, for presets that run only those
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    set(exe ${lib}-${name})
    add_executable(${exe} ${test})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velmora-testing velmora-test-main GTest::gmock)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    string(REPLACE ";" ":" java_cp "${java_out};${ARG_JAVA_CLASSPATH}")
    target_compile_definitions(${exe} PRIVATE
      VELMORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      VELMORA_JAVA_CLASSES="${java_cp}"
      VELMORA_JAVA="${Java_JAVA_EXECUTABLE}")
    velmora_warnings(${exe})
    if(java_target)
      add_dependencies(${exe} ${java_target})
    endif()
    add_dependencies(${lib}-tests ${exe})
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${lib} TIMEOUT ${VELMORA_TEST_TIMEOUT})
  endforeach()
endfunction()
