# The data folder, the channel file and the exchange with the application.
target_sources(ipc PRIVATE data_dir.cpp channel.cpp)
ot_test(ipc_channel_test data_dir_test.cpp channel_test.cpp)
target_link_libraries(ipc_channel_test PRIVATE ipc testing_child)
