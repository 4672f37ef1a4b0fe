# cw_add_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [E2E_NAMES regex])
#
# Adds the GoogleTest binary NAME, links it with LIBS and GoogleTest (main and
# mock), and has CTest discover its cases. LABELS go onto every case; a case
# whose name matches E2E_NAMES gets the label e2e (ctest -L e2e, ctest -LE e2e).
function(cw_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "E2E_NAMES" "SOURCES;LIBS;LABELS")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  set(properties)
  if(T_LABELS)
    set(properties PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Cases are listed by their names alone (NO_PRETTY_VALUES): a parameter is
  # named by the suite's name generator, never shown as a byte dump.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${properties})
  if(DEFINED T_E2E_NAMES)
    # Read by CTest after the discovery's own include file (appended just
    # above), once the cases of ${name} are known.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(t MATCHES \"${T_E2E_NAMES}\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS e2e)\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
