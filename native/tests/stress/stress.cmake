# Fault and load tests of the core: crash safety of the record files under
# SIGKILL, a full disk, and many concurrent streamed runs. Each is bounded in
# time and runs in the normal test run under the label "stress".
set(stress_dir ${CMAKE_CURRENT_LIST_DIR})

# The child that the crash test kills: saves records in a loop and reports
# every write it starts and finishes.
add_executable(stress_record_writer ${stress_dir}/record_writer_main.cc ${stress_dir}/command_client.cc)
target_include_directories(stress_record_writer PRIVATE ${stress_dir})
target_link_libraries(stress_record_writer PRIVATE vellora_core)
vellora_own_target(stress_record_writer)

function(vellora_stress_test name)
  add_executable(${name} ${ARGN} ${stress_dir}/command_client.cc)
  target_include_directories(${name} PRIVATE ${stress_dir})
  target_link_libraries(${name} PRIVATE vellora_core GTest::gtest GTest::gtest_main)
  vellora_own_target(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "stress" TIMEOUT 120)
endfunction()

vellora_stress_test(crash_safety_stress ${stress_dir}/crash_safety_test.cc)
target_compile_definitions(crash_safety_stress
                           PRIVATE VELLORA_RECORD_WRITER="$<TARGET_FILE:stress_record_writer>")
add_dependencies(crash_safety_stress stress_record_writer)

vellora_stress_test(format_load_stress ${stress_dir}/format_load_test.cc ${stress_dir}/sse_server.cc)

# Two starts over one data folder, saving at the same moment: the children.
add_executable(stress_record_saver ${stress_dir}/record_saver_main.cc ${stress_dir}/command_client.cc)
target_include_directories(stress_record_saver PRIVATE ${stress_dir})
target_link_libraries(stress_record_saver PRIVATE vellora_core)
vellora_own_target(stress_record_saver)

vellora_stress_test(two_processes_stress ${stress_dir}/two_processes_test.cc)
target_compile_definitions(two_processes_stress
                           PRIVATE VELLORA_RECORD_SAVER="$<TARGET_FILE:stress_record_saver>")
add_dependencies(two_processes_stress stress_record_saver)
