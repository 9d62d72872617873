# Child processes and console events.
target_sources(platform PRIVATE command_line.cpp process_common.cpp ${impl}/process.cpp
                                ${impl}/console_events.cpp)

ot_program(platform_process_probe process_probe.cpp)
target_link_libraries(platform_process_probe PRIVATE platform)
set(process_tests command_line_test.cpp process_test.cpp)
if(NOT WIN32)
    list(APPEND process_tests posix/console_events_test.cpp) # signals exist only there
endif()
ot_test(platform_process_test ${process_tests})
target_link_libraries(platform_process_test PRIVATE platform testing_child)
target_compile_definitions(platform_process_test PRIVATE
                           OT_PROCESS_PROBE_EXE="$<TARGET_FILE:platform_process_probe>")
add_dependencies(platform_process_test platform_process_probe)
