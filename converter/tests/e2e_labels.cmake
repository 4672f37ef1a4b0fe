# Run by CTest once the discovered converter tests are known: every case whose
# name contains "E2e" gets the label e2e (ctest -L e2e, ctest -LE e2e).
foreach(t IN LISTS converter_tests_TESTS)
  if(t MATCHES "E2e")
    set_tests_properties("${t}" PROPERTIES LABELS e2e)
  endif()
endforeach()
