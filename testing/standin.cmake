# The stand-in application (built as the application's program name), a small program that sends
# it one request through the channel library, and the helpers that start and script it in tests.
ot_library(standin_core standin/script.cpp standin/app.cpp)
target_link_libraries(standin_core PUBLIC ipc)

ot_program(standin standin/main.cpp)
set_target_properties(standin PROPERTIES OUTPUT_NAME ostreltessarodownloadmanager)
target_link_libraries(standin PRIVATE standin_core)

ot_program(standin-send standin/send.cpp)
target_link_libraries(standin-send PRIVATE ipc)

ot_library(testing_standin standin_control.cpp)
target_link_libraries(testing_standin PUBLIC testing_child ipc standin_core)
target_compile_definitions(testing_standin PRIVATE OT_STANDIN_EXE="$<TARGET_FILE:standin>")
add_dependencies(testing_standin standin)

ot_test(standin_test standin/script_test.cpp standin/standin_test.cpp)
target_link_libraries(standin_test PRIVATE testing_standin)
