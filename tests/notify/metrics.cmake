# The metrics file: its format, its writer on real files, and what Debian's
# node_exporter makes of it, scraped over 127.0.0.1.
find_package(Qt6 REQUIRED COMPONENTS Network)
find_program(NODE_EXPORTER prometheus-node-exporter PATHS /usr/bin)
if(NOT NODE_EXPORTER)
  # Built all the same: the test then says what to install.
  set(NODE_EXPORTER /usr/bin/prometheus-node-exporter)
endif()

add_executable(metrics_tests
  main.cpp
  MetricsFormatTest.cpp
  MetricsWriterTest.cpp
  MetricsExporterTest.cpp
)
target_link_libraries(metrics_tests PRIVATE notify Qt6::Network Qt6::Test GTest::gtest)
target_compile_definitions(metrics_tests PRIVATE NODE_EXPORTER="${NODE_EXPORTER}")
set_target_properties(metrics_tests PROPERTIES AUTOMOC OFF)

foreach(suite MetricsFormat MetricsWriter MetricsExporter)
  add_test(NAME notify.${suite} COMMAND metrics_tests --gtest_filter=${suite}.*)
  set_tests_properties(notify.${suite} PROPERTIES LABELS notify TIMEOUT 120)
endforeach()
