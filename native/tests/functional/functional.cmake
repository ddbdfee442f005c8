# The shell in a real WebKitGTK window under Xvfb (the test run wraps ctest in
# scripts/test-session.sh, which provides the display, a session bus and
# temporary XDG folders). Screenshots stay in <build>/screenshots for review.
set(functional_dir ${CMAKE_CURRENT_LIST_DIR})
set(screenshot_dir ${CMAKE_BINARY_DIR}/screenshots)

# The test pages, packed by the same code as the front end.
vellora_folder_pairs(test_page_pairs ${CMAKE_CURRENT_SOURCE_DIR}/data/pages)
vellora_pack(${CMAKE_CURRENT_BINARY_DIR}/test_pages.cc vellora::shell::test_pages ${test_page_pairs})
add_library(vellora_test_pages STATIC ${CMAKE_CURRENT_BINARY_DIR}/test_pages.cc)
target_link_libraries(vellora_test_pages PUBLIC vellora_shell)

if(TARGET shell_tests)
  target_link_libraries(shell_tests PRIVATE vellora_test_pages)
  target_compile_definitions(
    shell_tests PRIVATE VELLORA_TEST_PAGES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/pages"
                        VELLORA_NATIVE_DIR="${PROJECT_SOURCE_DIR}"
                        VELLORA_VENDOR_DIR="${VELLORA_VENDOR_DIR}")
endif()

add_executable(shell_harness ${functional_dir}/shell_harness.cc)
target_link_libraries(shell_harness PRIVATE vellora_test_pages vellora_shell)
vellora_own_target(shell_harness)

add_test(NAME shell_window COMMAND shell_harness ${screenshot_dir}/shell_window.png)
# Both window tests screenshot the shared display: never at the same time.
set_tests_properties(shell_window PROPERTIES LABELS functional TIMEOUT 120 RESOURCE_LOCK display)

add_test(NAME app_smoke COMMAND bash ${functional_dir}/app_smoke.sh $<TARGET_FILE:vellora>
                                ${screenshot_dir} ${VELLORA_FRONTEND_DIR})
set_tests_properties(app_smoke PROPERTIES LABELS functional TIMEOUT 120 RESOURCE_LOCK display)

# What `cmake --install` lays down: the program, its desktop entry and icons.
add_test(NAME install_layout
         COMMAND bash ${functional_dir}/install_layout.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES LABELS install TIMEOUT 60)
