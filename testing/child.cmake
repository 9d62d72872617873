# Running programs under test as child processes, and temporary folders for them.
ot_library(testing_child child.cpp ${OT_PLATFORM}/child.cpp)
if(WIN32)
    target_link_libraries(testing_child PUBLIC platform) # the Windows quoting rules
endif()

ot_program(testing_child_probe child_probe.cpp)
ot_test(testing_child_test child_test.cpp)
target_link_libraries(testing_child_test PRIVATE testing_child)
target_compile_definitions(testing_child_test PRIVATE
                           OT_CHILD_PROBE_EXE="$<TARGET_FILE:testing_child_probe>")
add_dependencies(testing_child_test testing_child_probe)
