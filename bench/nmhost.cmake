# The host: replies per second on one process, and the time to its first reply, each beside a
# minimal frame echo (this benchmark's own `--floor` mode) measured in the same run.
add_executable(nmhost_bench nmhost_bench.cpp)
ot_warnings(nmhost_bench)
target_link_libraries(nmhost_bench PRIVATE testing_child platform benchmark::benchmark)
target_compile_definitions(nmhost_bench PRIVATE
    OT_NMHOST_EXE="$<TARGET_FILE:ostreltessarodownloadmanager-nmhost>"
    OT_STORE_EXTENSION_ID="${store_extension_id}")
add_dependencies(nmhost_bench ostreltessarodownloadmanager-nmhost)
