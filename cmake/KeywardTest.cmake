# kw_test(NAME SOURCES ... [LIBS ...] [DISPLAY] [VALGRIND])
#   One GoogleTest program, one ctest entry. DISPLAY marks tests that need
#   the X server the test command starts; VALGRIND adds a second entry that
#   runs the same program under memcheck and fails on any error or leak.
include_guard(GLOBAL)
# Valgrind cannot run ASan programs: no memcheck entries in that flavour.
if(NOT KEYWARD_SANITIZE)
  find_program(KW_VALGRIND valgrind)
endif()

function(kw_test name)
  cmake_parse_arguments(T "DISPLAY;VALGRIND" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit)
  if(T_DISPLAY)
    set(labels display)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
  if(T_VALGRIND AND KW_VALGRIND)
    add_test(NAME ${name}.memcheck
             COMMAND ${KW_VALGRIND} --quiet --error-exitcode=99 --leak-check=full
                     --errors-for-leak-kinds=definite --track-origins=yes
                     $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.memcheck PROPERTIES LABELS "${labels};memcheck" TIMEOUT 900)
  endif()
endfunction()
