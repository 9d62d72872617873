# The JSON reader and writer.
target_sources(ipc PRIVATE json_reader.cpp json_writer.cpp)
ot_test(json_test json_test.cpp)
target_link_libraries(json_test PRIVATE ipc)
